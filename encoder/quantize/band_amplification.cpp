// Amplification of the noisiest bands and the escalation of the scalefactor
// range (scalefac_scale, subblock gains) when the scalefactors outgrow it.
#include <algorithm>
#include <cmath>

#include "config/standard_tables.h"
#include "quantize/outer_loop_steps.h"
#include "quantize/quantizer_tables.h"

namespace vorn {
namespace {

// Raises the amplification of the bands with the most distortion. When scalefactors outgrow their
// range, it moves that amplification into a coarser scalefac_scale or into per-window subblock
// gains. Each change to gi.scalefac or subblock_gain is paired with scaling the matching mag34
// lines through scale_lines, which also keeps gi.mag34_peak current, so quantizer input and
// scalefactors stay in step. all_bands_amplified tells whether every band already carries some
// amplification.
constexpr float kAmplifyFine = 1.2968396f;    // 2^0.375: one scalefactor step at scalefac_scale 0
constexpr float kAmplifyCoarse = 1.6817929f;  // 2^0.75: one step at scalefac_scale 1
constexpr int kMaxSubblockGain = 7;
constexpr int kSubblockGainSteps = 8;  // global gain steps of one subblock gain unit

void scale_lines(const EncoderState& state, GranuleInfo& gi, float* mag34, int first, int count, float factor) {
    gi.mag34_peak = state.quantizer.scale_lines(mag34 + first, count, factor, gi.mag34_peak);
}

float amplification_trigger(int method, float largest) {
    switch (method) {
        case 2: return largest;
        // Method 1 triggers at the square root of the largest distortion above 1 (4 gives 2).
        // Method 0 triggers at 1, so every band over its allowance. Below 1 both use 95% of the
        // largest, and method 2 takes only the largest.
        case 1: return largest > 1.0f ? std::sqrt(largest) : largest * 0.95f;
        default: return largest > 1.0f ? 1.0f : largest * 0.95f;
    }
}

}  // namespace

bool amplify_noisy_bands(EncoderState& state, GranuleInfo& gi, const float band_distortion[kMaxCodedBands],
                         float mag34[kGranuleLines]) {
    const int method = state.config.shaping_amplification;
    const bool pseudo_half = (state.substep_mode & kSubstepPseudoHalf) != 0;
    float largest = 0.0f;
    for (int b = 0; b < gi.band_count; ++b) largest = std::max(largest, band_distortion[b]);
    const float trigger = amplification_trigger(method, largest);
    const float factor = gi.scalefac_scale ? kAmplifyCoarse : kAmplifyFine;
    bool changed = false;
    int j = 0;
    for (int b = 0; b < gi.band_count; ++b) {
        const int width = gi.band_width[b];
        if (band_distortion[b] >= trigger) {
            changed = true;
            if (pseudo_half) {
                int32_t& half = state.quantizer.half_step_rounding[b];
                half = !half;
                // A band that just left pseudo-half rounding gets no amplification.
                if (!half && method == 2) return changed;
            }
            // One scalefactor step up, with the band's lines scaled by the same factor.
            ++gi.scalefac[b];
            scale_lines(state, gi, mag34, j, width, factor);
            // Method 2 amplifies a single band per call.
            if (method == 2) return changed;
        }
        j += width;
    }
    return changed;
}

bool all_bands_amplified(const GranuleInfo& gi) {
    for (int b = 0; b < gi.band_count; ++b) {
        // Long bands have band_window 3, so they read subblock_gain[3].
        if (gi.scalefac[b] + gi.subblock_gain[gi.band_window[b]] == 0) return false;
    }
    return true;
}

void raise_scalefac_scale(const EncoderState& state, GranuleInfo& gi, float mag34[kGranuleLines]) {
    int j = 0;
    for (int b = 0; b < gi.band_count; ++b) {
        const int width = gi.band_width[b];
        // Folds the preemphasis table into the scalefactor so that preflag can be cleared.
        int v = gi.scalefac[b] + ((gi.preflag && b < kLongBands) ? kPretab[b] : 0);
        if (v & 1) {
            ++v;
            // An odd value is rounded up and the lines get the missing fine step. For example, 5
            // fine steps (2^1.875) become 3 coarse steps (2^2.25), with 2^0.375 going onto the
            // lines.
            scale_lines(state, gi, mag34, j, width, kAmplifyFine);
        }
        gi.scalefac[b] = v / 2;
        j += width;
    }
    gi.preflag = 0;
    gi.scalefac_scale = 1;
}

bool raise_subblock_gains(const EncoderState& state, GranuleInfo& gi, float mag34[kGranuleLines]) {
    for (int w = 0; w < kShortWindows; ++w) {
        int m1 = 0;
        int m2 = 0;
        for (int b = w; b < gi.band_split; b += 3) m1 = std::max(m1, static_cast<int>(gi.scalefac[b]));
        for (int b = gi.band_split + w; b < gi.band_count; b += 3) {
            m2 = std::max(m2, static_cast<int>(gi.scalefac[b]));
        }
        // A window whose lower-band scalefactors stay below 16 and upper ones below 8 needs no
        // subblock gain.
        if (m1 < 16 && m2 < 8) continue;
        if (gi.subblock_gain[w] >= kMaxSubblockGain) return false;
        ++gi.subblock_gain[w];
        const int unit = 4 >> gi.scalefac_scale;  // scalefactor units in one subblock gain step
        int j = 0;
        int b = w;
        for (; b < gi.band_count; b += 3) {
            const int width = gi.band_width[b];
            // One subblock gain step equals 4 scalefactor units at scalefac_scale 0, or 2 at
            // scalefac_scale 1.
            const int v = gi.scalefac[b] - unit;
            if (v >= 0) {
                gi.scalefac[b] = v;
            } else {
                gi.scalefac[b] = 0;
                // A scalefactor too small to give up a whole step is zeroed, and the shortfall
                // moves onto the lines in global gain steps. For example, scalefac 1 at scale 0
                // gives v -3, which is -6 steps.
                const int gain_steps = v * (1 << (gi.scalefac_scale + 1));
                scale_lines(state, gi, mag34, j + w * width, width, inv_step_table[kUnitGain + gain_steps]);
            }
            j += 3 * width;
        }
        // The band above the last scalefactor band has no scalefactor to take
        // the step back, so its lines carry it.
        if (b < kMaxCodedBands) {
            const int width = gi.band_width[b];
            scale_lines(state, gi, mag34, j + w * width, width, inv_step_table[kUnitGain - kSubblockGainSteps]);
        }
    }
    // True while some band still has no amplification at all.
    return !all_bands_amplified(gi);
}

}  // namespace vorn
