/*
 * Adjusts mid and side thresholds partition by partition. It lets each borrow from the other's
 * energy when left and right are balanced, optionally scales them against the smaller left/right
 * threshold, then caps each at its own energy.
 */
#include "analysis/stereo_masking.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr float kMidSideBalance = 1.58f;  // left/right thresholds this close allow demasking

}  // namespace

void mid_side_adjust(const PartitionLayout& layout, const float* ath_partition, float ath_factor, float ms_fix,
                     PartitionValues& v) {
    for (int b = 0; b < layout.partition_count; ++b) {
        const float t0 = v.thr[0][b];
        const float t1 = v.thr[1][b];
        float mid = v.thr[2][b];
        float side = v.thr[3][b];
        // Balanced means within a factor of 1.58 both ways. t0 = 1, t1 = 1.5 passes; t1 = 2 fails.
        if (t0 <= kMidSideBalance * t1 && t1 <= kMidSideBalance * t0) {
            // The max means borrowing can only raise the threshold.
            mid = std::max(v.thr[2][b], std::min(v.thr[3][b], layout.ms_mld[b] * v.eb[3][b]));
            side = std::max(v.thr[3][b], std::min(v.thr[2][b], layout.ms_mld[b] * v.eb[2][b]));
        }
        if (ms_fix > 0.0f) {
            const float ath = ath_partition[b] * ath_factor;
            const float lr = std::min(std::max(t0, ath), std::max(t1, ath));
            float tm = std::max(mid, ath);
            float ts = std::max(side, ath);
            const float budget = lr * 2.0f * ms_fix;
            // Example: lr = 1, ms_fix 3.5 gives a budget of 7. tm = 5, ts = 4 are then scaled by
            // 7/9.
            if (tm + ts > 0.0f && budget < tm + ts) {
                const float scale = budget / (tm + ts);
                tm *= scale;
                ts *= scale;
            }
            // Taking the min keeps only reductions, so the ATH floor above never raises the
            // result.
            mid = std::min(tm, mid);
            side = std::min(ts, side);
        }
        // The cap holds even when the branches above did nothing.
        v.thr[2][b] = std::min(mid, v.eb[2][b]);
        v.thr[3][b] = std::min(side, v.eb[3][b]);
    }
}

}  // namespace vorn
