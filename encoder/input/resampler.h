// Sample-rate conversion into the frame buffer: a polyphase FIR interpolator
// with Blackman-windowed sinc filters, or a plain copy when the rates agree.
#pragma once

namespace vorn {

struct EncoderConfig;
struct EncoderState;

// 1 when the input and output rates differ, else 0.
int is_resampling(const EncoderConfig& config);

// Takes up to n input samples per coded channel from source[ch] and writes at
// most 576 * granules_per_frame output samples per channel to destination[ch].
// consumed receives the input samples used up, produced the samples written
// (the same for both channels). Returns 0, or -1 when the filter buffers
// cannot be allocated (after reporting it through the error callback).
int resample_into_frame_buffer(EncoderState& state, float* const destination[2], const float* const source[2], int n,
                               int& consumed, int& produced);

}  // namespace vorn
