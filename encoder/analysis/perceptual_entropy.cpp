/*
 * Estimates the perceptual entropy of a granule as a base value plus, for each band whose energy
 * exceeds its threshold times mask_lowering, the band's weight times log10 of that ratio. The long
 * form uses 21 bands, and the short form 12 bands in each of the three windows, each form with its
 * own weights and base.
 */
#include "analysis/perceptual_entropy.h"

#include "analysis/fast_log.h"

namespace vorn {

namespace {

constexpr float kLongBase = 281.0575f;
constexpr float kShortBase = 309.07f;
constexpr int kLongPeBands = 21;
constexpr int kShortPeBands = 12;
constexpr float kWeightLong[kLongPeBands] = {6.8f,  5.8f,  5.8f,  6.4f,  6.5f,  9.9f,  12.1f,
                                             14.4f, 15.0f, 18.9f, 21.6f, 26.9f, 34.2f, 40.2f,
                                             46.8f, 56.5f, 60.7f, 73.9f, 85.7f, 93.4f, 126.1f};
constexpr float kWeightShort[kShortPeBands] = {11.8f, 13.6f, 17.2f, 32.0f, 46.5f, 51.3f,
                                               57.5f, 67.1f, 71.5f, 84.6f, 97.6f, 130.0f};
constexpr float kSaturationRatio = 1e10f;
constexpr double kSaturatedLog = 23.02585093;  // ln(1e10)
constexpr double kLog10Of2 = 0.30102999566398114;

// Adds the band's share to pe: accumulated in double, kept in single.
float add_band(float pe, float weight, float threshold, float energy, float mask_lowering) {
    // A zero, negative or NaN threshold adds nothing, and so does an energy at or below the
    // lowered threshold.
    if (!(threshold > 0.0f)) return pe;
    const float x = threshold * mask_lowering;
    if (!(energy > x)) return pe;
    double term;
    if (energy > x * kSaturationRatio) {
        term = weight * kSaturatedLog;
    } else {
        // log10(2) * log2(r) gives log10(r). For example, an energy 1000 times x yields about 3,
        // so a band of weight 6.8 adds about 20.4.
        term = weight * kLog10Of2 * static_cast<double>(fast_log2(energy / x));
    }
    // Each band's term is added in double and then rounded back to float, so the result depends on
    // the order of the bands.
    return static_cast<float>(static_cast<double>(pe) + term);
}

}  // namespace

float perceptual_entropy_long(const MaskingRatio& ratio, float mask_lowering) {
    float pe = kLongBase;
    for (int sfb = 0; sfb < kLongPeBands; ++sfb) {
        pe = add_band(pe, kWeightLong[sfb], ratio.thm.l[sfb], ratio.en.l[sfb], mask_lowering);
    }
    return pe;
}

float perceptual_entropy_short(const MaskingRatio& ratio, float mask_lowering) {
    float pe = kShortBase;
    for (int sfb = 0; sfb < kShortPeBands; ++sfb) {
        for (int w = 0; w < kShortWindows; ++w) {
            pe = add_band(pe, kWeightShort[sfb], ratio.thm.s[sfb][w], ratio.en.s[sfb][w], mask_lowering);
        }
    }
    return pe;
}

}  // namespace vorn
