/*
 * Runs the analysis of a frame on a worker thread while the caller's thread codes the frame before
 * it, and with three threads codes a frame's second channel on another worker. Two FrameRecords
 * alternate. take_frame waits for the analysis in flight, posts the new frame's analysis into the
 * other record and codes the finished record, so each call returns the previous frame's bytes and
 * the first call returns 0. finish_frame drains the last analysed frame. When no pipeline exists,
 * pipeline_take_frame falls back to the serial encode_one_frame.
 */
#include "pipeline/frame_pipeline.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "pipeline/frame_analysis.h"
#include "pipeline/frame_coding.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/frame_record.h"
#include "pipeline/worker_thread.h"

namespace vorn {

// The caller's thread, the analysis thread and one channel thread.
constexpr int kMaxUsefulThreads = 3;

class FramePipeline {
public:
    explicit FramePipeline(EncoderState& state) : state_(state) {}

    // Starts the analysis thread and, when wanted, the channel thread;
    // returns the threads now working, the caller's included.
    int start(int threads);

    int take_frame(const float* left, const float* right, unsigned char* out, int out_capacity);
    int finish_frame(unsigned char* out, int out_capacity);
    void settle() { analysis_->wait(); }
    // At most one frame, the one in records_[filling_], waits to be coded.
    int frames_in_flight() const { return in_flight_ ? 1 : 0; }

private:
    static void analyse(void* self);
    static void code_both_channels(void* self, ChannelFanOut::Job job, void* context);
    static void code_second_channel(void* self);

    EncoderState& state_;
    // The records the two stages take turns with: the analysis thread fills
    // records_[filling_], the caller's thread codes the other one.
    FrameRecord records_[2] = {};
    int filling_ = 0;
    bool in_flight_ = false;          // records_[filling_] holds a frame not yet coded
    // Read by analyse on the worker thread and set by take_frame only after wait(), so a running
    // analysis never sees them change.
    const float* frame_[2] = {};      // the frame under analysis, in the frame buffer
    ChannelFanOut::Job channel_job_ = nullptr;  // the second channel's job
    void* channel_context_ = nullptr;
    // start always creates analysis_; channel_ exists only when three threads start.
    std::unique_ptr<WorkerThread> analysis_;
    std::unique_ptr<WorkerThread> channel_;
};

// Defined here, where FramePipeline is a complete type, so the deleter can destroy it.
void FramePipelineDeleter::operator()(FramePipeline* pipeline) const { delete pipeline; }

int FramePipeline::start(int threads) {
    analysis_ = std::make_unique<WorkerThread>();
    // Below three threads the channel thread is not started and channel_fan_out keeps the empty
    // value stop_frame_pipeline gave it.
    if (threads < 3) return 2;
    try {
        channel_ = std::make_unique<WorkerThread>();
    } catch (const std::system_error&) {
        return 2;
    }
    state_.channel_fan_out = {&FramePipeline::code_both_channels, this};
    return 3;
}

void FramePipeline::analyse(void* self) {
    FramePipeline& p = *static_cast<FramePipeline*>(self);
    // This fills the record take_frame has already switched to, while the caller codes the other
    // record.
    analyse_frame(p.state_, p.frame_[0], p.frame_[1], p.records_[p.filling_]);
}

void FramePipeline::code_second_channel(void* self) {
    FramePipeline& p = *static_cast<FramePipeline*>(self);
    p.channel_job_(p.channel_context_, 1);
}

void FramePipeline::code_both_channels(void* self, ChannelFanOut::Job job, void* context) {
    FramePipeline& p = *static_cast<FramePipeline*>(self);
    p.channel_job_ = job;
    p.channel_context_ = context;
    p.channel_->post(&FramePipeline::code_second_channel, &p);
    // Channel 0 runs here while channel 1 runs on the channel thread. The wait makes both
    // channels' results complete before this returns.
    job(context, 0);
    p.channel_->wait();
}

int FramePipeline::take_frame(const float* left, const float* right, unsigned char* out, int out_capacity) {
    if (state_.encode_failed) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    // The pending analysis must end before its record is coded and before frame_ or filling_
    // change.
    analysis_->wait();
    FrameRecord* finished = nullptr;
    if (in_flight_) {
        finished = &records_[filling_];
        filling_ ^= 1;
    }
    frame_[0] = left;
    frame_[1] = right;
    analysis_->post(&FramePipeline::analyse, this);
    in_flight_ = true;
    // Coding the previous frame overlaps the analysis just posted. With nothing in flight there is
    // nothing to code, and 0 is returned.
    return finished != nullptr ? code_frame(state_, *finished, out, out_capacity) : 0;
}

int FramePipeline::finish_frame(unsigned char* out, int out_capacity) {
    if (!in_flight_) return 0;
    // The pending record is complete only after this wait. It is then coded and in_flight_ is
    // cleared.
    analysis_->wait();
    in_flight_ = false;
    FrameRecord& finished = records_[filling_];
    filling_ ^= 1;
    return code_frame(state_, finished, out, out_capacity);
}

int useful_threads(const EncoderState& state) {
    const EncoderConfig& cfg = state.config;
    // The outer loop of CBR and ABR carries the pseudo-half band marks from
    // channel to channel; the new VBR search never reads them.
    const bool pseudo_half = (state.substep_mode & kSubstepPseudoHalf) != 0;
    // Example: a stereo CBR encoder with the pseudo-half sub-step keeps both channels on one
    // thread and gets 2.
    const bool channels_apart =
        cfg.coded_channels == 2 && (is_new_vbr(cfg.vbr) || (cfg.vbr != kRateVbrOld && !pseudo_half));
    return channels_apart ? 3 : 2;
}

void start_frame_pipeline(EncoderState& state, int requested) {
    stop_frame_pipeline(state);
    int threads = std::min(useful_threads(state), kMaxUsefulThreads);
    if (requested > 0) {
        threads = std::min(threads, requested);
    } else {
        // A hardware count of 0 is treated as 1.
        threads = std::min(threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    }
    // Set to 1 first, so every early return or caught exception leaves the serial setting.
    state.config.threads = 1;
    // With one thread no pipeline is built; pipeline_take_frame then encodes serially.
    if (threads < 2) return;
    try {
        FramePipelinePtr pipeline(new FramePipeline(state));
        state.config.threads = pipeline->start(threads);
        // The pipeline is stored only after start returns. If start throws, the local pointer
        // deletes it and state.pipeline stays empty.
        state.pipeline = std::move(pipeline);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
        // No thread could be started: the caller's thread encodes alone.
    }
}

void stop_frame_pipeline(EncoderState& state) {
    // The fan-out is cleared before the pipeline is destroyed, so the coding stage cannot call
    // code_both_channels on a freed pipeline.
    state.channel_fan_out = {};
    state.pipeline.reset();
}

int pipeline_take_frame(EncoderState& state, const float* left, const float* right, unsigned char* out,
                        int out_capacity) {
    if (state.pipeline == nullptr) return encode_one_frame(state, left, right, out, out_capacity);
    return state.pipeline->take_frame(left, right, out, out_capacity);
}

int pipeline_finish_frame(EncoderState& state, unsigned char* out, int out_capacity) {
    return state.pipeline != nullptr ? state.pipeline->finish_frame(out, out_capacity) : 0;
}

void pipeline_settle(EncoderState& state) {
    if (state.pipeline != nullptr) state.pipeline->settle();
}

int pipeline_frames_in_flight(const EncoderState& state) {
    return state.pipeline != nullptr ? state.pipeline->frames_in_flight() : 0;
}

}  // namespace vorn
