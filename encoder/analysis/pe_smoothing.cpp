#include "analysis/pe_smoothing.h"

namespace vorn {
namespace {

// Filter taps applied symmetrically: tap i weighs history[i] and history[18 - i];
// history[9], the centre, has weight 1.
constexpr float kTaps[9] = {-0.1039435f, -0.1892065f, -0.216236f, -0.155915f, 3.898045e-17f,
                            0.2338725f,  0.50455f,    0.756825f,  0.93549f};
constexpr int kCentre = 9;
// PE per granule and channel that the smoothed history is normalised to.
constexpr float kTargetPePerGranuleChannel = 3350.0f;

}  // namespace

void smooth_frame_pe(float history[kPeHistoryFrames], float pe[2][2], int granules_per_frame, int coded_channels) {
    float frame_sum = 0.0f;
    for (int gr = 0; gr < granules_per_frame; ++gr) {
        for (int ch = 0; ch < coded_channels; ++ch) frame_sum += pe[gr][ch];
    }
    for (int i = 0; i < kPeHistoryFrames - 1; ++i) history[i] = history[i + 1];
    history[kPeHistoryFrames - 1] = frame_sum;

    float f = history[kCentre];
    for (int i = 0; i < kCentre; ++i) f += (history[i] + history[kPeHistoryFrames - 1 - i]) * kTaps[i];
    if (!(f > 0.0f)) return;

    const float factor = kTargetPePerGranuleChannel * static_cast<float>(granules_per_frame * coded_channels) / f;
    for (int gr = 0; gr < granules_per_frame; ++gr) {
        for (int ch = 0; ch < coded_channels; ++ch) pe[gr][ch] *= factor;
    }
}

}  // namespace vorn
