// Allowed distortion per coded band: the larger of the absolute threshold of
// hearing (scaled by the auto-adjust gain) and the psychoacoustic masking
// threshold, plus the last line worth quantizing.
#include <algorithm>
#include <cmath>

#include "quantize/quantizer.h"

namespace vorn {
namespace {

// Works out, for each band the psychoacoustic model covers, how much quantization noise energy may
// be allowed, and counts the bands whose energy exceeds their gained ATH.
// compute_allowed_distortion walks the long bands first and then the short bands, three windows at
// a time. It feeds each band's lines to band_allowed through a line offset j that carries over
// from the long part to the short part. Along the way it sets each band's energy_above_threshold
// flag and the granule's last_nonzero_line.
constexpr float kTinyEnergy = 2.220446e-16f;
constexpr float kMinPsyEnergy = 1e-12f;
constexpr float kAboveThresholdMargin = 1e-14f;
constexpr float kNonzeroLine = 1e-12f;
constexpr int kLowRateLimitHz = 8000;
constexpr int kFullBandRateHz = 44000;

struct BandInput {
    const float* lines;
    int width;
    float ath;        // ATH threshold of the band, already gained
    float gain;       // band gain of the masking adjustment
    float threshold;  // psychoacoustic threshold
    float energy;     // psychoacoustic energy
    bool use_psy;
};

// Allowed distortion of one band; counts it in `above_ath` when its energy
// exceeds the ATH threshold.
float band_allowed(const BandInput& in, uint8_t& above, int& above_ath) {
    // Per-line share of the ATH, for example ath 8 over 4 lines gives 2, so each line adds at most
    // 2 to rh2.
    const float rh = in.ath / static_cast<float>(in.width);
    float en0 = 0.0f;
    float rh2 = kTinyEnergy;
    for (int k = 0; k < in.width; ++k) {
        const float e = in.lines[k] * in.lines[k];
        en0 += e;
        rh2 += std::min(e, rh);
    }
    if (en0 > in.ath) ++above_ath;
    // A band below its ATH may keep its whole energy as distortion; otherwise the ATH is allowed.
    // For example, energies 1, 5, 0, 3 with ath 8 give en0 9 and rh2 about 5, so x is 8.
    float x = in.ath > en0 ? en0 : std::max(in.ath, rh2);
    if (in.use_psy && in.energy > kMinPsyEnergy) {
        // Masking allowance is the band energy times the model's ratio threshold/energy, times the
        // band gain. For example, ratio 0.01 and en0 9 give 0.09. It is skipped when the model
        // energy is too small to divide by.
        x = std::max(x, in.gain * en0 * in.threshold / in.energy);
    }
    x = std::max(x, kTinyEnergy);
    above = (x + kAboveThresholdMargin < en0) ? 1 : 0;
    return x;
}

int find_last_nonzero_line(const EncoderState& state, const GranuleInfo& gi) {
    int i = 0;
    for (int k = kGranuleLines - 1; k >= 0; --k) {
        if (std::fabs(gi.xr[k]) > kNonzeroLine) {
            i = k;
            break;
        }
    }
    const bool is_short = gi.block_type == kBlockShort;
    // Rounds up to the end of a group of six lines for short blocks (13 becomes 17) or to an odd
    // line for long blocks (12 becomes 13). An all-silent granule gives 5 or 1.
    i = is_short ? (i / 6) * 6 + 5 : (i | 1);
    const int rate = state.config.output_rate;
    if (!state.sfb21_coded && rate < kFullBandRateHz) {
        const bool low = rate <= kLowRateLimitHz;
        // Below 44000 Hz without the top band coded, lines past long band 21 or short band 12 are
        // cut off, or past 17 and 9 at 8000 Hz and below. The short limit is tripled because the
        // three windows lie side by side.
        const int limit = is_short ? 3 * state.sfb.s[low ? 9 : 12] - 1 : state.sfb.l[low ? 17 : 21] - 1;
        i = std::min(i, limit);
    }
    return i;
}

}  // namespace

int compute_allowed_distortion(const EncoderState& state, const MaskingRatio& ratio, GranuleInfo& gi,
                               float allowed_dist[kMaxCodedBands]) {
    const AthState& ath = state.ath;
    const EncoderConfig& config = state.config;
    const QuantizerState& q = state.quantizer;
    const float factor = q.frame_ath_gain;
    const float reference = config.ath_reference_level_db;
    int above_ath = 0;
    int j = 0;
    int entry = 0;
    for (; entry < gi.long_band_end_psy; ++entry) {
        const float gain = q.long_band_gain[entry];
        BandInput in{gi.xr + j, gi.band_width[entry],
                     ath_level_adjust(factor, ath.l[entry], ath.floor_db, reference) * gain, gain,
                     ratio.thm.l[entry], ratio.en.l[entry], !config.ath_only};
        allowed_dist[entry] = band_allowed(in, gi.energy_above_threshold[entry], above_ath);
        j += gi.band_width[entry];
    }
    gi.last_nonzero_line = find_last_nonzero_line(state, gi);

    const bool short_psy = !config.ath_only && !config.ath_short;
    const float decay = state.psy_constants.temporal_decay;
    for (int b = gi.short_band_start; entry < gi.band_count_psy; ++b) {
        const float gain = q.short_band_gain[b];
        // The three windows of short band b share one ATH and gain, while entry advances once per
        // window.
        const float t_ath = ath_level_adjust(factor, ath.s[b], ath.floor_db, reference) * gain;
        const int first = entry;
        for (int w = 0; w < kShortWindows && entry < gi.band_count_psy; ++w, ++entry) {
            BandInput in{gi.xr + j, gi.band_width[entry], t_ath, gain, ratio.thm.s[b][w], ratio.en.s[b][w],
                         short_psy};
            allowed_dist[entry] = band_allowed(in, gi.energy_above_threshold[entry], above_ath);
            j += gi.band_width[entry];
        }
        // Applies only when all three windows were coded. A quieter window's allowance is pulled
        // toward its louder predecessor, for example a0 10, a1 4 and decay 0.5 give a1 7. a2 is
        // then compared with that new a1.
        if (config.temporal_masking && entry - first == kShortWindows) {
            float* a = allowed_dist + first;
            if (a[0] > a[1]) a[1] += (a[0] - a[1]) * decay;
            if (a[1] > a[2]) a[2] += (a[1] - a[2]) * decay;
        }
    }
    return above_ath;
}

}  // namespace vorn
