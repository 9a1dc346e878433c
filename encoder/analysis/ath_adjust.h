// Auto-adjustment of the absolute threshold of hearing: once per frame the
// loudness of the frame moves the ATH gain, so that quiet passages are coded
// against a lowered threshold and loud ones against the full one.
#pragma once

#include "analysis/ath_state.h"

namespace vorn {

// Updates ath_adjust_gain and ath_adjust_floor of the AthState from the
// loudness_squared[gr][ch] the psychoacoustic model wrote for this frame.
void adjust_ath_for_frame(AthState& ath, const float loudness_squared[2][2], int granules_per_frame,
                          int coded_channels);

}  // namespace vorn
