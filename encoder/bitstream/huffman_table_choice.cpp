// Choice of the cheapest Huffman table for a region of quantized pairs and
// the coded lengths it is counted with.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_choice.h"
#include "bitstream/huffman_tables.h"

namespace vorn {
namespace {

// One sign bit per non-zero value of a pair; for example, (3, 0) costs 1 and (2, 5) costs 2.
int sign_bits(int x, int y) { return (x != 0) + (y != 0); }

// Adds sign bits, and for slot 14 the linbits, to the standard code lengths, then packs two or
// three tables into one word so that a single running sum counts all of them at once.
HuffmanDerivedTables build_derived_tables() {
    HuffmanDerivedTables d{};
    for (int t = 1; t < 16; ++t) {
        // Slot 14 is filled from table 16, so its index uses xlen 16 and values up to 15.
        const HuffmanCodeTable& h = kHuffmanTables[t == 14 ? 16 : t];
        for (int x = 0; x < h.xlen; ++x) {
            for (int y = 0; y < h.xlen; ++y) {
                const int i = x * h.xlen + y;
                // Each value of 15 adds one linbit here; for example, (15, 3) costs its code
                // length plus 2 signs plus 1 linbit.
                const int linbit = t == 14 ? (x == kHuffmanEscapeValue) + (y == kHuffmanEscapeValue) : 0;
                d.pair_len[t][i] = h.len[i] + sign_bits(x, y) + linbit;
            }
        }
    }
    const HuffmanCodeTable& t16 = kHuffmanTables[16];
    const HuffmanCodeTable& t24 = kHuffmanTables[24];
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            const int i = x * 16 + y;
            const uint32_t signs = static_cast<uint32_t>(sign_bits(x, y));
            // Table 16 goes in the high half and table 24 in the low half; the sums stay correct
            // only while neither half's total passes 0xFFFF.
            d.pair_16_24[i] = ((t16.len[i] + signs) << kHuffmanPackShift) + t24.len[i] + signs;
        }
    }
    for (int i = 0; i < 9; ++i) {
        d.pair_2_3[i] = (static_cast<uint32_t>(d.pair_len[2][i]) << kHuffmanPackShift) + d.pair_len[3][i];
    }
    for (int i = 0; i < 16; ++i) {
        d.pair_5_6[i] = (static_cast<uint32_t>(d.pair_len[5][i]) << kHuffmanPackShift) + d.pair_len[6][i];
    }
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            const int i = x * 16 + y;
            // The count of 15s in the pair goes in the low 21-bit field, and the two table lengths
            // go in the fields above it, so one 64-bit sum yields both costs and the escape count.
            const uint64_t escapes = (x == kHuffmanEscapeValue) + (y == kHuffmanEscapeValue);
            d.escape_16_24[i] = (static_cast<uint64_t>(d.pair_16_24[i] >> kHuffmanPackShift) << (2 * kHuffmanTripleShift)) +
                                (static_cast<uint64_t>(d.pair_16_24[i] & 0xFFFF) << kHuffmanTripleShift) + escapes;
        }
    }
    for (int row = 0; row < 3; ++row) {
        const int t = 7 + 3 * row;
        const int xlen = kHuffmanTables[t].xlen;
        for (int i = 0; i < xlen * xlen; ++i) {
            // Tables t + 1 and t + 2 share t's size, so x * xlen + y indexes all three.
            uint64_t packed = 0;
            // Shifting before each add leaves table t in the highest field and t + 2 in the
            // lowest, which is the order unpack_triple reads back as first, second, third.
            for (int k = 0; k < 3; ++k) packed = (packed << kHuffmanTripleShift) + static_cast<uint64_t>(d.pair_len[t + k][i]);
            d.triple[row][i] = packed;
        }
    }
    for (int p = 0; p < 16; ++p) {
        // The sign count is the number of set bits in p; for example, p = 1011 in binary gives 3.
        const uint32_t signs = static_cast<uint32_t>((p & 1) + ((p >> 1) & 1) + ((p >> 2) & 1) + ((p >> 3) & 1));
        d.count1_ab[p] = ((kCount1Len[0][p] + signs) << kHuffmanPackShift) + kCount1Len[1][p] + signs;
    }
    return d;
}

}  // namespace

// The code tables are constant-initialised, so this may be built during
// dynamic initialisation.
const HuffmanDerivedTables kHuffmanDerived = build_derived_tables();

