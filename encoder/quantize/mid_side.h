// The mid/side transform of a granule's spectral lines, shared by every
// rate-control loop so that all of them code the same mid and side lines.
#pragma once

#include "quantize/granule_info.h"

namespace vorn {

// 1/sqrt(2) as a float: mid and side keep the energy of left and right.
constexpr float kMidSideScale = 0.70710677f;

// Replaces left.xr by mid = (l + r) * kMidSideScale and right.xr by
// side = (l - r) * kMidSideScale, line by line in single precision.
void to_mid_side(GranuleInfo& left, GranuleInfo& right);

}  // namespace vorn
