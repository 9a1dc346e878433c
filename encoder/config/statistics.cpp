// Frame statistics and values derived from the resolved configuration.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/encoder_state.h"
#include "config/standard_tables.h"
#include "encoder/encoder.h"

namespace {

using vorn::EncoderState;
using vorn::initialised_state;

// The caller's arrays hold 14 entries, mapped to table rows 1..14; row 0 holds the free-format
// counts.
constexpr int kBitrateRowsOut = 14;
// Column 4 follows the four stereo-mode columns and is read as the frame count of a bitrate row.
constexpr int kFrameCountColumn = 4;
// Row 15 holds the totals over all bitrates.
constexpr int kTotalsRow = 15;
constexpr int kStartDelaySamples = 576;
constexpr int kFrameCountLimit = 2147483645;
constexpr int kBytesPerKbpsNumerator = 72000;
// Output samples of resampler look-ahead that may be held back per call.
constexpr int kResamplerLookahead = 33;

int frame_samples(const EncoderState& s) { return vorn::kGranuleLines * s.config.granules_per_frame; }

// Largest bitrate of the rate: the MPEG-2.5, MPEG-2 and MPEG-1 rows' tops.
int largest_bitrate_of_rate(int out_rate) {
    // These thresholds match the ABR limits that clamp_abr_to_output_rate applies per output rate.
    if (out_rate < 16000) return 64;
    if (out_rate < 32000) return 160;
    return 320;
}

// Bytes that lead the next call's output: the held output and the bytes in
// the bitstream buffer up to the one being filled.
int64_t bytes_waiting(const EncoderState& s) {
    // byte_index + 1 is clamped at 0, so an index of -1 or lower adds nothing.
    return static_cast<int64_t>(s.intake.held_output.size()) + std::max(0, s.bitstream.byte_index + 1);
}

}  // namespace

extern "C" {

void encoder_get_bitrate_values(const EncoderParams* handle, int out[14]) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return;
    // Free format has a single bitrate, reported first, with -1 in the other slots.
    if (s->config.free_format) {
        out[0] = s->config.cbr_bitrate;
        for (int i = 1; i < kBitrateRowsOut; ++i) out[i] = -1;
        return;
    }
    // Any version other than 1 reads row 0, including rates below 16 kHz.
    const int row = s->config.version == 1 ? 1 : 0;
    for (int i = 0; i < kBitrateRowsOut; ++i) out[i] = vorn::kBitrateTableKbps[row][i + 1];
}

void encoder_get_bitrate_counts(const EncoderParams* handle, int out[14]) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return;
    // Matches the bitrate values: the single free-format count goes in slot 0 and the rest read 0.
    if (s->config.free_format) {
        out[0] = s->bitrate_stereo_counts[0][kFrameCountColumn];
        for (int i = 1; i < kBitrateRowsOut; ++i) out[i] = 0;
        return;
    }
    for (int i = 0; i < kBitrateRowsOut; ++i) out[i] = s->bitrate_stereo_counts[i + 1][kFrameCountColumn];
}

void encoder_get_stereo_mode_counts(const EncoderParams* handle, int out[4]) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return;
    for (int c = 0; c < 4; ++c) out[c] = s->bitrate_stereo_counts[kTotalsRow][c];
}

// In free format only out[0] carries counts, taken from table row 0; the other rows are zeroed.
void encoder_get_bitrate_stereo_counts(const EncoderParams* handle, int out[14][4]) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return;
    const bool free_format = s->config.free_format != 0;
    for (int i = 0; i < kBitrateRowsOut; ++i) {
        const int row = free_format ? 0 : i + 1;
        for (int c = 0; c < 4; ++c) out[i][c] = (free_format && i > 0) ? 0 : s->bitrate_stereo_counts[row][c];
    }
}

void encoder_get_block_type_counts(const EncoderParams* handle, int out[6]) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return;
    for (int c = 0; c < 6; ++c) out[c] = s->bitrate_block_counts[kTotalsRow][c];
}

void encoder_get_bitrate_block_counts(const EncoderParams* handle, int out[14][6]) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return;
    const bool free_format = s->config.free_format != 0;
    for (int i = 0; i < kBitrateRowsOut; ++i) {
        const int row = free_format ? 0 : i + 1;
        for (int c = 0; c < 6; ++c) out[i][c] = (free_format && i > 0) ? 0 : s->bitrate_block_counts[row][c];
    }
}

