// The |x|^(3/4) kernel of the quantizer, in its plain form and the choice of
// variant for a vector routine set.
#pragma once

#include <cstdint>

#include "quantize/quantizer_state.h"

namespace vorn {

// Plain kernel: square roots in double precision, stored as float.
float mag34_core_plain(const float* xr, float* mag34, int count, float& peak);

// SSE kernel: four lines at a time in single precision; magnitudes below
// 2^-80 give 0 (they still count in the sum, which is kept per lane).
float mag34_core_sse(const float* xr, float* mag34, int count, float& peak);

// The kernel to install for a chosen vector set id: plain for none, SSE for
// every wider set.
Mag34CoreFn select_mag34_core(int32_t vector_set_id);

}  // namespace vorn
