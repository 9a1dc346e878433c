// The analysis stage of a frame: psychoacoustic model for every granule, ATH
// auto-adjustment, polyphase filterbank and MDCT, stereo decision and
// perceptual-entropy smoothing. It reads the frame's PCM and the analysis
// fields of EncoderState and writes those and a FrameRecord; it reads nothing
// the coding of earlier frames writes, so it may run ahead of them.
#pragma once

namespace vorn {

struct EncoderState;
struct FrameRecord;

// Analyses the frame whose reference position p is left/right (positions in
// the intake's channel buffers; right is not read for one coded channel):
// reads samples p .. p + 576 * granules + 751 of each channel.
void analyse_frame(EncoderState& state, const float* left, const float* right, FrameRecord& record);

}  // namespace vorn
