// Sample intake: the conversion buffer, the per-channel frame buffer that the
// frame encoder reads with its look-ahead, and the counts that decide how much
// silence the final flush appends.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

constexpr int kFrameBufferSamples = 8592;  // per channel
constexpr int kEncoderDelay = 576;         // samples reported as the encoder delay
// The frame buffer starts with this many zeros in front of the first input
// sample; with the 48 samples by which the analysis itself lags they make up
// the encoder delay.
constexpr int kInitialFrameBufferFill = kEncoderDelay - 48;
// Samples that must still appear in frames before the stream may end: the
// delay plus one MPEG-1 frame.
constexpr int kInitialPendingSamples = kEncoderDelay + 1152;
// Samples the frame encoder reads beyond one frame (psychoacoustic look-ahead).
constexpr int kFrameLookahead = 752;

struct IntakeState {
    std::vector<float> in_buffer[2];  // converted samples of one call, per channel
    int32_t in_buffer_capacity = 0;   // samples each in_buffer array holds

    float frame_buffer[2][kFrameBufferSamples] = {};
    int32_t frame_buffer_start = 0;  // oldest sample not yet consumed by a frame
    int32_t frame_buffer_fill = kInitialFrameBufferFill;  // samples from frame_buffer_start on

    int32_t pending_samples = kInitialPendingSamples;
    int32_t encoder_delay = kEncoderDelay;
    int32_t encoder_padding = 0;  // silence appended by the last full flush

    // Bytes the caller's buffer could not take (see pipeline/output_sink.h),
    // and an ID3v2 tag put in front of a new stream; they lead the next
    // call's output. Audio among them was counted when it left the bitstream.
    std::vector<unsigned char> held_output;
};

}  // namespace vorn
