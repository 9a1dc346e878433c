#include "quantize/vbr_frame_common.h"

#include <cmath>

namespace vorn {

void vbr_mid_side_transform(Layer3SideInfo& side_info, int gr) {
    constexpr float kInvSqrt2 = 0.70710677f;
    float* l = side_info.granule[gr][0].xr;
    float* r = side_info.granule[gr][1].xr;
    for (int i = 0; i < kGranuleLines; ++i) {
        const float m = (l[i] + r[i]) * kInvSqrt2;
        const float s = (l[i] - r[i]) * kInvSqrt2;
        l[i] = m;
        r[i] = s;
    }
}

float vbr_mask_lowering(double db) { return static_cast<float>(std::pow(10.0, 0.1 * db)); }

int vbr_lowest_fitting_index(const int frame_bits[16], int start, int max_index, int bits) {
    int index = start;
    while (index < max_index && frame_bits[index] < bits) ++index;
    return index;
}

}  // namespace vorn
