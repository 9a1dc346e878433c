// The mid/side transform, shared by the psychoacoustic model (on spectra)
// and every rate-control loop (on a granule's lines), so that all of them
// form mid and side alike.
#pragma once

#include "quantize/granule_info.h"

namespace vorn {

// sqrt(1/2) as a float: mid and side keep the energy of left and right.
constexpr float kSqrtHalf = 0.70710677f;

// Replaces left[i] by mid = (l + r) * kSqrtHalf and right[i] by
// side = (l - r) * kSqrtHalf for i < n, in single precision.
void to_mid_side(float* left, float* right, int n);

// The same on the granules' lines: left.xr becomes mid, right.xr side.
void to_mid_side(GranuleInfo& left, GranuleInfo& right);

}  // namespace vorn
