// Speed of writing one dense MPEG-1 mono frame (side information, Huffman
// main data, stuffing, copy-out) and of the music CRC.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/main_data.h"
#include "bitstream/reservoir.h"
#include "tests/support/frame_writer_fixture.h"

namespace {

// A granule using most of the 576 lines: escape values in region 0, values
// up to 15 after it, and a count1 tail.
void fill_dense_granule(vorn::GranuleInfo& gi, std::mt19937& rng) {
    // Values 0–15 are what the non-escape tables can code. The wider range in region 0 forces
    // escapes.
    std::uniform_int_distribution<int> small(0, 15);
    std::uniform_int_distribution<int> large(0, 60);
    // The first 36 lines take the large values and the rest of the 440 big-values lines take small
    // ones. xr carries only a sign of ±1.
    for (int i = 0; i < 440; ++i) {
        gi.ix[i] = i < 36 ? large(rng) : small(rng);
        gi.xr[i] = (rng() & 1) ? -1.0f : 1.0f;
    }
    for (int i = 440; i < 520; ++i) {
        gi.ix[i] = static_cast<int>(rng() & 1);
        gi.xr[i] = (rng() & 1) ? -1.0f : 1.0f;
    }
    gi.big_values = 440;
    gi.count1_end = 520;
    gi.table_select[0] = 24;
    gi.table_select[1] = 15;
    gi.table_select[2] = 13;
    gi.region0_count = 7;
    gi.region1_count = 7;
    gi.global_gain = 170;
    gi.band_count = 21;
    gi.band_split = 11;
}

void BM_FormatFrame(benchmark::State& bench) {
    auto state = vorn::test::make_stream_state({44100, 1, 320});
    std::mt19937 rng(3);
    for (auto& granule : state->side_info.granule) {
        for (vorn::GranuleInfo& gi : granule) fill_dense_granule(gi, rng);
    }
    // Huffman bits of each granule, from a dry run of the writer.
    for (auto& granule : state->side_info.granule) {
        for (vorn::GranuleInfo& gi : granule) {
            auto scratch = vorn::test::make_stream_state({44100, 1, 320});
            scratch->config.granules_per_frame = 1;
            scratch->config.coded_channels = 1;
            scratch->side_info.granule[0][0] = gi;
            gi.part2_3_length = vorn::write_main_data(*scratch);
        }
    }
    std::vector<unsigned char> out(vorn::kBitstreamBufferBytes);
    int64_t bytes = 0;
    for (auto _ : bench) {
        int mean_bits = 0;
        // Each frame runs the same sequence: begin sets mean_bits, each granule is adjusted
        // against the reservoir, and end reads mean_bits back. Skipping a step would leave the
        // reservoir out of step with the frame.
        vorn::reservoir_frame_begin(*state, mean_bits);
        for (int gr = 0; gr < 2; ++gr) vorn::reservoir_adjust(*state, state->side_info.granule[gr][0]);
        vorn::reservoir_frame_end(*state, mean_bits);
        // A nonzero result means the frame did not fit, and the run stops with an error rather
        // than timing a failed write.
        if (vorn::format_frame(*state) != 0) {
            bench.SkipWithError("the dense frame does not fit its bits");
            return;
        }
        // The copied byte counts add up to the throughput reported below.
        bytes += vorn::copy_encoded_bytes(*state, out.data(), static_cast<int>(out.size()), 1);
    }
    bench.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FormatFrame);

void BM_MusicCrc(benchmark::State& bench) {
    std::vector<uint8_t> data(65536);
    std::mt19937 rng(5);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (auto _ : bench) {
        // The CRC starts from 0 on every pass, so each iteration does the same work over all 64
        // KiB.
        benchmark::DoNotOptimize(vorn::music_crc_update(0, data.data(), static_cast<int>(data.size())));
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_MusicCrc);

}  // namespace
