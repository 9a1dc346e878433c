// Test helper: an EncoderState set up by hand for the frame writer, the bit
// reservoir and the Xing/Info frame, without the parameter resolution.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/reservoir.h"
#include "config/encoder_state.h"
#include "config/rate_tables.h"
#include "config/standard_tables.h"

namespace vorn::test {

struct StreamSetup {
    int rate = 44100;
    int channels = 2;
    int kbps = 128;
    bool crc = false;
    bool no_reservoir = false;
    int vbr = kRateCbr;
};

inline int side_info_bytes_for(int version, int channels, bool crc) {
    const int base = version == 1 ? (channels == 2 ? 36 : 21) : (channels == 2 ? 21 : 13);
    return base + (crc ? 2 : 0);
}

// Configuration of a CBR stream at the given rate, channels and bitrate; the
// state's bitstream is initialised and every granule is silent.
inline std::unique_ptr<EncoderState> make_stream_state(const StreamSetup& setup) {
    auto state = std::make_unique<EncoderState>();
    EncoderConfig& c = state->config;
    int version = 0;
    c.sample_rate_code = rate_index_of(setup.rate, version);
    c.version = version;
    c.output_rate = setup.rate;
    c.input_rate = setup.rate;
    c.coded_channels = setup.channels;
    c.source_channels = setup.channels;
    c.granules_per_frame = version == 1 ? 2 : 1;
    c.mode = setup.channels == 2 ? kModeJointStereo : kModeMono;
    c.error_protection = setup.crc ? 1 : 0;
    c.side_info_bytes = side_info_bytes_for(version, setup.channels, setup.crc);
    c.max_frame_bits = 7680 * (version + 1);
    c.cbr_bitrate = setup.kbps;
    c.vbr = setup.vbr;
    c.no_reservoir = setup.no_reservoir;
    c.original = 1;
    state->bitrate_index = bitrate_index_of(setup.kbps, version, setup.rate);
    const int row = version * 3 + c.sample_rate_code + (setup.rate < 16000 ? 6 : 0);
    std::memcpy(state->sfb.l, kScalefacBandEdges[row].long_edges, sizeof(state->sfb.l));
    std::memcpy(state->sfb.s, kScalefacBandEdges[row].short_edges, sizeof(state->sfb.s));
    for (auto& granule : state->side_info.granule) {
        for (GranuleInfo& gi : granule) {
            std::memset(&gi, 0, sizeof(gi));
            gi.lsf_partition = kLsfPartitionTable[0][0];
        }
    }
    bitstream_init(*state);
    return state;
}

// Runs the reservoir of one frame around the granules already in the side
// information, writes the frame and appends the finished bytes to `out`.
// Returns the result of format_frame.
inline int write_frame(EncoderState& state, std::vector<unsigned char>& out) {
    int mean_bits = 0;
    reservoir_frame_begin(state, mean_bits);
    for (int gr = 0; gr < state.config.granules_per_frame; ++gr) {
        int extra = 0;
        reservoir_granule_bits(state, mean_bits, gr, extra);
        for (int ch = 0; ch < state.config.coded_channels; ++ch) {
            reservoir_adjust(state, state.side_info.granule[gr][ch]);
        }
    }
    reservoir_frame_end(state, mean_bits);
    const int result = format_frame(state);
    std::vector<unsigned char> bytes(kBitstreamBufferBytes);
    const int n = copy_encoded_bytes(state, bytes.data(), static_cast<int>(bytes.size()), 1);
    if (n > 0) out.insert(out.end(), bytes.begin(), bytes.begin() + n);
    return result;
}

// Drains the reservoir and appends the last bytes to `out`.
inline void finish_stream(EncoderState& state, std::vector<unsigned char>& out) {
    drain_bitstream(state);
    std::vector<unsigned char> bytes(kBitstreamBufferBytes);
    const int n = copy_encoded_bytes(state, bytes.data(), static_cast<int>(bytes.size()), 1);
    if (n > 0) out.insert(out.end(), bytes.begin(), bytes.begin() + n);
}

inline int samples_per_frame(const EncoderState& state) { return 576 * state.config.granules_per_frame; }

}  // namespace vorn::test
