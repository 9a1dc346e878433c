#include "quantize/quantizer_tables.h"

#include <cmath>
#include <mutex>

namespace vorn {

float pow_4_3_table[kQuantTableSize];
float rounding_adjust_table[kQuantTableSize];
float inv_step_table[kInvStepEntries];
float step_table[kStepEntries];

namespace {

void fill_tables() {
    for (int i = 0; i < kQuantTableSize; ++i) {
        pow_4_3_table[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    }
    rounding_adjust_table[0] = 0.0f;
    for (int i = 1; i < kQuantTableSize; ++i) {
        const double midpoint = 0.5 * (static_cast<double>(pow_4_3_table[i - 1]) + pow_4_3_table[i]);
        rounding_adjust_table[i] = static_cast<float>((i - 0.5) - std::pow(midpoint, 0.75));
    }
    for (int i = 0; i < kInvStepEntries; ++i) {
        inv_step_table[i] = static_cast<float>(std::pow(2.0, -0.1875 * (i - kUnitGain)));
    }
    for (int i = 0; i < kStepEntries; ++i) {
        step_table[i] = static_cast<float>(std::pow(2.0, 0.25 * (i - 326)));
    }
}

}  // namespace

void build_quantizer_tables() {
    static std::once_flag once;
    std::call_once(once, fill_tables);
}

}  // namespace vorn
