// Test helper: an encoder state with just what the quantizer and the Huffman
// counting read (band tables of one output rate, configuration switches), set
// up by quantizer_init.
#pragma once

#include <memory>

#include "analysis/fast_log.h"
#include "config/encoder_state.h"
#include "config/standard_tables.h"
#include "quantize/quantizer.h"

namespace vorn::test {

inline std::unique_ptr<EncoderState> make_quantizer_state(int output_rate, int channels = 2) {
    auto state = std::make_unique<EncoderState>();
    EncoderConfig& c = state->config;
    c.output_rate = output_rate;
    c.version = output_rate >= 32000 ? 1 : 0;
    c.granules_per_frame = output_rate > 24000 ? 2 : 1;
    c.coded_channels = channels;
    c.ath_type = 4;
    c.ath_curve = 4.0f;
    c.noise_shaping = 1;
    c.noise_measure_long = 1;
    c.noise_measure_short = 0;
    c.vbr = kRateCbr;
    for (const StandardBandEdges& row : kScalefacBandEdges) {
        if (row.rate != output_rate) continue;
        for (int i = 0; i < 23; ++i) state->sfb.l[i] = row.long_edges[i];
        for (int i = 0; i < 14; ++i) state->sfb.s[i] = row.short_edges[i];
    }
    ScalefacBandTable& t = state->sfb;
    for (int k = 0; k < 6; ++k) {
        t.sfb21_parts[k] = t.l[21] + k * ((t.l[22] - t.l[21]) / 6);
        t.sfb12_parts[k] = t.s[12] + k * ((t.s[13] - t.s[12]) / 6);
    }
    t.sfb21_parts[6] = 576;
    t.sfb12_parts[6] = 192;
    state->quantizer.frame_ath_gain = 1.0f;
    fast_log_init();
    quantizer_init(*state);
    return state;
}

}  // namespace vorn::test
