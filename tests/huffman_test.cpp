// Huffman table choice and bit counting against direct counts with the code
// lengths of the standard's tables, and scalefactor storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bitstream/huffman.h"
#include "bitstream/huffman_choice.h"
#include "bitstream/huffman_tables.h"
#include "bitstream/main_data.h"
#include "config/standard_tables.h"
#include "config/vector_routines.h"
#include "support/frame_writer_fixture.h"
#include "support/quantizer_fixture.h"

namespace vorn {
namespace {

using test::make_quantizer_state;

// The count the routines report for a region or a set of scalefactors that cannot be coded at all.
// The tests compare against it after a table result of -1, or after scalefactor_bits returns
// non-zero.
constexpr int kImpossible = 100000;

// Bits of the pairs in [first, end) as the writer emits them with big-values
// table t: code word, linbits, one sign bit per non-zero value. Table 14
// counts as table 16 (one linbit), which is how it is written.
int direct_count(int t, const int32_t* first, const int32_t* end) {
    // Table 0 stands for an all-zero region, which is coded without any bits.
    if (t == 0) return 0;
    const HuffmanCodeTable& table = kHuffmanTables[t == 14 ? 16 : t];
    int bits = 0;
    for (const int32_t* p = first; p < end; p += 2) {
        int x = p[0];
        int y = p[1];
        // Escaped values: a value of 15 or more is coded as 15 in the code word, and its excess
        // goes into linbits. For example, x = 20 with a 4-linbit table costs 4 bits plus the code
        // for 15. The excess is not checked against the table's linmax here.
        if (table.linbits > 0) {
            if (x >= 15) bits += table.linbits, x = 15;
            if (y >= 15) bits += table.linbits, y = 15;
        }
        // A value the table's grid cannot hold gives -1. That is never a real count, so any
        // comparison with a routine's count fails loudly.
        if (x >= table.xlen || y >= table.xlen) return -1;  // not representable
        // The code lengths are stored row-major by x and then y. A pair (0, 3) costs len[3] plus
        // one sign bit, because only its non-zero value has a sign.
        bits += table.len[x * table.xlen + y] + (x != 0) + (y != 0);
    }
    return bits;
}

// The candidate family the choice is made from, by the region's largest value.
std::vector<int> candidates(int m) {
    // The ranges follow the table sizes: 2 and 3 share a family, 4 and 5 map to 7..9, 6 and 7 map
    // to 10..12, and 8 through 15 map to 13..15.
    if (m == 1) return {1};
    if (m == 2) return {2, 3};
    if (m == 3) return {5, 6};
    if (m <= 5) return {7, 8, 9};
    if (m <= 7) return {10, 11, 12};
    if (m <= 15) return {13, 14, 15};
    // Above 15, the family is one escape table scanned from 16 upward and one scanned from 24
    // upward. Each is the first whose linmax covers the excess m − 15; for example, m = 16 needs
    // linmax ≥ 1.
    int j = 16;
    while (kHuffmanTables[j].linmax < m - 15) ++j;
    int i = 24;
    while (kHuffmanTables[i].linmax < m - 15) ++i;
    return {j, i};
}

// Builds a region of 2·pairs values whose largest value is exactly `largest`, so that
// candidates(largest) is the right family for it.
std::vector<int32_t> random_region(std::mt19937& rng, int pairs, int largest) {
    std::uniform_int_distribution<int> small(0, std::min(largest, 3));
    std::uniform_int_distribution<int> any(0, largest);
    std::vector<int32_t> v(2 * pairs);
    // Three quarters of the values stay within 0..3 (capped at `largest`), like the low values of
    // a real spectrum. A quarter may be anything up to `largest`.
    for (auto& x : v) x = (rng() % 4 == 0) ? any(rng) : small(rng);
    // Forces the maximum to appear, since the random draws alone might never reach it. The size is
    // at least 2, so the modulo is defined.
    v[rng() % v.size()] = largest;
    return v;
}

TEST(RegionTable, ChoiceIsTheCheapestOfItsFamilyWithFirstOnTies) {
    std::mt19937 rng(1);
    // The list covers each family boundary. 8206 is the largest value the tables take; 8207 is
    // refused in AllZeroAndOutOfRangeRegions.
    const int largest_values[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 15, 16, 17, 30, 100, 1000, 8206};
    int ties_seen = 0;
    for (int m : largest_values) {
        for (int trial = 0; trial < 200; ++trial) {
            // Regions of 1 to 40 pairs.
            const int pairs = 1 + static_cast<int>(rng() % 40);
            std::vector<int32_t> v = random_region(rng, pairs, m);
            // Because the counter starts at 5, bits - 5 below is exactly what the routine added.
            int bits = 5;  // the routine adds to the counter
            const int t = choose_region_table(v.data(), v.data() + v.size(), bits);
            const std::vector<int> family = candidates(m);
            // The chosen table must come from the family that the region's maximum selects.
            ASSERT_NE(std::find(family.begin(), family.end(), t), family.end()) << "m " << m << " table " << t;
            // The routine's count must equal an independent count over the standard's code
            // lengths.
            ASSERT_EQ(bits - 5, direct_count(t, v.data(), v.data() + v.size())) << "m " << m << " table " << t;
            // No candidate is strictly cheaper; among equal costs the
            // table of the rule wins (the escape pair prefers 16..23).
            int cheapest = 1 << 30;
            for (int c : family) cheapest = std::min(cheapest, direct_count(c, v.data(), v.data() + v.size()));
            ASSERT_EQ(bits - 5, cheapest) << "m " << m;
            // Only escape families are checked for ties. There, family[0] is the table from 16
            // upward.
            if (m > 15 && direct_count(family[0], v.data(), v.data() + v.size()) ==
                              direct_count(family[1], v.data(), v.data() + v.size())) {
                ++ties_seen;
                ASSERT_EQ(t, family[0]) << "equal escape totals choose the 16..23 table";
            }
        }
    }
    // Guards the seed: the tie branch above must run at least once, or its assertion proves
    // nothing.
    EXPECT_GT(ties_seen, 0) << "no escape tie was exercised";
}

TEST(RegionTable, ValueFifteenCanChooseTheOneLinbitCandidate) {
    // Table 16 with one linbit (counted as candidate 14) beats 13 and 15 on
    // some regions; its count is exactly what table 16 writes.
    std::mt19937 rng(3);
    int chosen14 = 0;
    // Stops after five regions that chose table 14, or after 3000 trials.
    for (int trial = 0; trial < 3000 && chosen14 < 5; ++trial) {
        std::vector<int32_t> v = random_region(rng, 1 + static_cast<int>(rng() % 8), 15);
        int bits = 0;
        // Only the regions where the one-linbit candidate won are checked.
        if (choose_region_table(v.data(), v.data() + v.size(), bits) != 14) continue;
        ++chosen14;
        // The count reported for candidate 14 must be the cost of writing the region with table
        // 16.
        EXPECT_EQ(bits, direct_count(16, v.data(), v.data() + v.size()));
    }
    EXPECT_GT(chosen14, 0);
}

TEST(RegionTable, AllZeroAndOutOfRangeRegions) {
    std::vector<int32_t> zeros(20, 0);
    int bits = 7;
    // An all-zero region takes table 0 and leaves the counter untouched (still 7).
    EXPECT_EQ(choose_region_table(zeros.data(), zeros.data() + zeros.size(), bits), 0);
    EXPECT_EQ(bits, 7);

    // 8207 is one past the tables' reach.
    std::vector<int32_t> too_big = {3, 8207, 0, 1};
    bits = 12;
    EXPECT_EQ(choose_region_table(too_big.data(), too_big.data() + too_big.size(), bits), -1);
    // On failure the counter is overwritten, not added to: it started at 12 and now holds
    // kImpossible.
    EXPECT_EQ(bits, kImpossible);

    // The largest codable value ends up in the last table of one of the two escape runs.
    std::vector<int32_t> largest = {8206, 0};
    bits = 0;
    const int t = choose_region_table(largest.data(), largest.data() + largest.size(), bits);
    EXPECT_TRUE(t == 23 || t == 31) << t;
    EXPECT_EQ(bits, direct_count(t, largest.data(), largest.data() + largest.size()));
}

TEST(RegionTable, VectorVariantsMatchThePlainRoutine) {
    // Every region length from empty to a whole granule (tails that are not
    // a whole vector step included), every class of largest value, zeros,
    // all-equal regions and values beyond the tables' reach.
    struct Variant {
        const char* name;
        ChooseRegionTableFn routine;
        bool available;
    };
    const Variant variants[] = {
        {"sse2", choose_region_table_sse2, true},
        {"avx2", choose_region_table_avx2, cpu_has_avx2()},
    };
    std::mt19937 rng(31);
    const int largest_values[] = {0, 1, 2, 3, 4, 7, 15, 16, 31, 200, 8206, 8207, 100000};
    // Eight spare entries beyond a granule.
    std::vector<int32_t> region(kGranuleLines + 8);
    for (const Variant& v : variants) {
        if (!v.available) {
            std::printf("skipping %s: not supported by this processor\n", v.name);
            continue;
        }
        int compared = 0;
        // Every length from 0 to 40 pairs covers the vector tails. After that, steps of 23 (63,
        // 86, …) sample the rest up to a whole granule.
        for (int pairs = 0; pairs <= kGranuleLines / 2; pairs += (pairs < 40 ? 1 : 23)) {
            for (int m : largest_values) {
                const int n = 2 * pairs;
                // An empty region can only be checked with m = 0, because a region with m > 0 must
                // contain m.
                if (n == 0 && m > 0) continue;
                std::uniform_int_distribution<int> any(0, m);
                // Values other than the maximum are ones (zeros when m = 0). A third of them are
                // drawn from 0..m.
                for (int i = 0; i < n; ++i) region[i] = (m > 0 && rng() % 3 == 0) ? any(rng) : std::min(m, 1);
                // Puts the maximum into the region, as random_region does.
                if (n > 0) region[rng() % n] = m;
                // For m = 7 with an odd pair count, the whole region is set to 7 to test all-equal
                // input.
                if (m == 7 && pairs % 2) std::fill(region.begin(), region.begin() + n, 7);
                // Both counters start at the same non-zero value, so the variants must also agree
                // on adding to it rather than replacing it.
                int plain_bits = 11;
                int vector_bits = 11;
                const int plain = choose_region_table(region.data(), region.data() + n, plain_bits);
                const int vec = v.routine(region.data(), region.data() + n, vector_bits);
                ASSERT_EQ(vec, plain) << v.name << " pairs " << pairs << " largest " << m;
                ASSERT_EQ(vector_bits, plain_bits) << v.name << " pairs " << pairs << " largest " << m;
                ++compared;
            }
        }
        // Makes sure the loops above actually ran for each available variant.
        EXPECT_GT(compared, 500) << v.name;
    }
}

TEST(RegionTable, EachVectorSetGetsItsRoutine) {
    // With no vector set, the plain routine is used.
    EXPECT_EQ(select_region_table_routine(kVectorSetNone), &choose_region_table);
    EXPECT_EQ(select_region_table_routine(kVectorSetSse2), &choose_region_table_sse2);
    // Gathers or scalar sums, whichever is faster here; always the same one.
    const ChooseRegionTableFn wide = select_region_table_routine(kVectorSetAvx2);
    EXPECT_TRUE(wide == &choose_region_table_avx2 || wide == &choose_region_table_sse2);
    // AVX-512 gets the same routine as AVX2.
    EXPECT_EQ(select_region_table_routine(kVectorSetAvx512), wide);
}

// Recounts a granule from its fields alone, as the bitstream writer will code it.
int recount(const EncoderState& state, const GranuleInfo& gi) {
    // Counts the count1 region in quadruples first and then the big-values regions. Only the
    // boundaries stored in gi are used.
    int bits = 0;
    for (int i = gi.big_values; i < gi.count1_end; i += 4) {
        // The four values of a quadruple (each 0 or 1) form a 4-bit index. For example, 1,0,1,1
        // gives p = 11.
        const int p = 8 * gi.ix[i] + 4 * gi.ix[i + 1] + 2 * gi.ix[i + 2] + gi.ix[i + 3];
        // The code length from the selected quadruple table, plus one sign bit for each 1. For p =
        // 11 that is three sign bits.
        bits += kCount1Len[gi.count1table_select][p] + gi.ix[i] + gi.ix[i + 1] + gi.ix[i + 2] + gi.ix[i + 3];
    }
    int a1;
    int a2;
    // Short blocks: region 0 ends after the first three short bands of all three windows
    // (3·sfb.s[3]), and the rest is region 1.
    if (gi.block_type == kBlockShort) {
        a1 = std::min(3 * state.sfb.s[3], gi.big_values);
        a2 = gi.big_values;
    } else if (gi.block_type != kBlockNormal) {
        a1 = std::min(state.sfb.l[8], gi.big_values);
        a2 = gi.big_values;
    } else {
        // Normal blocks: region 0 covers region0_count + 1 bands and region 1 the next
        // region1_count + 1 bands. Both ends are clamped to big_values.
        a1 = std::min(state.sfb.l[gi.region0_count + 1], gi.big_values);
        a2 = std::min(state.sfb.l[gi.region0_count + gi.region1_count + 2], gi.big_values);
    }
    bits += direct_count(gi.table_select[0], gi.ix, gi.ix + a1);
    bits += direct_count(gi.table_select[1], gi.ix + a1, gi.ix + a2);
    // Only normal blocks have a third region, which runs up to big_values.
    if (gi.block_type == kBlockNormal) bits += direct_count(gi.table_select[2], gi.ix + a2, gi.ix + gi.big_values);
    return bits;
}

// A spectrum shaped like real ones: large values low, ones and zeros high.
void fill_spectrum(GranuleInfo& gi, std::mt19937& rng, int top, int big_end, int largest) {
    // Clears every line, so the lines from `top` upward are zero.
    std::fill(std::begin(gi.ix), std::end(gi.ix), 0);
    for (int i = 0; i < top; ++i) {
        const int limit = i < big_end ? std::max(1, largest * (big_end - i) / big_end) : 1;
        gi.ix[i] = static_cast<int>(rng() % (limit + 1));
    }
}

TEST(Counting, FieldsDescribeTheCodedLinesExactly) {
    auto state = make_quantizer_state(44100);
    std::mt19937 rng(5);
    for (int block_type : {kBlockNormal, kBlockStart, kBlockShort, kBlockStop}) {
        for (int trial = 0; trial < 200; ++trial) {
            GranuleInfo gi{};
            gi.block_type = block_type;
            init_granule(*state, gi);
            // The coded part may be anything from empty to a whole granule of 576 lines.
            const int top = static_cast<int>(rng() % 577);
            fill_spectrum(gi, rng, top, top / 2, 1 + static_cast<int>(rng() % 40));
            const int bits = count_bits_quantized(*state, gi, nullptr);
            ASSERT_EQ(bits, recount(*state, gi)) << "type " << block_type << " trial " << trial;
            // Big values are coded in pairs.
            ASSERT_EQ(gi.big_values % 2, 0);
            // The count1 region is coded in quadruples.
            ASSERT_EQ((gi.count1_end - gi.big_values) % 4, 0);
            for (int i = gi.count1_end; i < kGranuleLines; ++i) ASSERT_EQ(gi.ix[i], 0);
            for (int i = gi.big_values; i < gi.count1_end; ++i) ASSERT_LE(gi.ix[i], 1);
            // The last quadruple of the big-values region must hold a value above 1. Otherwise it
            // could have gone to the count1 region, and the boundary would not be the lowest
            // possible.
            if (gi.big_values >= 4) {
                const int* q = gi.ix + gi.big_values - 4;
                ASSERT_TRUE(q[0] > 1 || q[1] > 1 || q[2] > 1 || q[3] > 1) << "count1 region stopped early";
            }
        }
    }
}

TEST(Counting, AllZeroGranuleCostsNothing) {
    auto state = make_quantizer_state(44100);
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    init_granule(*state, gi);
    // A spectrum with no non-zero lines costs no bits.
    EXPECT_EQ(count_bits_quantized(*state, gi, nullptr), 0);
    // Both region boundaries collapse to 0, and the quadruple table stays at A.
    EXPECT_EQ(gi.count1_end, 0);
    EXPECT_EQ(gi.big_values, 0);
    EXPECT_EQ(gi.count1table_select, 0);
}

TEST(Counting, QuadrupleTablesTieToTableA) {
    auto state = make_quantizer_state(44100);
    struct Case {
        int v[4];
        int table;
    };
    // 0001: four bits in both tables; 1111: six in A, four in B.
    const Case cases[] = {{{0, 0, 0, 1}, 0}, {{1, 1, 1, 1}, 1}, {{0, 0, 1, 0}, 0}};
    for (const Case& c : cases) {
        GranuleInfo gi{};
        gi.block_type = kBlockNormal;
        init_granule(*state, gi);
        // Only the first quadruple is set. With no value above 1, all of it falls into the count1
        // region.
        std::copy(c.v, c.v + 4, gi.ix);
        const int bits = count_bits_quantized(*state, gi, nullptr);
        const int p = 8 * c.v[0] + 4 * c.v[1] + 2 * c.v[2] + c.v[3];
        EXPECT_EQ(gi.count1table_select, c.table);
        const int signs = c.v[0] + c.v[1] + c.v[2] + c.v[3];
        // The count is the shorter of the two tables plus the sign bits. For 1111 that is min(6,
        // 4) + 4 = 8.
        EXPECT_EQ(bits, std::min(kCount1Len[0][p], kCount1Len[1][p]) + signs);
        EXPECT_EQ(gi.big_values, 0);
    }
}

TEST(Counting, BestRegionSplitNeverCostsMoreAndStaysConsistent) {
    for (int rate : {44100, 22050}) {
        auto state = make_quantizer_state(rate);
        std::mt19937 rng(9);
        int improved = 0;
        for (int block_type : {kBlockNormal, kBlockStart, kBlockShort}) {
            for (int trial = 0; trial < 100; ++trial) {
                GranuleInfo gi{};
                gi.block_type = block_type;
                init_granule(*state, gi);
                const int top = 40 + static_cast<int>(rng() % 530);
                fill_spectrum(gi, rng, top, top * 2 / 3, 2 + static_cast<int>(rng() % 20));
                // The count of the split that init_granule made is stored before the split search
                // runs.
                gi.part2_3_length = count_bits_quantized(*state, gi, nullptr);
                const int before = gi.part2_3_length;
                best_region_split(*state, gi);
                // The search may keep the current split, but it must never report more bits than
                // before.
                ASSERT_LE(gi.part2_3_length, before);
                ASSERT_EQ(gi.part2_3_length, recount(*state, gi)) << rate << " type " << block_type;
                // Counts the trials where a better split was found; the check below requires at
                // least one for each rate.
                improved += gi.part2_3_length < before;
            }
        }
        EXPECT_GT(improved, 0) << rate;
    }
}

TEST(Counting, SearchInsideTheCountReturnsTheBestSplit) {
    // huffman_search 2 runs the split search inside every count.
    auto state = make_quantizer_state(44100);
    std::mt19937 rng(19);
    for (int trial = 0; trial < 100; ++trial) {
        GranuleInfo gi{};
        gi.block_type = trial % 4 == 0 ? kBlockStop : kBlockNormal;
        init_granule(*state, gi);
        const int top = 40 + static_cast<int>(rng() % 530);
        fill_spectrum(gi, rng, top, top * 2 / 3, 2 + static_cast<int>(rng() % 20));
        // The same granule is counted twice, first without the search and then with it.
        state->config.huffman_search = 0;
        const int plain = count_bits_quantized(*state, gi, nullptr);
        state->config.huffman_search = 2;
        const int searched = count_bits_quantized(*state, gi, nullptr);
        ASSERT_LE(searched, plain);
        // With the search on, the returned count is also stored as part2_3_length.
        ASSERT_EQ(searched, gi.part2_3_length);
        ASSERT_EQ(searched, recount(*state, gi));
    }
}

TEST(Counting, CountedBitsAreTheBitsTheWriterEmits) {
    // The counters include one sign bit per non-zero value and the linbits;
    // the frame writer must emit exactly part2_3_length + scalefac_bits for
    // every granule, or the reservoir account and the decoder's granule
    // boundaries go wrong. Checked against the writer itself, per MPEG
    // version, block type and split search, with escapes up to 8206.
    struct Case {
        int rate;
        int kbps;
        int huffman_search;
    };
    const Case cases[] = {{44100, 128, 0}, {48000, 320, 2}, {22050, 64, 0}, {8000, 16, 2}};
    std::mt19937 rng(43);
    for (const Case& c : cases) {
        auto state = make_quantizer_state(c.rate, 1);
        state->config.huffman_search = c.huffman_search;
        const test::StreamSetup setup{c.rate, 1, c.kbps};
        for (int block_type : {kBlockNormal, kBlockStart, kBlockShort, kBlockStop}) {
            for (int trial = 0; trial < 25; ++trial) {
                GranuleInfo gi{};
                gi.block_type = block_type;
                init_granule(*state, gi);
                const int top = static_cast<int>(rng() % 577);
                // Every fifth trial includes 8206, the largest escape value.
                const int largest = trial % 5 == 0 ? 8206 : 1 + static_cast<int>(rng() % 40);
                fill_spectrum(gi, rng, top, top / 2, largest);
                // Makes sure the largest value is actually present in the coded part.
                if (top > 0) gi.ix[rng() % top] = largest;
                // Gives every line a sign for the writer. Each non-zero value costs one sign bit
                // whatever its sign.
                for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = rng() % 2 ? 1.0f : -1.0f;
                // Scalefactors of 0 to 7 always fit, as the next assertion requires.
                for (int b = 0; b < gi.band_count; ++b) gi.scalefac[b] = static_cast<int>(rng() % 8);
                ASSERT_EQ(scalefactor_bits(*state, gi), 0);
                gi.part2_3_length = count_bits_quantized(*state, gi, nullptr);

                auto scratch = test::make_stream_state(setup);
                // With one granule per frame, write_main_data writes only granule[0][0], so its
                // return value covers just this granule.
                scratch->config.granules_per_frame = 1;
                scratch->side_info.granule[0][0] = gi;
                ASSERT_EQ(write_main_data(*scratch), gi.part2_3_length + gi.scalefac_bits)
                    << c.rate << " Hz, block type " << block_type << ", trial " << trial;
            }
        }
    }
}

// Scalefactor coding ------------------------------------------------------

GranuleInfo long_granule(const EncoderState& state) {
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    // The cast is needed because init_granule takes a non-const state.
    init_granule(const_cast<EncoderState&>(state), gi);
    return gi;
}

TEST(Scalefactors, Mpeg1CompressIsTheCheapestThatFits) {
    auto state = make_quantizer_state(44100);
    struct Case {
        int m1, m2;  // largest value below and from band 11
        int compress, bits;
    };
    // The expected counts are 11 bands at the first length plus 10 bands at the second. For
    // example, 74 = 11·4 + 10·3 for maxima 15 and 7, and 21 = 11·1 + 10·1. A value of 16 below
    // band 11, or 8 from band 11, fits no length.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 5, 21}, {0, 1, 1, 10}, {15, 7, 15, 74}, {7, 0, 4, 33}, {16, 0, -1, kImpossible}, {0, 8, -1, kImpossible},
    };
    for (const Case& c : cases) {
        GranuleInfo gi = long_granule(*state);
        gi.scalefac[3] = c.m1;
        gi.scalefac[14] = c.m2;  // below its pre-emphasis on the other bands: no preflag
        const int fail = scalefactor_bits(*state, gi);
        // Failure is reported exactly when the count is kImpossible.
        EXPECT_EQ(fail != 0, c.bits == kImpossible) << c.m1 << "," << c.m2;
        EXPECT_EQ(gi.scalefac_bits, c.bits) << c.m1 << "," << c.m2;
        if (c.compress >= 0) {
            EXPECT_EQ(gi.scalefac_compress, c.compress) << c.m1 << "," << c.m2;
        }
        EXPECT_EQ(gi.preflag, 0);
    }
}

TEST(Scalefactors, PreflagTakesThePreEmphasisOutOfTheScalefactors) {
    auto state = make_quantizer_state(44100);
    GranuleInfo gi = long_granule(*state);
    // Bands 11 to 20 equal the pre-emphasis table, so the whole pre-emphasis can be taken out of
    // them.
    for (int b = 11; b < 21; ++b) gi.scalefac[b] = kPretab[b];
    gi.scalefac[2] = 3;
    EXPECT_EQ(scalefactor_bits(*state, gi), 0);
    EXPECT_EQ(gi.preflag, 1);
    // With preflag set, the stored values are reduced by kPretab, which leaves zero here.
    for (int b = 11; b < 21; ++b) EXPECT_EQ(gi.scalefac[b], 0) << b;
    // Bands below 11 have no pre-emphasis and keep their values.
    EXPECT_EQ(gi.scalefac[2], 3);

    GranuleInfo short_block{};
    short_block.block_type = kBlockShort;
    init_granule(*state, short_block);
    for (int b = 11; b < 21; ++b) short_block.scalefac[b] = kPretab[b];
    scalefactor_bits(*state, short_block);
    EXPECT_EQ(short_block.preflag, 0) << "short blocks have no pre-emphasis";
}

TEST(Scalefactors, Mpeg2PartitionLimits) {
    auto state = make_quantizer_state(22050);
    struct Case {
        int preflag;
        int band;  // first band of a partition (row 0: 0, 6, 11, 16; row 2: 0, 11)
        int value;
        bool fits;
    };
    // Each case sits at a partition limit: 15 and 7 without preflag, and 7 and 3 with it (the
    // row-2 limits in the next test). One case on each side of every limit.
    const Case cases[] = {
        {0, 0, 15, true}, {0, 0, 16, false}, {0, 11, 7, true}, {0, 11, 8, false},
        {1, 0, 7, true},  {1, 0, 8, false},  {1, 11, 3, true}, {1, 11, 4, false},
    };
    for (const Case& c : cases) {
        GranuleInfo gi = long_granule(*state);
        gi.preflag = c.preflag;
        gi.scalefac[c.band] = c.value;
        // Only the first band of a partition is set; all other scalefactors are zero.
        EXPECT_EQ(scalefactor_bits(*state, gi) == 0, c.fits) << c.preflag << " band " << c.band << " = " << c.value;
    }
}

TEST(Scalefactors, Mpeg2CompressDecodesBackToTheLengths) {
    // The ISO decoding of scalefac_compress must give back slen, and the
    // scalefactor bits follow from the partition row.
    auto state = make_quantizer_state(16000);
    std::mt19937 rng(13);
    for (int trial = 0; trial < 300; ++trial) {
        GranuleInfo gi{};
        gi.block_type = trial % 3 == 0 ? kBlockShort : kBlockNormal;
        init_granule(*state, gi);
        gi.preflag = gi.block_type == kBlockNormal && trial % 2;
        // Row 2 of the partition table is used with preflag, row 0 without it.
        const int row = gi.preflag ? 2 : 0;
        const int kind = gi.block_type == kBlockShort ? 1 : 0;
        // The largest value each partition may hold. Row 0 picks the first list and row 2 the
        // second; the zeros mean those partitions must stay zero.
        const int limits[2][4] = {{15, 15, 7, 7}, {7, 3, 0, 0}};
        int b = 0;
        for (int p = 0; p < 4; ++p) {
            for (int k = 0; k < kLsfPartitionTable[row][kind][p]; ++k, ++b) {
                // Fills each partition with values within its limit, so the routine must always
                // succeed.
                gi.scalefac[b] = static_cast<int>(rng() % (limits[row / 2][p] + 1));
            }
        }
        ASSERT_EQ(scalefactor_bits(*state, gi), 0);
        int slen[4];
        const int sfc = gi.scalefac_compress;
        // Below 400 the lengths are packed in base 5 and base 4. For example, sfc = 83 gives 83 >>
        // 4 = 5, so slen 1, 0, and 83 % 16 = 3, so slen 0, 3.
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc % 16) >> 2;
            slen[3] = sfc % 4;
        } else {
            // The test expects no value from 400 to 499.
            ASSERT_GE(sfc, 500);
            // From 500 on, the preflag row uses only two lengths, in base 3.
            slen[0] = (sfc - 500) / 3;
            slen[1] = (sfc - 500) % 3;
            slen[2] = slen[3] = 0;
        }
        int bits = 0;
        b = 0;
        for (int p = 0; p < 4; ++p) {
            ASSERT_EQ(slen[p], gi.slen[p]);
            for (int k = 0; k < kLsfPartitionTable[row][kind][p]; ++k, ++b) {
                // Each value must be below 2^slen, so the length must be large enough for it.
                ASSERT_LT(gi.scalefac[b], 1 << slen[p]) << "value does not fit its length";
            }
            bits += slen[p] * kLsfPartitionTable[row][kind][p];
        }
        EXPECT_EQ(gi.scalefac_bits, bits);
        // The granule must point at the partition row that was actually used.
        EXPECT_EQ(gi.lsf_partition, kLsfPartitionTable[row][kind]);
    }
}

