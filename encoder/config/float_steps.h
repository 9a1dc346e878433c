// The point where a step function of a float steps: used to turn a rounding
// or a table logarithm into a few comparisons with values found once.
#pragma once

#include <bit>
#include <cstdint>

namespace vorn {

// Smallest float in [lo, hi) (both >= 0) at which `reached` holds, for a
// predicate that is false below some point and true from it on; hi when it
// holds nowhere below hi. Bisection over the bit patterns, which order
// non-negative floats like their values.
template <typename Predicate>
float first_float_where(float lo, float hi, Predicate reached) {
    uint32_t below = std::bit_cast<uint32_t>(lo);
    uint32_t above = std::bit_cast<uint32_t>(hi);
    while (below < above) {
        const uint32_t mid = below + (above - below) / 2;
        if (reached(std::bit_cast<float>(mid))) {
            above = mid;
        } else {
            below = mid + 1;
        }
    }
    return std::bit_cast<float>(below);
}

}  // namespace vorn
