// The comparison modes that decide whether a noise-shaping try is better
// than the best so far.
#include <cmath>

#include "analysis/fast_log.h"
#include "quantize/outer_loop_steps.h"
#include "quantize/quantizer.h"

namespace vorn {
namespace {

constexpr double kLog10Of2 = 0.30102999566398114;

// Sum over the bands of log10(0.632 d^3 + 0.368): a smooth measure of how far
// the distortions lie above their allowed levels.
float distortion_curve_sum(const float* d, int bands) {
    double s = 1e-37;
    for (int b = 0; b < bands; ++b) {
        const float v = 0.632f * d[b] * d[b] * d[b] + 0.368f;
        s += static_cast<double>(fast_log2(v)) * kLog10Of2;
    }
    const float r = static_cast<float>(s);
    // The sum is floored at 1e-20: a band exactly at its allowed level (d = 1) gives v = 1 and
    // adds 0, while d = 0 adds about -0.43, so mostly quiet bands can give a negative sum.
    return r > 1e-20f ? r : 1e-20f;
}

// With no band of the current try over (c.max <= 0), it wins if the best had a band well over
// (b.max > 0.2), or if its max is close (within 0.2) and its total is lower; otherwise the best
// must be near zero and lose on total plus over_sum, weighted once and then twice.
bool mode4_better(const NoiseSummary& c, const NoiseSummary& b) {
    if (c.max <= 0.0f) {
        if (b.max > 0.2f) return true;
        if (b.max < 0.0f && b.max > c.max - 0.2f && c.total < b.total) return true;
        if (b.max > 0.0f && b.max > c.max - 0.2f && c.total < b.total + b.over_sum) return true;
        return false;
    }
    if (b.max > -0.05f && b.max > c.max - 0.1f && c.total + c.over_sum < b.total + b.over_sum) return true;
    return b.max > -0.1f && b.max > c.max - 0.15f && c.total + 2.0f * c.over_sum < b.total + 2.0f * b.over_sum;
}

}  // namespace

// c is not const because mode 8 writes its curve sum into c.max.
bool noise_is_better(int mode, NoiseSummary& c, int c_bits, const NoiseSummary& b, int b_bits,
                     const float band_distortion[kMaxCodedBands], int band_count_psy) {
    bool better = false;
    switch (mode) {
        case 0:
            // Lexicographic: fewer bands over first, then smaller over_sum, then smaller total.
            better = c.bands_over < b.bands_over ||
                     (c.bands_over == b.bands_over &&
                      (c.over_sum < b.over_sum || (eq(c.over_sum, b.over_sum) && c.total < b.total)));
            break;
        case 1: better = c.max < b.max; break;
        case 2: better = c.total < b.total; break;
        case 3: better = c.total < b.total && c.max < b.max; break;
        case 4: better = mode4_better(c, b); break;
        case 5: better = c.over_sum < b.over_sum || (eq(c.over_sum, b.over_sum) && c.total < b.total); break;
        case 6:
            better = c.over_sum < b.over_sum ||
                     (eq(c.over_sum, b.over_sum) && (c.max < b.max || (eq(c.max, b.max) && c.total <= b.total)));
            break;
        // Either measure alone suffices here, unlike mode 0's ordering.
        case 7: better = c.bands_over < b.bands_over || c.over_sum < b.over_sum; break;
        case 8:
            // Once the caller stores c as its best, max carries this curve sum for later
            // comparisons.
            c.max = distortion_curve_sum(band_distortion, band_count_psy);
            better = c.max < b.max;
            break;
        default:
            if (b.bands_over > 0) {
                return c.over_sq_sum < b.over_sq_sum || (c.over_sq_sum == b.over_sq_sum && c_bits < b_bits);
            }
            // Example: c.max -0.5 at 990 bits gives 985, and b.max -0.3 at 1000 bits gives 997, so
            // the try wins and also passes the bit check below.
            better = c.max < 0.0f &&
                     10.0f * c.max + static_cast<float>(c_bits) <= 10.0f * b.max + static_cast<float>(b_bits);
            break;
    }
    // Once nothing is over its allowed distortion, a try must also save bits.
    if (b.bands_over == 0) better = better && c_bits < b_bits;
    return better;
}

}  // namespace vorn
