// Choice of the cheapest Huffman table for a region of quantized pairs and
// the coded lengths it is counted with. The first candidate follows from the
// region's largest value; its neighbours are counted in the same pass.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_choice.h"
#include "bitstream/huffman_tables.h"

namespace vorn {
namespace {

constexpr int kEscapeValue = 15;          // values of 15 and more take linbits in tables 16..31
constexpr int kMaxCodableValue = 8206;    // 15 + 2^13 - 1: the reach of 13 linbits
constexpr int kPackShift = 16;

// Tables derived from the standard's code lengths. Every length here is
// the full cost of a coded pair or quadruple: code word plus one sign bit per
// non-zero value (signs cost the same in every table, so they never change a
// choice, but the count must match what the writer emits).
struct DerivedTables {
    uint8_t pair_len[16][256];  // tables 1..15 at x * xlen + y; 14 is table 16 with one linbit
    uint8_t count1_len[2][16];
    uint32_t pair_2_3[9];
    uint32_t pair_5_6[16];
    uint32_t pair_16_24[256];
};

int sign_bits(int x, int y) { return (x != 0) + (y != 0); }

DerivedTables build_derived_tables() {
    DerivedTables d{};
    for (int t = 1; t < 16; ++t) {
        const HuffmanCodeTable& h = kHuffmanTables[t == 14 ? 16 : t];
        for (int x = 0; x < h.xlen; ++x) {
            for (int y = 0; y < h.xlen; ++y) {
                const int i = x * h.xlen + y;
                const int linbit = t == 14 ? (x == kEscapeValue) + (y == kEscapeValue) : 0;
                d.pair_len[t][i] = static_cast<uint8_t>(h.len[i] + sign_bits(x, y) + linbit);
            }
        }
    }
    const HuffmanCodeTable& t16 = kHuffmanTables[16];
    const HuffmanCodeTable& t24 = kHuffmanTables[24];
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            const int i = x * 16 + y;
            const uint32_t signs = static_cast<uint32_t>(sign_bits(x, y));
            d.pair_16_24[i] = ((t16.len[i] + signs) << kPackShift) + t24.len[i] + signs;
        }
    }
    for (int i = 0; i < 9; ++i) d.pair_2_3[i] = (uint32_t{d.pair_len[2][i]} << kPackShift) + d.pair_len[3][i];
    for (int i = 0; i < 16; ++i) d.pair_5_6[i] = (uint32_t{d.pair_len[5][i]} << kPackShift) + d.pair_len[6][i];
    for (int table = 0; table < 2; ++table) {
        for (int p = 0; p < 16; ++p) {
            const int signs = (p & 1) + ((p >> 1) & 1) + ((p >> 2) & 1) + ((p >> 3) & 1);
            d.count1_len[table][p] = static_cast<uint8_t>(kCount1Len[table][p] + signs);
        }
    }
    return d;
}

// The code tables are constant-initialised, so this may be built during
// dynamic initialisation.
const DerivedTables kDerived = build_derived_tables();

// First candidate table for a region whose largest value is 4..15.
constexpr int kFirstTableByLargest[16] = {0, 1, 2, 5, 7, 7, 10, 10, 13, 13, 13, 13, 13, 13, 13, 13};

int largest_value(const int32_t* first, const int32_t* end) {
    int m = 0;
    for (const int32_t* p = first; p < end; ++p) m = std::max(m, static_cast<int>(*p));
    return m;
}

int sum_lengths(int table, const int32_t* first, const int32_t* end) {
    int sum = 0;
    for (const int32_t* p = first; p < end; p += 2) sum += huffman_pair_length(table, p[0], p[1]);
    return sum;
}

int choose_small_pair_table(int m, const int32_t* first, const int32_t* end, int& bits) {
    const int t = m == 2 ? 2 : 5;
    const int dim = m == 2 ? 3 : 4;
    const uint32_t* packed = m == 2 ? kDerived.pair_2_3 : kDerived.pair_5_6;
    uint32_t sum = 0;
    for (const int32_t* p = first; p < end; p += 2) sum += packed[p[0] * dim + p[1]];
    const int cost_t = static_cast<int>(sum >> kPackShift);
    const int cost_next = static_cast<int>(sum & 0xFFFF);
    if (cost_next < cost_t) {
        bits += cost_next;
        return t + 1;
    }
    bits += cost_t;
    return t;
}

int choose_three_tables(int m, const int32_t* first, const int32_t* end, int& bits) {
    const int t = kFirstTableByLargest[m];
    const int s0 = sum_lengths(t, first, end);
    const int s1 = sum_lengths(t + 1, first, end);
    const int s2 = sum_lengths(t + 2, first, end);
    if (s2 < std::min(s0, s1)) {
        bits += s2;
        return t + 2;
    }
    if (s1 < s0) {
        bits += s1;
        return t + 1;
    }
    bits += s0;
    return t;
}

int first_table_reaching(int from, int escape) {
    for (int t = from; t < from + 8; ++t) {
        if (kHuffmanTables[t].linmax >= escape) return t;
    }
    return from + 7;
}

int choose_escape_table(int m, const int32_t* first, const int32_t* end, int& bits) {
    const int escape = m - kEscapeValue;
    const int i = first_table_reaching(24, escape);
    const int j = first_table_reaching(16, escape);
    uint32_t sum = 0;
    int escapes = 0;
    for (const int32_t* p = first; p < end; p += 2) {
        const int x = std::min(static_cast<int>(p[0]), kEscapeValue);
        const int y = std::min(static_cast<int>(p[1]), kEscapeValue);
        sum += kDerived.pair_16_24[x * 16 + y];
        escapes += (x == kEscapeValue) + (y == kEscapeValue);
    }
    const int cost_j = static_cast<int>(sum >> kPackShift) + escapes * kHuffmanTables[j].linbits;
    const int cost_i = static_cast<int>(sum & 0xFFFF) + escapes * kHuffmanTables[i].linbits;
    if (cost_i < cost_j) {
        bits += cost_i;
        return i;
    }
    bits += cost_j;
    return j;
}

}  // namespace

int huffman_pair_length(int table, int x, int y) {
    const int xlen = table == 14 ? 16 : kHuffmanTables[table].xlen;
    return kDerived.pair_len[table][x * xlen + y];
}

int count_quadruples(const int32_t* ix, int end_line, int stop, int& bits_a, int& bits_b) {
    int i = end_line;
    bits_a = 0;
    bits_b = 0;
    while (i > stop && i > 3) {
        const int32_t* q = ix + i - 4;
        if ((q[0] | q[1] | q[2] | q[3]) > 1) break;  // magnitudes are never negative
        const int p = 8 * q[0] + 4 * q[1] + 2 * q[2] + q[3];
        bits_a += kDerived.count1_len[0][p];
        bits_b += kDerived.count1_len[1][p];
        i -= 4;
    }
    return i;
}

int choose_region_table(const int32_t* first, const int32_t* end, int& bits) {
    const int m = largest_value(first, end);
    if (m == 0) return 0;
    if (m == 1) {
        bits += sum_lengths(1, first, end);
        return 1;
    }
    if (m <= 3) return choose_small_pair_table(m, first, end, bits);
    if (m <= kEscapeValue) return choose_three_tables(m, first, end, bits);
    if (m > kMaxCodableValue) {
        bits = kHuffmanImpossibleBits;
        return -1;
    }
    return choose_escape_table(m, first, end, bits);
}

}  // namespace vorn
