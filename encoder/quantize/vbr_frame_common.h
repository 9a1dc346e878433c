// Small steps shared by the two VBR frame loops.
#pragma once

#include "quantize/granule_info.h"

namespace vorn {

// Replaces the two channels' lines of granule gr by mid = (l + r)/sqrt(2)
// and side = (l - r)/sqrt(2).
void vbr_mid_side_transform(Layer3SideInfo& side_info, int gr);

// Lowest bitrate index from `start` (at most `max_index`) whose frame holds
// `bits` according to frame_bits[].
int vbr_lowest_fitting_index(const int frame_bits[16], int start, int max_index, int bits);

}  // namespace vorn
