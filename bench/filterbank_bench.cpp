// Speed of the analysis filterbank with MDCT (per granule of a stereo frame)
// and of the resampler (per output frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "analysis/filterbank.h"
#include "config/encoder_state.h"
#include "input/resampler.h"

namespace {

// The fixed seed gives reproducible noise within ±20000, most of the 16-bit range.
std::vector<float> bench_noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-20000.0f, 20000.0f);
    std::vector<float> v(n);
    for (auto& s : v) s = dist(rng);
    return v;
}

void BM_FilterbankMdct(benchmark::State& bench, int block_type) {
    constexpr int kGranules = 2;
    constexpr int kChannels = 2;
    auto state = std::make_unique<vorn::EncoderState>();
    state->config.granules_per_frame = kGranules;
    state->config.coded_channels = kChannels;
    // Unity gain everywhere except subband 30 at half and subband 31 at zero.
    std::fill(std::begin(state->subband_gain), std::end(state->subband_gain), 1.0f);
    state->subband_gain[30] = 0.5f;  // a lowpass transition, as most encodes have
    state->subband_gain[31] = 0.0f;
    auto spectrum = std::make_unique<vorn::FrameSpectrum>();
    // Every granule and channel gets the same block type: 0 in the long-block case, 2 in the
    // short-block case.
    for (auto& granule : spectrum->block_type) {
        for (auto& channel : granule) channel = block_type;
    }
    // 576*2 + 480 = 1632 samples per channel.
    const int length = vorn::kGranuleLines * kGranules + 480;
    const std::vector<float> left = bench_noise(length, 1);
    const std::vector<float> right = bench_noise(length, 2);
    for (auto _ : bench) {
        // The same input is used on every pass, so each iteration does identical work.
        vorn::filterbank_mdct(*state, left.data(), right.data(), *spectrum);
        // Reading one output value and clobbering memory keep the spectrum writes from being
        // optimised away.
        benchmark::DoNotOptimize(spectrum->xr[1][1][100]);
        benchmark::ClobberMemory();
    }
    // Time of one granule of both channels.
    bench.counters["per_stereo_granule"] = benchmark::Counter(
        static_cast<double>(bench.iterations()) * kGranules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_FilterbankMdct, long_blocks_stereo, 0);
BENCHMARK_CAPTURE(BM_FilterbankMdct, short_blocks_stereo, 2);

void BM_ResampleFrame(benchmark::State& bench, int input_rate, int output_rate) {
    auto state = std::make_unique<vorn::EncoderState>();
    state->config.input_rate = input_rate;
    state->config.output_rate = output_rate;
    // An output rate of 24000 Hz or less codes one granule per frame, and higher rates code two,
    // so a frame is 576 or 1152 samples.
    state->config.granules_per_frame = output_rate <= 24000 ? 1 : 2;
    state->config.coded_channels = 2;
    const int frame = vorn::kGranuleLines * state->config.granules_per_frame;
    // Enough input for one whole frame per call.
    const int block = static_cast<int>(static_cast<double>(frame) * input_rate / output_rate) + 64;
    const std::vector<float> input[2] = {bench_noise(block * 8, 3), bench_noise(block * 8, 4)};
    std::vector<float> output[2] = {std::vector<float>(frame), std::vector<float>(frame)};
    float* destination[2] = {output[0].data(), output[1].data()};
    int position = 0;
    for (auto _ : bench) {
        // The input is eight blocks long. The read position wraps to the start when the next block
        // would run past the end.
        if (position + block > static_cast<int>(input[0].size())) position = 0;
        const float* source[2] = {input[0].data() + position, input[1].data() + position};
        int consumed = 0;
        int produced = 0;
        vorn::resample_into_frame_buffer(*state, destination, source, block, consumed, produced);
        // Moving on by the amount consumed, not by `block`, makes successive calls read the input
        // as one continuous stream.
        position += consumed;
        benchmark::DoNotOptimize(output[1][frame - 1]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_ResampleFrame, stereo_48000_to_44100, 48000, 44100);
BENCHMARK_CAPTURE(BM_ResampleFrame, stereo_88200_to_44100, 88200, 44100);
BENCHMARK_CAPTURE(BM_ResampleFrame, stereo_44100_to_22050, 44100, 22050);

}  // namespace
