#include "pipeline/sample_intake.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bitstream/bitstream.h"
#include "config/encoder_state.h"
#include "config/messages.h"
#include "encoder/encoder.h"
#include "input/replaygain.h"
#include "input/resampler.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/output_sink.h"

namespace vorn {
namespace {

void release_in_buffer(IntakeState& in) {
    for (auto& channel : in.in_buffer) std::vector<float>().swap(channel);
    in.in_buffer_capacity = 0;
}

// Makes sure each in_buffer array holds at least n samples. Returns false
// (after reporting) when memory runs out; both arrays are then released.
bool reserve_in_buffer(EncoderState& state, int n) {
    IntakeState& in = state.intake;
    if (in.in_buffer_capacity >= n) return true;
    release_in_buffer(in);
    try {
        for (auto& channel : in.in_buffer) channel.assign(static_cast<size_t>(n), 0.0f);
    } catch (const std::bad_alloc&) {
        release_in_buffer(in);
        report_error(state, "Error: can't allocate in_buffer buffer\n");
        return false;
    }
    in.in_buffer_capacity = n;
    return true;
}

// Moves the buffered samples to the front when the next frame would not fit
// behind the current start (once the analysis thread no longer reads them).
void compact_frame_buffer(EncoderState& state, int frame, int channels) {
    IntakeState& in = state.intake;
    if (frame + in.frame_buffer_fill + in.frame_buffer_start <= kFrameBufferSamples) return;
    pipeline_settle(state);
    for (int ch = 0; ch < channels; ++ch) {
        float* buf = in.frame_buffer[ch];
        std::memmove(buf, buf + in.frame_buffer_start, sizeof(float) * static_cast<size_t>(in.frame_buffer_fill));
    }
    in.frame_buffer_start = 0;
}

// Books the result of coding a frame (see encode_one_frame) into the sink:
// its bytes went to the sink's cursor, or with -1 wait in the bitstream
// buffer, from where the sink takes them with every other finished byte.
int take_coded_bytes(EncoderState& state, OutputSink& sink, int result) {
    if (result >= 0) {
        sink.written += result;
    } else if (result != ENCODER_STATUS_BUFFER_TOO_SMALL) {
        return result;
    }
    return sink_take_stream_bytes(state, sink, 1);
}

// Cuts the n converted samples in in_buffer into frames; see
// intake_encode_samples for the result convention.
int frame_loop(EncoderState& state, int n, OutputSink& sink, int* frames_encoded) {
    if (state.magic != kEncoderMagic) return ENCODER_STATUS_NOT_SET_UP;
    if (n == 0) return 0;

    IntakeState& in = state.intake;
    const EncoderConfig& cfg = state.config;
    const int frame = frame_samples(state);
    const int needed = frame + kFrameLookahead;

    // Bytes already waiting: the Xing/Info placeholder of a new stream.
    int result = sink_take_stream_bytes(state, sink, 0);
    if (result < 0) return result;

    const float* source[2] = {in.in_buffer[0].data(), in.in_buffer[1].data()};
    int left_over = n;
    while (left_over > 0) {
        if (in.frame_buffer_fill < needed) {
            compact_frame_buffer(state, frame, 2);
            float* destination[2] = {in.frame_buffer[0] + in.frame_buffer_start + in.frame_buffer_fill,
                                     in.frame_buffer[1] + in.frame_buffer_start + in.frame_buffer_fill};
            int consumed = 0;
            int produced = 0;
            if (resample_into_frame_buffer(state, destination, source, left_over, consumed, produced) != 0) {
                return ENCODER_STATUS_OUT_OF_MEMORY;
            }
            // With the output measured, the analysis hears the decoded output instead.
            if (cfg.replaygain_analysis && !cfg.measure_output &&
                !replaygain_analyze(state.replaygain, destination[0], destination[1], produced, cfg.coded_channels)) {
                return ENCODER_STATUS_REPLAYGAIN_FAILED;
            }
            left_over -= consumed;
            source[0] += consumed;
            if (cfg.coded_channels == 2) source[1] += consumed;
            in.frame_buffer_fill += produced;
            in.pending_samples = (in.pending_samples <= 0 ? kInitialPendingSamples : in.pending_samples) + produced;
        }
        if (in.frame_buffer_fill >= needed) {
            result = pipeline_take_frame(state, in.frame_buffer[0] + in.frame_buffer_start,
                                         in.frame_buffer[1] + in.frame_buffer_start, sink_cursor(sink),
                                         sink_room(sink));
            // Only -13 means the frame was not taken.
            if (result == ENCODER_STATUS_FRAME_DOES_NOT_FIT) return result;
            in.frame_buffer_start += frame;
            in.frame_buffer_fill -= frame;
            in.pending_samples -= frame;
            result = take_coded_bytes(state, sink, result);
            if (result < 0) return result;
            if (frames_encoded != nullptr) ++*frames_encoded;
        } else if (left_over == 0) {
            break;
        }
    }
    return 0;
}

// The shared body of the public encoding calls: left and right are read
// with the descriptor's stride (interleaved input passes one buffer twice).
int encode_buffer(EncoderParams* handle, const void* left, const void* right, int n,
                  const SampleDescriptor& descriptor, unsigned char* out, int out_size) {
    EncoderState* state = initialised_state(handle);
    if (state == nullptr) return ENCODER_STATUS_NOT_SET_UP;
    if (n == 0) return 0;
    if (n < 0) return ENCODER_STATUS_BAD_SAMPLE;
    if (state->config.source_channels == 1) {
        if (left == nullptr) return 0;
        right = left;
    } else if (left == nullptr || right == nullptr) {
        return 0;
    }
    OutputSink sink = open_output_sink(*state, out, out_size);
    const int result = intake_encode_samples(*state, left, right, n, descriptor, sink, nullptr);
    return close_output_sink(*state, sink, result);
}

// Interleaved input: one buffer of n frames, each with a sample of every
// input channel, read as two channels with the channel count as stride.
template <typename T>
int encode_interleaved(EncoderParams* handle, const T* pcm, int n, SampleDescriptor descriptor,
                       unsigned char* out, int out_size) {
    const EncoderState* state = initialised_state(handle);
    if (state == nullptr) return ENCODER_STATUS_NOT_SET_UP;
    const int channels = state->config.source_channels;
    descriptor.stride = channels;
    const T* second = pcm == nullptr ? nullptr : pcm + (channels - 1);
    return encode_buffer(handle, pcm, second, n, descriptor, out, out_size);
}

}  // namespace

int frame_samples(const EncoderState& state) { return 576 * state.config.granules_per_frame; }

int intake_finish_frames(EncoderState& state, OutputSink& sink) {
    if (pipeline_frames_in_flight(state) == 0) return 0;
    const int result = pipeline_finish_frame(state, sink_cursor(sink), sink_room(sink));
    return take_coded_bytes(state, sink, result);
}

void finish_frames_before_restart(EncoderState& state) {
    if (pipeline_frames_in_flight(state) == 0) return;
    OutputSink sink = open_output_sink(state, nullptr, 0);
    close_output_sink(state, sink, intake_finish_frames(state, sink));
}

int intake_encode_samples(EncoderState& state, const void* left, const void* right, int n,
                          const SampleDescriptor& descriptor, OutputSink& sink, int* frames_encoded) {
    if (!reserve_in_buffer(state, n)) return ENCODER_STATUS_OUT_OF_MEMORY;
    IntakeState& in = state.intake;
    if (!convert_samples(left, right, n, descriptor, state.config.channel_matrix, in.in_buffer[0].data(),
                         in.in_buffer[1].data())) {
        return ENCODER_STATUS_BAD_SAMPLE;
    }
    return frame_loop(state, n, sink, frames_encoded);
}

}  // namespace vorn

using vorn::encode_buffer;
using vorn::encode_interleaved;

extern "C" int encoder_encode_buffer_float(EncoderParams* handle, const float* left, const float* right, int n,
                                           unsigned char* out, int out_size) {
    return encode_buffer(handle, left, right, n, vorn::kFloatSamples, out, out_size);
}

extern "C" int encoder_encode_buffer_int32(EncoderParams* handle, const int32_t* left, const int32_t* right,
                                           int n, unsigned char* out, int out_size) {
    return encode_buffer(handle, left, right, n, vorn::kInt32Samples, out, out_size);
}

extern "C" int encoder_encode_buffer_interleaved_int16(EncoderParams* handle, const int16_t* pcm, int n,
                                                       unsigned char* out, int out_size) {
    return encode_interleaved(handle, pcm, n, vorn::kInt16Samples, out, out_size);
}

extern "C" int encoder_encode_buffer_interleaved_float(EncoderParams* handle, const float* pcm, int n,
                                                       unsigned char* out, int out_size) {
    return encode_interleaved(handle, pcm, n, vorn::kFloatSamples, out, out_size);
}
