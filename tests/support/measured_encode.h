// Test helper: encodes a float signal through the public encoder interface
// with the ReplayGain and output-measurement switches, and keeps what the
// end-of-run getters and the Xing/Info frame report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::test {

struct MeasuredEncodeSetup {
    int rate = 44100;         // of the input
    int output_rate = 0;      // 0: chosen by the encoder
    int channels = 2;
    int cbr_kbps = 128;
    bool replaygain = false;
    bool measure_output = false;
    float scale = 1.0f;
};

struct MeasuredEncodeResult {
    bool ok = false;  // initialisation, every encoding call and the flush succeeded
    std::vector<unsigned char> stream;
    std::vector<unsigned char> tag_frame;  // the finished Xing/Info frame
    float applied_scale = 1.0f;            // encoder_get_scale after initialisation
    int track_gain = 0;                    // 0.1 dB
    float output_peak = 0.0f;              // 16-bit scale
    int headroom_gain_change = 0;          // 0.1 dB
    float headroom_scale = 0.0f;
};

// left/right in float full scale (+-1.0); right is ignored for one channel.
MeasuredEncodeResult measured_encode(const MeasuredEncodeSetup& setup, std::span<const float> left,
                                     std::span<const float> right);

}  // namespace vorn::test
