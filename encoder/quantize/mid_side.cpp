/*
 * Forms mid and side in place from left and right lines, either on raw arrays or on two granules'
 * full lines.
 */
#include "quantize/mid_side.h"

namespace vorn {

void to_mid_side(float* left, float* right, int n) {
    for (int i = 0; i < n; ++i) {
        const float l = left[i];
        const float r = right[i];
        left[i] = (l + r) * kSqrtHalf;
        right[i] = (l - r) * kSqrtHalf;
    }
}

void to_mid_side(GranuleInfo& left, GranuleInfo& right) { to_mid_side(left.xr, right.xr, kGranuleLines); }

}  // namespace vorn
