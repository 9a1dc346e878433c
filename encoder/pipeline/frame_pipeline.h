// The frame pipeline: the threads of a handle and the hand-over between the
// stages of a frame.
//
// With one thread (the caller's) every frame is encoded at once, analysis
// then coding (pipeline/frame_encoder.h), and nothing here exists. With two,
// a thread of the handle's own analyses each frame (pipeline/frame_analysis.h)
// while the caller's thread codes the frame before it
// (pipeline/frame_coding.h). The two meet in a double-buffered FrameRecord:
// when the intake has the next frame, the caller's thread waits until the
// analysis thread has finished the frame in flight, gives it the next frame
// and the other record, and codes the finished one. The analysis runs one
// frame ahead, so a frame's bytes come out with the next frame's call or
// with the flush. With three, another thread of the handle's own codes the
// second channel of each stereo granule while the caller's thread codes the
// first (quantize/channel_fan_out.h; CBR, ABR and the new VBR search).
//
// The handle's threads touch only the state of their own stage, never call
// a callback and never allocate; whatever could fail is reported on the
// caller's thread. They start at initialisation and end with the handle.
#pragma once

#include <memory>

namespace vorn {

struct EncoderState;
class FramePipeline;

struct FramePipelineDeleter {
    void operator()(FramePipeline* pipeline) const;
};
using FramePipelinePtr = std::unique_ptr<FramePipeline, FramePipelineDeleter>;

// The most threads that help one stream of this configuration: the caller's
// and the analysis thread, and for two coded channels under the new VBR
// search, or CBR and ABR without pseudo-half rounding (whose band marks the
// outer loop carries from channel to channel), a thread for the second
// channel.
int useful_threads(const EncoderState& state);

// Resolves the thread count from `requested` (0: as many as help and the
// processor has; else at most that many) into state.config.threads and
// starts the handle's own threads. Threads that cannot be started are done
// without (the output is the same); config.threads tells how many run.
void start_frame_pipeline(EncoderState& state, int requested);

// Ends the handle's own threads; a frame in flight is not coded.
void stop_frame_pipeline(EncoderState& state);

// The intake's hand-over of the frame at left/right (see encode_one_frame).
// Returns, as encode_one_frame does, the result of the frame coded in this
// call: this frame with one thread, the frame before it with the pipeline
// (0 when there was none). -13 once the encoder has failed.
int pipeline_take_frame(EncoderState& state, const float* left, const float* right, unsigned char* out,
                        int out_capacity);

// Codes the frame still in flight, if any; the same result.
int pipeline_finish_frame(EncoderState& state, unsigned char* out, int out_capacity);

// Returns once no thread of the handle reads the intake's frame buffer.
void pipeline_settle(EncoderState& state);

// Frames taken but not yet coded: 0 or 1.
int pipeline_frames_in_flight(const EncoderState& state);

}  // namespace vorn
