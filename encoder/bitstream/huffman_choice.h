// Internals of the Huffman counting shared by the table choice (plain and
// vector variants), the counting of a granule and the region split search.
#pragma once

#include <cstdint>

#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"
#include "config/encoder_state.h"

namespace vorn {

constexpr int kHuffmanImpossibleBits = 100000;
constexpr int kHuffmanEscapeValue = 15;   // values of 15 and more take linbits in tables 16..31
constexpr int kHuffmanMaxCodable = 8206;  // 15 + 2^13 - 1: the reach of 13 linbits
constexpr int kHuffmanPackShift = 16;     // packed pairs: first table high, second low
constexpr int kHuffmanTripleShift = 21;   // packed triples: 21 bits per table hold 288 pairs of any length

// Lengths derived from the standard's code tables. Every length is the full
// cost of a coded pair or quadruple: code word plus one sign bit per non-zero
// value (signs cost the same in every table, so they never change a choice,
// but the count must match what the writer emits). 32-bit entries so that
// vector code can gather them.
struct HuffmanDerivedTables {
    int32_t pair_len[16][256];  // tables 1..15 at x * xlen + y; 14 is table 16 with one linbit
    uint32_t count1_ab[16];     // count1 tables A (high) and B (low) packed, at 8v + 4w + 2x + y
    uint32_t pair_2_3[9];       // tables 2 and 3 packed
    uint32_t pair_5_6[16];      // tables 5 and 6 packed
    uint32_t pair_16_24[256];   // tables 16 and 24 packed, 15 standing for 15 or more
    // Tables t, t + 1 and t + 2 packed (t high) for t = 7, 10 and 13, the
    // candidates of a region whose largest value is 4..15, at x * xlen(t) + y.
    uint64_t triple[3][256];
    // Tables 16 and 24 and the number of values of 15 (escapes) packed as a
    // triple, 15 standing for 15 or more: the scalar escape sums.
    uint64_t escape_16_24[256];
};

// Sums of the three tables packed in a triple.
struct TripleSums {
    int first, second, third;
};

inline TripleSums unpack_triple(uint64_t sum) {
    constexpr uint64_t kField = (uint64_t{1} << kHuffmanTripleShift) - 1;
    return {static_cast<int>(sum >> (2 * kHuffmanTripleShift)), static_cast<int>((sum >> kHuffmanTripleShift) & kField),
            static_cast<int>(sum & kField)};
}

// Row of kHuffmanDerived.triple for first candidate t (7, 10 or 13).
inline int triple_row(int t) { return (t - 7) / 3; }
extern const HuffmanDerivedTables kHuffmanDerived;

// Scalar forms of the region sums (also the short-region path of the vector variants).
int huffman_largest_plain(const int32_t* first, const int32_t* end);
int huffman_sum_plain(int table, const int32_t* first, const int32_t* end);
uint32_t huffman_packed_plain(const uint32_t* lengths, int dim, const int32_t* first, const int32_t* end);
uint32_t huffman_escape_plain(const int32_t* first, const int32_t* end, int& escapes);
uint64_t huffman_triple_plain(int t, const int32_t* first, const int32_t* end);

// Vector variants of choose_region_table: the same table and count.
int choose_region_table_sse2(const int32_t* first, const int32_t* end, int& bits);
int choose_region_table_avx2(const int32_t* first, const int32_t* end, int& bits);

// The table choice routine installed in the state (plain when none is).
inline ChooseRegionTableFn region_table_routine(const EncoderState& state) {
    return state.quantizer.choose_region_table ? state.quantizer.choose_region_table : choose_region_table;
}

// Counts the count1 quadruples of ix[end_line - 4k ...] downward while they
// are 0 or 1 and above `stop`; returns where the walk stopped and the bits
// (sign bits included) of tables A and B.
int count_quadruples(const int32_t* ix, int end_line, int stop, int& bits_a, int& bits_b);

// The table choice, written once over how the sums are formed. Sums
// provides largest(), table(t), packed(lengths, dim), triple(t) and
// escape(escapes) over the pairs in [first, end).
template <typename Sums>
int choose_region_table_with(const int32_t* first, const int32_t* end, int& bits) {
    // First candidate for a region whose largest value is 1..15.
    static constexpr int kFirstTable[16] = {0, 1, 2, 5, 7, 7, 10, 10, 13, 13, 13, 13, 13, 13, 13, 13};
    const int m = Sums::largest(first, end);
    if (m == 0) return 0;
    if (m == 1) {
        bits += Sums::table(1, first, end);
        return 1;
    }
    if (m <= 3) {
        // Tables t and t + 1 counted together; t + 1 only when strictly cheaper.
        const int t = kFirstTable[m];
        const uint32_t sum = m == 2 ? Sums::packed(kHuffmanDerived.pair_2_3, 3, first, end)
                                    : Sums::packed(kHuffmanDerived.pair_5_6, 4, first, end);
        const int cost_t = static_cast<int>(sum >> kHuffmanPackShift);
        const int cost_next = static_cast<int>(sum & 0xFFFF);
        bits += cost_next < cost_t ? cost_next : cost_t;
        return cost_next < cost_t ? t + 1 : t;
    }
    if (m <= kHuffmanEscapeValue) {
        const int t = kFirstTable[m];
        const TripleSums sums = Sums::triple(t, first, end);
        const int s0 = sums.first;
        const int s1 = sums.second;
        const int s2 = sums.third;
        if (s2 < (s0 < s1 ? s0 : s1)) {
            bits += s2;
            return t + 2;
        }
        bits += s1 < s0 ? s1 : s0;
        return s1 < s0 ? t + 1 : t;
    }
    if (m > kHuffmanMaxCodable) {
        bits = kHuffmanImpossibleBits;
        return -1;
    }
    // Escape tables: the first of 24..31 and of 16..23 whose linbits reach m - 15.
    const int escape = m - kHuffmanEscapeValue;
    int j = 16;
    while (kHuffmanTables[j].linmax < escape) ++j;
    int i = 24;
    while (kHuffmanTables[i].linmax < escape) ++i;
    int escapes = 0;
    const uint32_t sum = Sums::escape(first, end, escapes);
    const int cost_j = static_cast<int>(sum >> kHuffmanPackShift) + escapes * kHuffmanTables[j].linbits;
    const int cost_i = static_cast<int>(sum & 0xFFFF) + escapes * kHuffmanTables[i].linbits;
    bits += cost_i < cost_j ? cost_i : cost_j;
    return cost_i < cost_j ? i : j;
}

}  // namespace vorn
