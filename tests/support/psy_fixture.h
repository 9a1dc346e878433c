// An encoder state set up for the psychoacoustic model alone, without the
// rest of the configuration.
#pragma once

#include <memory>

#include "analysis/fast_log.h"
#include "analysis/psy_setup.h"
#include "config/encoder_state.h"
#include "config/standard_tables.h"

namespace vorn::test {

struct PsySetup {
    int rate = 44100;
    int mode = kModeJointStereo;
    int channels = 2;
    int short_blocks = kShortBlocksCoupled;
    int ath_type = 4;
    int vbr_quality = 4;
    float vbr_quality_frac = 0.0f;
};

// The configuration and band tables as parameter resolution leaves them
// just before the psychoacoustic set-up (mid_side_fix still the caller's 0).
inline void configure_psy_state(EncoderState& state, const PsySetup& setup) {
    EncoderConfig& c = state.config;
    c.output_rate = setup.rate;
    c.mode = setup.mode;
    c.coded_channels = setup.channels;
    c.granules_per_frame = setup.rate >= 32000 ? 2 : 1;
    c.short_blocks = setup.short_blocks;
    c.ath_type = setup.ath_type;
    c.ath_curve = 4.0f;
    c.ath_shift_factor = 1.0f;
    c.mid_side_fix = 0.0f;
    for (const StandardBandEdges& row : kScalefacBandEdges) {
        if (row.rate != setup.rate) continue;
        for (int i = 0; i < 23; ++i) state.sfb.l[i] = row.long_edges[i];
        for (int i = 0; i < 14; ++i) state.sfb.s[i] = row.short_edges[i];
    }
}

inline EncoderParams psy_params(const PsySetup& setup) {
    EncoderParams params;
    params.vbr_quality = setup.vbr_quality;
    params.vbr_quality_frac = setup.vbr_quality_frac;
    params.switch_threshold_lrm = -1.0f;
    params.switch_threshold_s = -1.0f;
    return params;
}

inline std::unique_ptr<EncoderState> make_psy_state(const PsySetup& setup) {
    fast_log_init();
    auto state = std::make_unique<EncoderState>();
    configure_psy_state(*state, setup);
    if (psy_init(psy_params(setup), *state) != 0) return nullptr;
    return state;
}

}  // namespace vorn::test
