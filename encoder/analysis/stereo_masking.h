// Mid/side thresholds: where left and right mask each other alike, the mid
// and side thresholds may borrow from each other's energy; and they are held
// near the smaller left/right threshold, since mid/side noise reaches both
// output channels.
#pragma once

#include "analysis/psy_state.h"

namespace vorn {

// Energy and threshold per partition of every analysis channel (0 left,
// 1 right, 2 mid, 3 side).
struct PartitionValues {
    float eb[kMaxAnalysisChannels][kMaxPartitions];
    float thr[kMaxAnalysisChannels][kMaxPartitions];
};

// Adjusts thr[2] and thr[3] over the layout's partitions. ath_partition is
// the layout's ATH per partition, scaled by ath_factor; ms_fix above 0 limits
// mid + side to 2 * ms_fix times the smaller left/right threshold.
void mid_side_adjust(const PartitionLayout& layout, const float* ath_partition, float ath_factor, float ms_fix,
                     PartitionValues& v);

}  // namespace vorn
