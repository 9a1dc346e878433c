// Bit count of the quantized lines of a granule: the count1 quadruples at
// the top, the big-values pairs below in up to three regions, each with its
// cheapest table; and the set-up of the counting routines.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "bitstream/huffman.h"
#include "bitstream/huffman_choice.h"

namespace vorn {
namespace {

// Builds the region split of every even big-values count from the table of
// splits by the band in which the big-values region ends.
void build_region_split_table(EncoderState& state) {
    static constexpr int8_t kSplitByBand[23][2] = {
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 3},
        {3, 4}, {3, 4}, {3, 4}, {4, 5}, {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7},
    };
    const int* l = state.sfb.l;
    for (int i = 2; i <= kGranuleLines; i += 2) {
        int k = 1;
        while (k < 22 && l[k] < i) ++k;
        int r0 = kSplitByBand[k][0];
        while (r0 >= 0 && l[r0 + 1] > i) --r0;
        if (r0 < 0) r0 = kSplitByBand[k][0];
        int r1 = kSplitByBand[k][1];
        while (r1 >= 0 && l[r0 + r1 + 2] > i) --r1;
        if (r1 < 0) r1 = kSplitByBand[k][1];
        state.quantizer.region_split[i / 2] = RegionSplit{static_cast<int8_t>(r0), static_cast<int8_t>(r1)};
    }
}

// Quantized lines shaped like a granule's: large values at the bottom,
// falling to zeros and ones at the top, from a fixed pseudo-random sequence.
void typical_granule(int32_t ix[kGranuleLines]) {
    uint32_t seed = 12345;
    for (int i = 0; i < kGranuleLines; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int top = i < 64 ? 40 : i < 192 ? 9 : i < 320 ? 3 : 1;
        ix[i] = static_cast<int32_t>((seed >> 16) % static_cast<uint32_t>(top + 1));
    }
}

// Seconds for one routine to choose the tables of the granule's regions,
// the best of a few tries.
double region_choice_seconds(ChooseRegionTableFn choose, const int32_t* ix) {
    static constexpr int kRegionEnds[] = {0, 24, 64, 128, 192, 256, 320, 400};
    constexpr int kTries = 5;
    constexpr int kRounds = 20;
    double best = 1e9;
    int sink = 0;
    for (int t = 0; t < kTries; ++t) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r) {
            for (size_t k = 1; k < std::size(kRegionEnds); ++k) {
                int bits = 0;
                sink += choose(ix + kRegionEnds[k - 1], ix + kRegionEnds[k], bits) + bits;
            }
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    // Keeps the calls from being optimised away.
    volatile int keep = sink;
    (void)keep;
    return best;
}

// The gathers of the AVX2 sums are fast on some processors and slower than
// scalar loads on others: the two forms are timed once per process on a
// typical granule and the faster is kept. Both give the same tables and bits.
ChooseRegionTableFn faster_gather_or_scalar() {
    static const ChooseRegionTableFn faster = [] {
        int32_t ix[kGranuleLines];
        typical_granule(ix);
        const double scalar = region_choice_seconds(choose_region_table_sse2, ix);
        const double gather = region_choice_seconds(choose_region_table_avx2, ix);
        return gather < scalar ? choose_region_table_avx2 : choose_region_table_sse2;
    }();
    return faster;
}

}  // namespace

ChooseRegionTableFn select_region_table_routine(int32_t vector_set_id) {
    if (vector_set_id >= kVectorSetAvx2) return faster_gather_or_scalar();
    if (vector_set_id >= kVectorSetSse2) return choose_region_table_sse2;
    return choose_region_table;
}

void huffman_setup(EncoderState& state) {
    state.quantizer.choose_region_table = select_region_table_routine(state.vectors.id);
    build_region_split_table(state);
}

int count_bits_quantized(const EncoderState& state, GranuleInfo& gi, NoiseMemo* memo) {
    const ChooseRegionTableFn choose = region_table_routine(state);
    const int* l = state.sfb.l;
    if (memo != nullptr) memo->count1_band = 0;

    int i = std::min(kGranuleLines, (gi.last_nonzero_line + 2) & ~1);
    while (i > 1 && gi.ix[i - 1] == 0 && gi.ix[i - 2] == 0) i -= 2;
    gi.count1_end = i;

    int bits_a = 0;
    int bits_b = 0;
    i = count_quadruples(gi.ix, i, 0, bits_a, bits_b);
    gi.count1table_select = bits_b < bits_a ? 1 : 0;
    int bits = std::min(bits_a, bits_b);
    gi.count1_bit_count = bits;
    gi.big_values = i;
    if (i == 0) return bits;

    int a1;
    int a2;
    if (gi.block_type == kBlockShort) {
        a1 = std::min(3 * state.sfb.s[3], i);
        a2 = i;
    } else if (gi.block_type != kBlockNormal) {
        gi.region0_count = 7;
        gi.region1_count = 13;
        a1 = std::min(l[8], i);
        a2 = i;
    } else {
        const RegionSplit split = state.quantizer.region_split[i / 2];
        gi.region0_count = split.region0_count;
        gi.region1_count = split.region1_count;
        a1 = l[split.region0_count + 1];
        a2 = l[split.region0_count + split.region1_count + 2];
        if (a2 < i) gi.table_select[2] = choose(gi.ix + a2, gi.ix + i, bits);
        a1 = std::min(a1, i);
        a2 = std::min(a2, i);
    }
    if (a1 > 0) gi.table_select[0] = choose(gi.ix, gi.ix + a1, bits);
    if (a1 < a2) gi.table_select[1] = choose(gi.ix + a1, gi.ix + a2, bits);

    if (state.config.huffman_search == 2) {
        gi.part2_3_length = bits;
        best_region_split(state, gi);
        bits = gi.part2_3_length;
    }
    if (memo != nullptr && gi.block_type == kBlockNormal) {
        int b = 0;
        while (l[b] < gi.big_values) ++b;
        memo->count1_band = b;
    }
    return bits;
}

}  // namespace vorn