TEST(Scalefactors, StoreSharesEqualGranuleOneValuesThroughScfsi) {
    auto state = make_quantizer_state(44100);
    Layer3SideInfo side{};
    for (int gr = 0; gr < 2; ++gr) {
        GranuleInfo& gi = side.granule[gr][0];
        gi.block_type = kBlockNormal;
        init_granule(*state, gi);
        std::fill(std::begin(gi.ix), std::end(gi.ix), 2);  // no all-zero band
        // The values are in 1..4, so every band is coded. Bands 0 to 10 are the same in both
        // granules, while bands 11 to 20 are shifted by one in granule 1.
        for (int b = 0; b < 21; ++b) gi.scalefac[b] = (b * 5 + gr * (b >= 11 ? 1 : 0)) % 4 + 1;
        gi.scalefac[0] = 3;  // odd: keeps scalefac_scale at 0
        gi.scalefac[11] = 0;  // keeps preflag off
        ASSERT_EQ(scalefactor_bits(*state, gi), 0);
    }
    // Granule 0 is stored first, so that granule 1 can be compared with it.
    store_best_scalefactors(*state, 0, 0, side);
    // Granule 1's count as set by scalefactor_bits, before any sharing.
    const int bits_alone = side.granule[1][0].scalefac_bits;
    store_best_scalefactors(*state, 1, 0, side);
    const GranuleInfo& g1 = side.granule[1][0];
    // The two groups below band 11 are shared; the two groups from band 11 on are not.
    EXPECT_EQ(side.scfsi[0][0], 1);
    EXPECT_EQ(side.scfsi[0][1], 1);
    EXPECT_EQ(side.scfsi[0][2], 0);
    EXPECT_EQ(side.scfsi[0][3], 0);
    // Shared bands are marked -1 in granule 1.
    for (int b = 0; b < 11; ++b) EXPECT_EQ(g1.scalefac[b], -1) << b;
    for (int b = 11; b < 21; ++b) EXPECT_GE(g1.scalefac[b], 0) << b;
    // Only bands 11..20 are written now.
    int m2 = 0;
    for (int b = 11; b < 21; ++b) m2 = std::max(m2, g1.scalefac[b]);
    // The second length for each MPEG-1 scalefac_compress value.
    const int slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
    EXPECT_LT(m2, 1 << slen2[g1.scalefac_compress]);
    // Only the 10 bands from band 11 onward are counted, each at the second length.
    EXPECT_EQ(g1.scalefac_bits, 10 * slen2[g1.scalefac_compress]);
    EXPECT_LT(g1.scalefac_bits, bits_alone);
}

