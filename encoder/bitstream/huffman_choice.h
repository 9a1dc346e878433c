// Internal helpers of the Huffman counting shared by the counting, the
// region split search and the vector variants of the table choice.
#pragma once

#include <cstdint>

#include "bitstream/huffman.h"
#include "config/encoder_state.h"

namespace vorn {

constexpr int kHuffmanImpossibleBits = 100000;

// Coded length of (x, y), sign bits included, in big-values table t (1..15,
// or 14 for the counting-only candidate that stands for table 16 with one
// linbit).
int huffman_pair_length(int table, int x, int y);

// The table choice routine installed in the state (plain when none is).
inline ChooseRegionTableFn region_table_routine(const EncoderState& state) {
    return state.quantizer.choose_region_table ? state.quantizer.choose_region_table : choose_region_table;
}

// Counts the count1 quadruples of ix[end_line - 4k ...] downward while they
// are 0 or 1 and above `stop`; returns where the walk stopped and the bits
// (sign bits included) of tables A and B.
int count_quadruples(const int32_t* ix, int end_line, int stop, int& bits_a, int& bits_b);

}  // namespace vorn
