// The frame encoder: the one place where every stage meets. It turns one
// buffered frame of PCM into one Layer III frame and copies the finished
// bytes to the caller: the analysis stage (pipeline/frame_analysis.h) and
// the coding stage (pipeline/frame_coding.h) in a row, on the caller's
// thread. With more than one thread the frame pipeline
// (pipeline/frame_pipeline.h) runs the same two stages overlapped instead.
#pragma once

namespace vorn {

struct EncoderState;

// Encodes the frame whose reference position p is left/right (positions in
// the intake's channel buffers; right is not read for one coded channel).
// Reads samples p .. p + 576 * granules + 751 of each channel. Returns the
// bytes written to out (at most out_capacity), -1 when they do not fit
// (the frame still counts), or -13 when the frame cannot be encoded (and
// every later frame then fails the same way, touching nothing).
int encode_one_frame(EncoderState& state, const float* left, const float* right, unsigned char* out,
                     int out_capacity);

}  // namespace vorn
