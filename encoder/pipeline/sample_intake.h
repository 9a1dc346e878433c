// Sample intake: takes the caller's blocks (encoder_encode_buffer_float and
// encoder_encode_buffer_int32 of encoder.h), buffers them per channel at the
// output rate and calls the frame encoder whenever a frame plus its
// look-ahead is present, through the frame pipeline (frame_pipeline.h). The
// flush functions (encoder_flush, encoder_flush_gapless) live in
// stream_flush.cpp.
#pragma once

#include <climits>

#include "input/sample_conversion.h"

namespace vorn {

struct EncoderState;
struct OutputSink;

// Output capacity that stands for "unlimited" (an out_size of 0).
constexpr int kUnlimitedCapacity = INT_MAX;

// Converts n samples of left/right with the descriptor and runs the frame
// loop on them: what one encoding call does after validating its handle.
// right must be valid (equal to left for one input channel). The frames'
// bytes go to the sink. Returns 0 or a negative status; frames_encoded (may
// be null) is raised by the number of frames produced.
int intake_encode_samples(EncoderState& state, const void* left, const void* right, int n,
                          const SampleDescriptor& descriptor, OutputSink& sink, int* frames_encoded);

// Samples per channel in one frame: 576 per granule.
int frame_samples(const EncoderState& state);

// Codes the frame the pipeline still holds (none with one thread) and takes
// its bytes into the sink. Returns 0 or a negative status.
int intake_finish_frames(EncoderState& state, OutputSink& sink);

// Before the next stream of a gapless chain starts without a flush: the
// frame the pipeline still holds is coded into the bytes held for the next
// call, where one thread would have coded it already.
void finish_frames_before_restart(EncoderState& state);

}  // namespace vorn