int encoder_get_mpeg_version(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? s->config.version : 0;
}

int encoder_get_start_delay(const EncoderParams* handle) {
    return initialised_state(handle) ? kStartDelaySamples : 0;
}

int encoder_get_frame_samples(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? frame_samples(*s) : 0;
}

int encoder_get_frames_encoded(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? s->frame_number : 0;
}

int encoder_get_track_gain(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? s->radio_gain : 0;
}

float encoder_get_output_peak(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? s->peak_sample : 0.0f;
}

int encoder_get_headroom_gain_change(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? s->noclip_gain_change : 0;
}

float encoder_get_headroom_scale(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    return s ? s->noclip_scale : 0.0f;
}

// Returns 0 when the sample count is unknown, does not resample to a positive value, or gives a
// frame count at the limit. Example, if frame is 1152 and kGranuleLines 576: 44100 samples at
// equal rates give 38 frames with 324 left; pad = 1152 − 900 = 252, which is below 576 and so
// becomes 1404; the result is 38 + 2304 / 1152 = 40.
int encoder_get_frame_estimate(const EncoderParams* handle) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr || handle->expected_samples == kSamplesUnknown) return 0;
    const int64_t frame = frame_samples(*s);
    const int in_rate = s->config.input_rate;
    const int out_rate = s->config.output_rate;
    int64_t frames = 0;
    int64_t rest = 0;
    if (in_rate == out_rate) {
        const int64_t n = handle->expected_samples;
        frames = n / frame;
        if (frames >= kFrameCountLimit) return 0;
        rest = n - frames * frame;
    } else {
        // A non-positive input rate gives x = 0, and !(x > 0) also rejects NaN.
        const double x = in_rate > 0 ? static_cast<double>(handle->expected_samples) * out_rate / in_rate : 0.0;
        if (!(x > 0.0)) return 0;
        const double whole = std::floor(x / static_cast<double>(frame));
        if (whole >= kFrameCountLimit) return 0;
        frames = static_cast<int64_t>(whole);
        rest = static_cast<int64_t>(std::floor(x - static_cast<double>(frames * frame)));
    }
    // The decoder delay in front and the padding that completes the last frame.
    int64_t pad = frame - (rest + kStartDelaySamples) % frame;
    if (pad < vorn::kGranuleLines) pad += frame;
    return static_cast<int>(frames + (rest + kStartDelaySamples + pad) / frame);
}

int encoder_get_max_input_samples(const EncoderParams* handle, int buffer_bytes) {
    const EncoderState* s = initialised_state(handle);
    if (s == nullptr) return 0;
    const vorn::EncoderConfig& c = s->config;
    const int64_t frame = frame_samples(*s);
    // Outside CBR and free format, the frame is sized for the highest bitrate the output rate
    // allows, as a worst case.
    const int kbps = (c.vbr == vorn::kRateCbr || c.free_format) ? c.cbr_bitrate : largest_bitrate_of_rate(c.output_rate);
    const int64_t frame_bytes =
        static_cast<int64_t>(c.version + 1) * kBytesPerKbpsNumerator * kbps / c.output_rate + 1;
    // Bytes already waiting to be written are taken off the buffer before frames are counted.
    const int64_t reserve = bytes_waiting(*s);
    const int64_t available = buffer_bytes > reserve ? buffer_bytes - reserve : 0;
    int64_t frames = available / frame_bytes;
    // With several threads a call codes the frame left in flight by the call
    // before and keeps its own last one in flight: never more frames than
    // one thread codes, so the slack is the same.
    int64_t slack = 1;
    // Example: 44100 in, 22050 out and a 576-sample frame give a lookahead of 16.5, and
    // floor((15.5 + 576) / 576) = 1, so slack is 2.
    if (c.input_rate != c.output_rate) {
        const double lookahead = static_cast<double>(kResamplerLookahead) * c.output_rate / c.input_rate;
        slack = static_cast<int64_t>(std::floor((lookahead - 1.0 + static_cast<double>(frame)) / static_cast<double>(frame))) + 1;
    }
    frames = frames > slack ? frames - slack : 0;
    // Frames are converted back to input samples by the rate ratio, and the result is capped at
    // the largest int.
    const double samples = static_cast<double>(frames) * static_cast<double>(frame) * c.input_rate / c.output_rate;
    return samples > 2147483647.0 ? 2147483647 : static_cast<int>(samples);
}

}  // extern "C"
