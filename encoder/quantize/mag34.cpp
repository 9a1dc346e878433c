#include "quantize/mag34.h"

#include <cmath>

namespace vorn {

float mag34_core_plain(const float* xr, float* mag34, int count, float& peak) {
    float sum = 0.0f;
    float largest = 0.0f;
    for (int i = 0; i < count; ++i) {
        const double a = std::fabs(static_cast<double>(xr[i]));
        sum += static_cast<float>(a);
        const float v = static_cast<float>(std::sqrt(a * std::sqrt(a)));
        mag34[i] = v;
        if (v > largest) largest = v;
    }
    peak = largest;
    return sum;
}

Mag34CoreFn select_mag34_core(int32_t vector_set_id) {
    // Only the plain kernel exists in this build; every set uses it.
    (void)vector_set_id;
    return mag34_core_plain;
}

}  // namespace vorn
