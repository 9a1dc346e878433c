#include "quantize/vbr_out_of_bits.h"

#include <algorithm>

#include "quantize/vbr_allocation.h"

namespace vorn {
namespace {

// Largest shift of the third bisection: far enough to push every step to
// the coarsest one.
constexpr int kLargestShift = 512;

// Runs a bisection over [lo, hi] for the smallest parameter whose candidate
// fits (fits() true moves down); builds candidates with make(). Returns the
// smallest fitting parameter, or -1; the granule holds the last evaluated
// candidate, which `last` names.
template <typename Make, typename Fits>
int bisect(VbrGranuleContext& ctx, int lo, int hi, int steps[kMaxCodedBands], Make make, Fits fits, int& last) {
    int best = -1;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        make(mid, steps);
        const int bits = vbr_evaluate_steps(ctx, steps);
        last = mid;
        if (fits(bits)) {
            best = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return best;
}

}  // namespace

void vbr_fit_to_ceiling(VbrGranuleContext& ctx, int ceiling) {
    GranuleInfo& gi = *ctx.gi;
    const int gain = gi.global_gain;
    int* wanted = ctx.band_step;
    const int* lowest = ctx.min_step;
    for (int j = 0; j < kMaxCodedBands; ++j) wanted[j] = std::min(wanted[j], gain);

    int steps[kMaxCodedBands];
    int last = -1;
    auto within = [&](int bits) { return bits <= ceiling; };
    auto rebuild = [&](auto make, int param) {
        if (param == last) return;
        make(param, steps);
        vbr_evaluate_steps(ctx, steps);
    };

    // 1. Flatten: move every step k/spread of the way up to the global gain.
    int spread = 0;
    for (int j = 0; j < kMaxCodedBands; ++j) spread = std::max(spread, kLargestStep - wanted[j]);
    auto flatten = [&](int k, int* c) {
        for (int j = 0; j < kMaxCodedBands; ++j) {
            int s = spread < 1 ? wanted[j] : wanted[j] + k * (gain - wanted[j]) / spread;
            c[j] = s < lowest[j] ? lowest[j] : std::min(s, kLargestStep);
        }
    };
    const int k = bisect(ctx, 0, spread, steps, flatten, within, last);
    if (k >= 0) {
        rebuild(flatten, k);
        return;
    }

    // 2. One common step for every band.
    auto common = [&](int s, int* c) {
        for (int j = 0; j < kMaxCodedBands; ++j) c[j] = std::min(std::max(lowest[j], s), kLargestStep);
    };
    const int s = bisect(ctx, gain, kLargestStep, steps, common, within, last);
    if (s >= 0) {
        rebuild(common, s);
        return;
    }

    // 3. Shift every wanted step up by the same amount. A shift that fits
    // nothing still ends with the first shift tried.
    if (gain > kLargestShift) return;
    auto shifted = [&](int shift, int* c) {
        for (int j = 0; j < kMaxCodedBands; ++j) {
            c[j] = std::clamp(wanted[j] + (shift - gain), lowest[j], kLargestStep);
        }
    };
    int lo = gain, hi = kLargestShift, result = -1;
    while (hi >= lo) {
        const int mid = (lo + hi) >> 1;
        shifted(mid, steps);
        const int bits = vbr_evaluate_steps(ctx, steps);
        last = mid;
        if (gi.part2_3_length == 0 || bits < ceiling) {
            result = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
            if (result < 0) result = mid;
        }
    }
    rebuild(shifted, result);
}

}  // namespace vorn
