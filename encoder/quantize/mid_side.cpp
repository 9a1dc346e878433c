#include "quantize/mid_side.h"

namespace vorn {

void to_mid_side(GranuleInfo& left, GranuleInfo& right) {
    for (int i = 0; i < kGranuleLines; ++i) {
        const float l = left.xr[i];
        const float r = right.xr[i];
        left.xr[i] = (l + r) * kMidSideScale;
        right.xr[i] = (l - r) * kMidSideScale;
    }
}

}  // namespace vorn
