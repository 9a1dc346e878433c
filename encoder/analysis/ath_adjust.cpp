#include "analysis/ath_adjust.h"

#include <algorithm>

namespace vorn {
namespace {

// Loudness above which the frame counts as loud: the ATH is used at full gain.
constexpr float kLoudFrameLoudness = 0.03125f;

// Loudness of one granule: the two channels summed, a single channel counted twice.
float granule_loudness(const float loudness_squared[2], int coded_channels) {
    return coded_channels == 2 ? loudness_squared[0] + loudness_squared[1] : 2.0f * loudness_squared[0];
}

}  // namespace

void adjust_ath_for_frame(AthState& ath, const float loudness_squared[2][2], int granules_per_frame,
                          int coded_channels) {
    if (ath.adjust_mode == 0) {
        ath.ath_adjust_gain = 1.0f;
        return;
    }
    float m = granule_loudness(loudness_squared[0], coded_channels);
    if (granules_per_frame == 2) m = std::max(m, granule_loudness(loudness_squared[1], coded_channels));
    m = m * 0.5f * ath.athaa_gain;

    if (m > kLoudFrameLoudness) {
        ath.ath_adjust_gain =
            ath.ath_adjust_gain >= 1.0f ? 1.0f : std::max(ath.ath_adjust_gain, ath.ath_adjust_floor);
        ath.ath_adjust_floor = 1.0f;
        return;
    }
    const float level = static_cast<float>(31.98 * m + 0.000625);
    if (ath.ath_adjust_gain >= level) {
        // Descent towards the frame's level, a few percent per frame.
        ath.ath_adjust_gain = static_cast<float>(static_cast<double>(ath.ath_adjust_gain) * (0.075 * level + 0.925));
        if (ath.ath_adjust_gain < level) ath.ath_adjust_gain = level;
    } else if (ath.ath_adjust_floor >= level) {
        ath.ath_adjust_gain = level;
    } else {
        ath.ath_adjust_gain = std::max(ath.ath_adjust_gain, ath.ath_adjust_floor);
    }
    ath.ath_adjust_floor = level;
}

}  // namespace vorn
