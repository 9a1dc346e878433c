// Vector variants of the Huffman table choice. They form the largest value
// and the length sums of regions of 16 pairs or more with SIMD; the choice
// and the count are those of the plain routine.
#include <immintrin.h>

#include <cstdint>

#include "bitstream/huffman_choice.h"

namespace vorn {
namespace {

// Regions shorter than 32 values take the plain routines; use_vectors counts the difference in
// int32_t elements, so a region of 30 values (15 pairs) stays plain.
constexpr long kVectorMinValues = 32;  // 16 pairs
// Each gather step loads two vectors of eight values, and pair_indices folds them into eight pair
// indices.
constexpr int kAvx2Values = 16;        // values (8 pairs) per step

bool use_vectors(const int32_t* first, const int32_t* end) { return end - first >= kVectorMinValues; }

// SSE2 has no 32-bit max: compare and blend.
int largest_sse2(const int32_t* first, const int32_t* end) {
    // The running maximum starts at zero, so the result is never below 0 and negative values never
    // raise it.
    __m128i m = _mm_setzero_si128();
    const int32_t* p = first;
    for (; p + 4 <= end; p += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The compare mask selects v in lanes where v exceeds m and keeps m elsewhere; for v = 5
        // and m = 3 the mask is all ones and the lane becomes 5.
        const __m128i greater = _mm_cmpgt_epi32(v, m);
        m = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, m));
    }
    // The four lane maxima are reduced in scalar code. The loop below then takes the values left
    // after the last whole group of four; 34 values give eight vector steps over 32 values and two
    // scalar ones.
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
    int top = 0;
    for (int32_t v : lanes) top = v > top ? v : top;
    for (; p < end; ++p) top = *p > top ? *p : top;
    return top;
}

// Only the largest value is vectorized here, and every sum goes to the plain routine;
// choose_region_table_with calls these static members to make the choice.
struct Sse2Sums {
    static int largest(const int32_t* first, const int32_t* end) {
        return use_vectors(first, end) ? largest_sse2(first, end) : huffman_largest_plain(first, end);
    }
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

// Adds the upper 128 bits to the lower, then the swapped 64-bit halves, then the swapped adjacent
// 32-bit lanes, so lane 0 holds the sum of all eight lanes, wrapping in 32 bits.
__attribute__((target("avx2"))) int hsum_avx2(__m256i v) {
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i s2 = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_add_epi32(s2, _mm_shuffle_epi32(s2, _MM_SHUFFLE(2, 3, 0, 1))));
}

// Takes the maximum of eight values a step from a zero start, reduces the lanes in the same three
// stages as hsum_avx2 with max in place of add, and finishes the tail in scalar code.
__attribute__((target("avx2"))) int largest_avx2(const int32_t* first, const int32_t* end) {
    __m256i m = _mm256_setzero_si256();
    const int32_t* p = first;
    for (; p + 8 <= end; p += 8) m = _mm256_max_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const __m128i h = _mm_max_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    const __m128i h2 = _mm_max_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
    int top = _mm_cvtsi128_si32(_mm_max_epi32(h2, _mm_shuffle_epi32(h2, _MM_SHUFFLE(2, 3, 0, 1))));
    for (; p < end; ++p) top = *p > top ? *p : top;
    return top;
}

// Table indices x * dim + y of the eight pairs at p (in an order of their
// own, which a sum does not mind).
__attribute__((target("avx2"))) __m256i pair_indices(const int32_t* p, __m256i weights) {
    // Multiplies x lanes by dim and y lanes by 1, so a pair (3, 2) with dim 16 gives 48 and 2.
    const __m256i a = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), weights);
    const __m256i b = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), weights);
    // Horizontal add works within each 128-bit half, so the result holds pairs 0, 1, 4, 5 in its
    // low half and 2, 3, 6, 7 in its high half; the pair (3, 2) becomes index 50.
    return _mm256_hadd_epi32(a, b);
}

__attribute__((target("avx2"))) uint32_t gather_sum_avx2(const int32_t* lengths, int dim, const int32_t* first,
                                                         const int32_t* end, const int32_t*& rest) {
    const __m256i weights = _mm256_setr_epi32(dim, 1, dim, 1, dim, 1, dim, 1);
    __m256i sum = _mm256_setzero_si256();
    const int32_t* p = first;
    for (; p + kAvx2Values <= end; p += kAvx2Values) {
        // Gather scale 4 reads whole int32 entries, so the index counts table entries, not bytes.
        sum = _mm256_add_epi32(sum, _mm256_i32gather_epi32(lengths, pair_indices(p, weights), 4));
    }
    // rest points to the first value not summed, for the plain routine to finish; 40 values give
    // two steps over 32, leaving 8 values (4 pairs).
    rest = p;
    return static_cast<uint32_t>(hsum_avx2(sum));
}

