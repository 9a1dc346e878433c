#include "quantize/quantizer_tables.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "config/float_steps.h"

namespace vorn {

float pow_4_3_table[kQuantTableSize];
float quantize_threshold[kQuantTableSize + 1];
float inv_step_table[kInvStepEntries];
float step_table[kStepEntries];

namespace {

// Shift from the plain rounding point i - 0.5 to the midpoint of the
// reconstruction levels i - 1 and i, in the |x|^(3/4) domain.
float rounding_adjust_table[kQuantTableSize];

constexpr double kRoundingBias = 8388608.0;  // 2^23: float rounding then lands on integers

void fill_tables() {
    for (int i = 0; i < kQuantTableSize; ++i) {
        pow_4_3_table[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    }
    rounding_adjust_table[0] = 0.0f;
    for (int i = 1; i < kQuantTableSize; ++i) {
        const double midpoint = 0.5 * (static_cast<double>(pow_4_3_table[i - 1]) + pow_4_3_table[i]);
        rounding_adjust_table[i] = static_cast<float>((i - 0.5) - std::pow(midpoint, 0.75));
    }
    quantize_threshold[0] = 0.0f;
    // The level never falls as x grows, and 8207 reaches every level.
    for (int i = 1; i < kQuantTableSize; ++i) {
        quantize_threshold[i] = first_float_where(0.0f, kSaturatedLevel,
                                                  [i](float x) { return quantize_line_by_rounding(x) >= i; });
    }
    quantize_threshold[kQuantTableSize] = std::numeric_limits<float>::infinity();
    for (int i = 0; i < kInvStepEntries; ++i) {
        inv_step_table[i] = static_cast<float>(std::pow(2.0, -0.1875 * (i - kUnitGain)));
    }
    for (int i = 0; i < kStepEntries; ++i) {
        step_table[i] = static_cast<float>(std::pow(2.0, 0.25 * (i - 326)));
    }
}

}  // namespace

int32_t quantize_line_by_rounding(float x) {
    const double d = static_cast<double>(x) + kRoundingBias;
    const int n = static_cast<int>(static_cast<float>(d) - static_cast<float>(kRoundingBias));
    const float r = static_cast<float>(d + static_cast<double>(rounding_adjust_table[n]));
    return static_cast<int32_t>(r - static_cast<float>(kRoundingBias));
}

void build_quantizer_tables() {
    static std::once_flag once;
    std::call_once(once, fill_tables);
}

}  // namespace vorn
