// Quantizer step arithmetic of the VBR band-step search, read from the
// process-wide quantizer tables: step sizes by step index, reconstruction
// levels, and the full two-stage rounding quantizer of one line with a
// saturation guard.
#pragma once

#include <algorithm>
#include <cstdint>

#include "quantize/quantizer_tables.h"

namespace vorn::vbr {

// Lines are clamped here before rounding so that a step finer than the
// band's lowest usable step saturates at the largest level instead of
// reading past the tables; 8207 is above every Huffman table's reach, so a
// saturated band is counted as too many bits.
constexpr float kSaturatedLine = static_cast<float>(kQuantTableSize - 1);
constexpr float kLargestCodable = static_cast<float>(kMaxQuantValue);

// Inverse quantizer step of step index s (0..256).
inline float inv_step(int s) { return inv_step_table[std::clamp(s, 0, kInvStepEntries - 1)]; }

// Quantizer step of step index s.
inline float step_size(int s) { return step_of_index(s); }

// q^(4/3) for q = 0..8207.
inline float pow43(int32_t q) { return pow_4_3_table[q]; }

// Full quantizer: rounds x (= mag34 * inverse step) to the level whose
// reconstruction in the 4/3-power domain is nearest.
inline int32_t quantize_line(float x) {
    constexpr double kRoundingBias = 8388608.0;  // 2^23: float rounding lands on integers
    x = std::min(x, kSaturatedLine);
    const double d = static_cast<double>(x) + kRoundingBias;
    const int n = static_cast<int>(static_cast<float>(d) - static_cast<float>(kRoundingBias));
    const float r = static_cast<float>(d + static_cast<double>(rounding_adjust_table[n]));
    return static_cast<int32_t>(r - static_cast<float>(kRoundingBias));
}

}  // namespace vorn::vbr