TEST(Scalefactors, StoreMarksSilentBandsAndHalvesEvenScalefactors) {
    auto state = make_quantizer_state(44100);
    Layer3SideInfo side{};
    GranuleInfo& gi = side.granule[0][1];
    gi.block_type = kBlockNormal;
    init_granule(*state, gi);
    std::fill(std::begin(gi.ix), std::end(gi.ix), 1);
    // Even values 0, 2, 4 and 6, which halve exactly to 0 through 3.
    for (int b = 0; b < 21; ++b) gi.scalefac[b] = 2 * (b % 4);
    gi.scalefac[5] = 3;  // odd, but its band is silent: any value will do
    // Clears band 5's lines so that this band is silent.
    for (int i = state->sfb.l[5]; i < state->sfb.l[6]; ++i) gi.ix[i] = 0;
    ASSERT_EQ(scalefactor_bits(*state, gi), 0);
    store_best_scalefactors(*state, 0, 1, side);
    // Because every coded scalefactor is even, the coarser scale is chosen and the values are
    // halved.
    EXPECT_EQ(gi.scalefac_scale, 1);
    // The silent band's odd value is replaced by 0.
    EXPECT_EQ(gi.scalefac[5], 0);
    for (int b = 0; b < 21; ++b) {
        if (b != 5) {
            EXPECT_EQ(gi.scalefac[b], b % 4) << b;
        }
    }
    // The halved values fit in 2 bits, so the total falls below 3 bits for each of the 21 bands.
    EXPECT_LT(gi.scalefac_bits, 11 * 3 + 10 * 3);
}

}  // namespace
}  // namespace vorn