__attribute__((target("avx2"))) uint32_t escape_sum_avx2(const int32_t* first, const int32_t* end, int& escapes,
                                                         const int32_t*& rest) {
    // The weight 16 is fixed because pair_16_24 is indexed as rows 16 entries wide, whatever the
    // table.
    const __m256i weights = _mm256_setr_epi32(16, 1, 16, 1, 16, 1, 16, 1);
    const __m256i cap = _mm256_set1_epi32(kHuffmanEscapeValue);
    const int32_t* lengths = reinterpret_cast<const int32_t*>(kHuffmanDerived.pair_16_24);
    __m256i sum = _mm256_setzero_si256();
    __m256i count = _mm256_setzero_si256();
    const int32_t* p = first;
    for (; p + kAvx2Values <= end; p += kAvx2Values) {
        // Clamping to the escape value keeps every index inside the table; any value at or above
        // the cap lands on the cap.
        const __m256i a = _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), cap);
        const __m256i b = _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), cap);
        // A lane equal to the cap compares to -1, so subtracting the mask adds one escape per such
        // value.
        count = _mm256_sub_epi32(count, _mm256_cmpeq_epi32(a, cap));
        count = _mm256_sub_epi32(count, _mm256_cmpeq_epi32(b, cap));
        const __m256i index = _mm256_hadd_epi32(_mm256_mullo_epi32(a, weights), _mm256_mullo_epi32(b, weights));
        sum = _mm256_add_epi32(sum, _mm256_i32gather_epi32(lengths, index, 4));
    }
    // Escapes are added to the caller's count, not stored, so the plain tail can keep counting
    // into the same variable.
    escapes += hsum_avx2(count);
    rest = p;
    return static_cast<uint32_t>(hsum_avx2(sum));
}

// Sums of the packed triples of tables t, t + 1, t + 2 over the pairs from
// first on, eight pairs a step (two gathers of four 64-bit entries).
__attribute__((target("avx2"))) uint64_t triple_sum_avx2(int t, const int32_t* first, const int32_t* end,
                                                         const int32_t*& rest) {
    const int dim = kHuffmanTables[t].xlen;
    const __m256i weights = _mm256_setr_epi32(dim, 1, dim, 1, dim, 1, dim, 1);
    // Each entry packs the lengths of one pair for the three tables t, t + 1 and t + 2 into 64
    // bits; triple_row maps t to its row.
    const long long* lengths = reinterpret_cast<const long long*>(kHuffmanDerived.triple[triple_row(t)]);
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    const int32_t* p = first;
    for (; p + kAvx2Values <= end; p += kAvx2Values) {
        const __m256i index = pair_indices(p, weights);
        // A 64-bit gather takes four 32-bit indices, so the low half (pairs 0, 1, 4, 5) and the
        // high half (pairs 2, 3, 6, 7) are gathered separately, at scale 8.
        low = _mm256_add_epi64(low, _mm256_i32gather_epi64(lengths, _mm256_castsi256_si128(index), 8));
        high = _mm256_add_epi64(high, _mm256_i32gather_epi64(lengths, _mm256_extracti128_si256(index, 1), 8));
    }
    rest = p;
    const __m256i sum = _mm256_add_epi64(low, high);
    // Reduces the four 64-bit lanes: the two 128-bit halves first, then the upper 64 bits of the
    // result onto the lower.
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

// Each vector routine covers whole 16-value steps and hands back rest; the plain routine adds what
// remains, so the total is that of the plain routine over the region.
struct Avx2Sums {
    static int largest(const int32_t* first, const int32_t* end) {
        return use_vectors(first, end) ? largest_avx2(first, end) : huffman_largest_plain(first, end);
    }
    static int table(int t, const int32_t* first, const int32_t* end) {
        if (!use_vectors(first, end)) return huffman_sum_plain(t, first, end);
        // Table 14 indexes pair_len with a row width of 16 instead of its own xlen.
        const int dim = t == 14 ? 16 : kHuffmanTables[t].xlen;
        const int32_t* rest = first;
        const uint32_t sum = gather_sum_avx2(kHuffmanDerived.pair_len[t], dim, first, end, rest);
        // For 36 values, two vector steps cover 32 and huffman_sum_plain adds the last 4 (2
        // pairs).
        return static_cast<int>(sum) + huffman_sum_plain(t, rest, end);
    }
    static uint32_t packed(const uint32_t* lengths, int dim, const int32_t* first, const int32_t* end) {
        if (!use_vectors(first, end)) return huffman_packed_plain(lengths, dim, first, end);
        const int32_t* rest = first;
        const uint32_t sum = gather_sum_avx2(reinterpret_cast<const int32_t*>(lengths), dim, first, end, rest);
        return sum + huffman_packed_plain(lengths, dim, rest, end);
    }
    static TripleSums triple(int t, const int32_t* first, const int32_t* end) {
        if (!use_vectors(first, end)) return unpack_triple(huffman_triple_plain(t, first, end));
        const int32_t* rest = first;
        const uint64_t sum = triple_sum_avx2(t, first, end, rest);
        // The packed sums are added before unpacking, which keeps each table's field separate only
        // while no field carries into the next.
        return unpack_triple(sum + huffman_triple_plain(t, rest, end));
    }
    static uint32_t escape(const int32_t* first, const int32_t* end, int& escapes) {
        if (!use_vectors(first, end)) return huffman_escape_plain(first, end, escapes);
        const int32_t* rest = first;
        const uint32_t sum = escape_sum_avx2(first, end, escapes, rest);
        // Both parts add to escapes, so the caller receives the count over the whole region.
        return sum + huffman_escape_plain(rest, end, escapes);
    }
};

}  // namespace

// The chosen table is returned, and its bit count is stored in bits, computed with the SSE2
// maximum.
int choose_region_table_sse2(const int32_t* first, const int32_t* end, int& bits) {
    return choose_region_table_with<Sse2Sums>(first, end, bits);
}

int choose_region_table_avx2(const int32_t* first, const int32_t* end, int& bits) {
    return choose_region_table_with<Avx2Sums>(first, end, bits);
}

}  // namespace vorn
