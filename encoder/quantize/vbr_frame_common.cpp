/*
 * Converts one granule to mid/side and scans for the lowest bitrate index whose frame holds a bit
 * count.
 */
#include "quantize/vbr_frame_common.h"

#include "quantize/mid_side.h"

namespace vorn {

void vbr_mid_side_transform(Layer3SideInfo& side_info, int gr) {
    to_mid_side(side_info.granule[gr][0], side_info.granule[gr][1]);
}

int vbr_lowest_fitting_index(const int frame_bits[16], int start, int max_index, int bits) {
    // Stops at max_index without checking it, so a frame that fits no index still gets max_index.
    int index = start;
    while (index < max_index && frame_bits[index] < bits) ++index;
    return index;
}

}  // namespace vorn