namespace {

// Scalar sums: the whole plain routine, and the short regions of the vector ones.
struct PlainSums {
    // These adapt the scalar helpers to the interface choose_region_table_with expects.
    static int largest(const int32_t* first, const int32_t* end) { return huffman_largest_plain(first, end); }
    static int table(int t, const int32_t* first, const int32_t* end) { return huffman_sum_plain(t, first, end); }
    static uint32_t packed(const uint32_t* lengths, int dim, const int32_t* first, const int32_t* end) {
        return huffman_packed_plain(lengths, dim, first, end);
    }
    static TripleSums triple(int t, const int32_t* first, const int32_t* end) {
        return unpack_triple(huffman_triple_plain(t, first, end));
    }
    static uint32_t escape(const int32_t* first, const int32_t* end, int& escapes) {
        return huffman_escape_plain(first, end, escapes);
    }
};

}  // namespace

int huffman_largest_plain(const int32_t* first, const int32_t* end) {
    int m = 0;
    // An empty region, or one of all zeros, yields 0, which makes the caller return table 0.
    for (const int32_t* p = first; p < end; ++p) m = std::max(m, static_cast<int>(*p));
    return m;
}

int huffman_sum_plain(int t, const int32_t* first, const int32_t* end) {
    const int xlen = t == 14 ? 16 : kHuffmanTables[t].xlen;
    const int32_t* lengths = kHuffmanDerived.pair_len[t];
    int sum = 0;
    // Regions are walked in pairs, so [first, end) must hold an even number of lines, each below
    // the table's xlen.
    for (const int32_t* p = first; p < end; p += 2) sum += lengths[p[0] * xlen + p[1]];
    return sum;
}

uint32_t huffman_packed_plain(const uint32_t* lengths, int dim, const int32_t* first, const int32_t* end) {
    uint32_t sum = 0;
    for (const int32_t* p = first; p < end; p += 2) sum += lengths[p[0] * dim + p[1]];
    return sum;
}

uint64_t huffman_triple_plain(int t, const int32_t* first, const int32_t* end) {
    const int xlen = kHuffmanTables[t].xlen;
    const uint64_t* lengths = kHuffmanDerived.triple[triple_row(t)];
    uint64_t sum = 0;
    for (const int32_t* p = first; p < end; p += 2) sum += lengths[p[0] * xlen + p[1]];
    return sum;
}

uint32_t huffman_escape_plain(const int32_t* first, const int32_t* end, int& escapes) {
    uint64_t sum = 0;
    for (const int32_t* p = first; p < end; p += 2) {
        // Clamping lets every value of 15 or more share the entry of 15; the caller adds the
        // linbits per escape.
        const int x = std::min(static_cast<int>(p[0]), kHuffmanEscapeValue);
        const int y = std::min(static_cast<int>(p[1]), kHuffmanEscapeValue);
        sum += kHuffmanDerived.escape_16_24[x * 16 + y];
    }
    const TripleSums sums = unpack_triple(sum);
    // The escape count is added to the caller's value rather than stored, so the caller must start
    // it at 0.
    escapes += sums.third;
    // Repacks the result into the 16-bit halves that the pair_16_24 layout uses.
    return (static_cast<uint32_t>(sums.first) << kHuffmanPackShift) + static_cast<uint32_t>(sums.second);
}

int count_quadruples(const int32_t* ix, int end_line, int stop, int& bits_a, int& bits_b) {
    int i = end_line;
    uint32_t sum = 0;  // at most 144 quadruples of at most 10 bits per table
    // The i > 3 test keeps q inside ix, and the walk never goes below stop.
    while (i > stop && i > 3) {
        const int32_t* q = ix + i - 4;
        if ((q[0] | q[1] | q[2] | q[3]) > 1) break;  // magnitudes are never negative
        // For example, the quadruple (1, 0, 1, 1) reads entry 11.
        sum += kHuffmanDerived.count1_ab[8 * q[0] + 4 * q[1] + 2 * q[2] + q[3]];
        i -= 4;
    }
    bits_a = static_cast<int>(sum >> kHuffmanPackShift);
    bits_b = static_cast<int>(sum & 0xFFFF);
    // The stopping point is where the big-values region ends, always end_line minus a multiple of
    // 4.
    return i;
}

int choose_region_table(const int32_t* first, const int32_t* end, int& bits) {
    return choose_region_table_with<PlainSums>(first, end, bits);
}

}  // namespace vorn
