// End of a stream: encoder_flush pads the input with silence until every
// sample has appeared in a frame, codes the frame still in the pipeline, then
// drains the bit reservoir; encoder_flush_gapless only codes that frame and
// drains, keeping the buffered samples for the next file of a gapless chain.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bitstream/bitstream.h"
#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "input/replaygain.h"
#include "input/resampler.h"
#include "pipeline/output_sink.h"
#include "pipeline/sample_intake.h"
#include "tags/id3_stream.h"

namespace vorn {
namespace {

constexpr int kMaxSilenceChunk = 1152;
constexpr float kFullScale = 32767.0f;

// The no-clip advice from the peak of the decoded output.
void compute_noclip_advice(EncoderState& state) {
    const double peak = state.peak_sample;
    if (peak > 0.0) {
        state.noclip_gain_change = static_cast<int32_t>(std::ceil(200.0 * std::log10(peak / kFullScale)));
        state.noclip_scale = state.noclip_gain_change >= 1
                                 ? static_cast<float>(std::floor(100.0 * kFullScale / peak) / 100.0)
                                 : -1.0f;
    } else {
        state.noclip_gain_change = 0;
        state.noclip_scale = -1.0f;
    }
}

// The track gain in 0.1 dB; 0 when the analyzer heard too little for a result.
int32_t radio_gain_of(float gain_db) {
    constexpr double kRelativeTolerance = 1e-6;
    const double missing = kReplayGainNotEnoughSamples;
    if (std::fabs(gain_db - missing) <= kRelativeTolerance * std::fabs(missing)) return 0;
    return static_cast<int32_t>(std::floor(10.0 * gain_db + 0.5));
}

// Results that are measured over the whole stream, computed at its end.
void finish_measurements(EncoderState& state) {
    if (state.config.replaygain_analysis) state.radio_gain = radio_gain_of(replaygain_result(state.replaygain));
    if (state.config.measure_peak) compute_noclip_advice(state);
}

// Appends silence until the padding computed from pending_samples is encoded.
int encode_padding_frames(EncoderState& state, OutputSink& sink) {
    IntakeState& in = state.intake;
    const int frame = frame_samples(state);
    const bool resampling = is_resampling(state.config);
    const double ratio =
        resampling ? static_cast<double>(state.config.input_rate) / state.config.output_rate : 1.0;

    int end = in.pending_samples - 1152;
    if (resampling) end = static_cast<int>(end + 16.0 / ratio);
    in.encoder_padding = frame - end % frame;
    if (in.encoder_padding < 576) in.encoder_padding += frame;
    int frames_left = (end + in.encoder_padding) / frame;

    static const int16_t kSilence[kMaxSilenceChunk] = {};
    while (frames_left > 0) {
        int chunk = static_cast<int>((frame + kFrameLookahead - in.frame_buffer_fill) * ratio);
        chunk = std::clamp(chunk, 1, kMaxSilenceChunk);
        int frames = 0;
        const int result = intake_encode_samples(state, kSilence, kSilence, chunk, kSilenceSamples, sink, &frames);
        if (result < 0) return result;
        frames_left -= frames;
    }
    return 0;
}

// The end of the stream: the padding frames, the drained reservoir, the
// measurements over the whole stream and, with automatic tags, the ID3v1 tag.
// Runs once per stream: pending_samples is 0 afterwards, also after an error.
int finish_stream(EncoderState& state, OutputSink& sink) {
    int result = encode_padding_frames(state, sink);
    if (result >= 0) result = intake_finish_frames(state, sink);
    state.intake.pending_samples = 0;
    if (result < 0) return result;
    drain_bitstream(state);
    result = sink_take_stream_bytes(state, sink, 1);
    finish_measurements(state);
    if (result < 0) return result;
    if (state.config.write_id3_auto) {
        put_id3v1_into_stream(state);
        result = sink_take_stream_bytes(state, sink, 0);
    }
    return result;
}

}  // namespace
}  // namespace vorn

using namespace vorn;

extern "C" int encoder_flush(EncoderParams* handle, unsigned char* out, int out_size) {
    EncoderState* state = initialised_state(handle);
    if (state == nullptr) return ENCODER_STATUS_NOT_SET_UP;
    OutputSink sink = open_output_sink(*state, out, out_size);
    const int result = state->intake.pending_samples > 0 ? finish_stream(*state, sink) : 0;
    return close_output_sink(*state, sink, result);
}

extern "C" int encoder_flush_gapless(EncoderParams* handle, unsigned char* out, int out_size) {
    EncoderState* state = initialised_state(handle);
    if (state == nullptr) return ENCODER_STATUS_NOT_SET_UP;
    OutputSink sink = open_output_sink(*state, out, out_size);
    int result = intake_finish_frames(*state, sink);
    if (result < 0) return close_output_sink(*state, sink, result);
    drain_bitstream(*state);
    result = sink_take_stream_bytes(*state, sink, 1);
    finish_measurements(*state);
    return close_output_sink(*state, sink, result);
}
