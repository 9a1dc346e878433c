// Process-wide tables of the non-uniform quantizer, filled once before the
// first encoder runs and only read afterwards.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vorn {

constexpr int kQuantTableSize = 8208;   // quantized magnitudes 0..8207
constexpr int kMaxQuantValue = 8206;    // largest magnitude the Huffman tables can code
// Lines are clamped here before rounding, so that a step finer than a band
// can take saturates at the largest level instead of reading past the
// tables; 8207 is above every Huffman table's reach, so such a band counts
// as too many bits.
constexpr float kSaturatedLevel = static_cast<float>(kQuantTableSize - 1);
constexpr int kInvStepEntries = 257;    // global gain 0..256
constexpr int kStepEntries = 374;
constexpr int kStepIndexOffset = 116;   // step index s reads step_table[s + 116]
constexpr int kUnitGain = 210;          // global gain of the unit quantizer step

// i^(4/3).
extern float pow_4_3_table[kQuantTableSize];
// Decision points of the levels: quantize_threshold[k] is the smallest x
// that quantizes to level k or above (k = 1..8207), by the rounding that
// defines the levels. Entry 8208 is +infinity, so a line saturated at 8207
// stays there.
extern float quantize_threshold[kQuantTableSize + 1];
// Inverse quantizer step of global gain i: 2^(-0.1875 (i - 210)).
extern float inv_step_table[kInvStepEntries];
// Quantizer step 2^(0.25 (i - 326)).
extern float step_table[kStepEntries];

// The level of x = |xr|^(3/4) times the inverse step (x >= 0): the integer
// whose reconstruction level is nearest in the 4/3-power domain, at most
// 8207. It is trunc(x) or the level above, once x reaches that level's
// decision point.
inline int32_t quantize_line(float x) {
    x = std::min(x, kSaturatedLevel);
    const int32_t t = static_cast<int32_t>(x);
    return t + (x >= quantize_threshold[t + 1] ? 1 : 0);
}

// The rounding that defines the levels: x is rounded to an integer n, then
// x plus the shift of level n from n - 0.5 to its decision point is rounded
// again. The thresholds are found from it once; quantize_line gives the same
// level for every x in 0..8207.
int32_t quantize_line_by_rounding(float x);

// Fills the tables; safe to call more than once (every call writes the same values).
void build_quantizer_tables();

// Quantizer step of a band step index, clamped to the table.
inline float step_of_index(int s) {
    int i = s + kStepIndexOffset;
    if (i < 0) i = 0;
    if (i >= kStepEntries) i = kStepEntries - 1;
    return step_table[i];
}

}  // namespace vorn
