// Quantizer step arithmetic of the VBR band-step search, read from the
// process-wide quantizer tables: step sizes and inverse steps by step index
// and reconstruction levels.
#pragma once

#include <algorithm>
#include <cstdint>

#include "quantize/quantizer_tables.h"

namespace vorn::vbr {

constexpr float kLargestCodable = static_cast<float>(kMaxQuantValue);

// Inverse quantizer step of step index s (0..256).
inline float inv_step(int s) { return inv_step_table[std::clamp(s, 0, kInvStepEntries - 1)]; }

// Quantizer step of step index s.
inline float step_size(int s) { return step_of_index(s); }

// q^(4/3) for q = 0..8207.
inline float pow43(int32_t q) { return pow_4_3_table[q]; }

}  // namespace vorn::vbr
