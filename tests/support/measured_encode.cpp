#include "support/measured_encode.h"

#include <algorithm>

#include "encoder/encoder.h"
#include "support/encoder_handle.h"

namespace vorn::test {
namespace {

constexpr int kBlock = 1152;
constexpr int kOutputSize = 147456;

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
    if (encoder_init_params(h) != 0) return r;
    r.applied_scale = encoder_get_scale(h);

    std::vector<unsigned char> out(kOutputSize);
    for (size_t pos = 0; pos < left.size(); pos += kBlock) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, left.size() - pos));
        const float* second = setup.channels == 2 ? right.data() + pos : nullptr;
        const int bytes = encoder_encode_buffer_float(h, left.data() + pos, second, n, out.data(), kOutputSize);
        if (bytes < 0) return r;
        r.stream.insert(r.stream.end(), out.begin(), out.begin() + bytes);
    }
    const int flushed = encoder_flush(h, out.data(), kOutputSize);
    if (flushed < 0) return r;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + flushed);

    r.tag_frame.resize(kOutputSize);
    r.tag_frame.resize(encoder_get_vbr_tag_frame(h, r.tag_frame.data(), r.tag_frame.size()));
    r.track_gain = encoder_get_track_gain(h);
    r.output_peak = encoder_get_output_peak(h);
    r.headroom_gain_change = encoder_get_headroom_gain_change(h);
    r.headroom_scale = encoder_get_headroom_scale(h);
    r.ok = true;
    return r;
}

}  // namespace vorn::test
