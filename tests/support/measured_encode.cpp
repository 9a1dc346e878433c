/*
 * Runs one complete encode of float input through the public encoder calls and gathers the
 * end-of-run measurements. The handle closes itself on every return. The stream bytes are kept
 * even when encoding fails, while the getters are read only after success.
 */
#include "support/measured_encode.h"

#include <utility>

#include "encoder/encoder.h"
#include "support/encoder_handle.h"
#include "support/stream_encode.h"

namespace vorn::test {
namespace {

constexpr int kBlock = 1152;

}  // namespace

MeasuredEncodeResult measured_encode(const MeasuredEncodeSetup& setup, std::span<const float> left,
                                     std::span<const float> right) {
    MeasuredEncodeResult r;
    Handle handle(encoder_create());
    EncoderParams* h = handle.get();
    if (h == nullptr) return r;
    encoder_set_input_rate(h, setup.rate);
    encoder_set_input_channels(h, setup.channels);
    if (setup.output_rate != 0) encoder_set_output_rate(h, setup.output_rate);
    encoder_set_cbr_bitrate(h, setup.cbr_kbps);
    encoder_set_scale(h, setup.scale);
    encoder_set_replaygain_analysis(h, setup.replaygain ? 1 : 0);
    encoder_set_measure_output(h, setup.measure_output ? 1 : 0);

    // The placeholder stays in the stream: the finished frame is kept apart.
    StreamEncodeResult encoded = encode_stream(
        h, left.size(),
        [&](size_t pos, int count, unsigned char* out, int out_size) {
            // pos is this block's offset in the input. With one channel no right pointer is
            // passed, so right may be empty.
            const float* second = setup.channels == 2 ? right.data() + pos : nullptr;
            return encoder_encode_buffer_float(h, left.data() + pos, second, count, out, out_size);
        },
        {.block_samples = kBlock, .announce_length = false, .write_tag_frame = false});
    r.applied_scale = encoded.scale;
    r.stream = std::move(encoded.bytes);
    // On failure ok stays false, but stream and applied_scale already hold what was produced.
    if (encoded.status != 0) return r;

    r.tag_frame.resize(kStreamOutputBytes);
    // The buffer is first sized to kStreamOutputBytes, then cut to the length the getter returns.
    r.tag_frame.resize(encoder_get_vbr_tag_frame(h, r.tag_frame.data(), r.tag_frame.size()));
    r.track_gain = encoder_get_track_gain(h);
    r.output_peak = encoder_get_output_peak(h);
    r.headroom_gain_change = encoder_get_headroom_gain_change(h);
    r.headroom_scale = encoder_get_headroom_scale(h);
    r.ok = true;
    return r;
}

}  // namespace vorn::test
