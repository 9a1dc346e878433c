// Process-wide tables of the non-uniform quantizer, filled once before the
// first encoder runs and only read afterwards.
#pragma once

namespace vorn {

constexpr int kQuantTableSize = 8208;   // quantized magnitudes 0..8207
constexpr int kMaxQuantValue = 8206;    // largest magnitude the Huffman tables can code
constexpr int kInvStepEntries = 257;    // global gain 0..256
constexpr int kStepEntries = 374;
constexpr int kStepIndexOffset = 116;   // step index s reads step_table[s + 116]
constexpr int kUnitGain = 210;          // global gain of the unit quantizer step

// i^(4/3).
extern float pow_4_3_table[kQuantTableSize];
// Shift from the plain rounding point i - 0.5 to the midpoint of the
// reconstruction levels i - 1 and i, in the |x|^(3/4) domain.
extern float rounding_adjust_table[kQuantTableSize];
// Inverse quantizer step of global gain i: 2^(-0.1875 (i - 210)).
extern float inv_step_table[kInvStepEntries];
// Quantizer step 2^(0.25 (i - 326)).
extern float step_table[kStepEntries];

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
