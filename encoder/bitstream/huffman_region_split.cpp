// Search of every big-values region split, and of a count1 region extended
// by one pair, for the split that codes the granule in the fewest bits.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_choice.h"

namespace vorn {
namespace {

constexpr int kMaxRegion0 = 15;  // 4-bit region0_count
constexpr int kMaxRegion1 = 7;   // 3-bit region1_count
constexpr int kSplitSlots = 23;

// Cheapest first two regions for every end band r0 + r1 + 2.
struct SplitCandidates {
    int bits[kSplitSlots];
    int region0[kSplitSlots];
    int table0[kSplitSlots];
    int table1[kSplitSlots];
};

SplitCandidates search_first_regions(ChooseRegionTableFn choose, const int* l, const GranuleInfo& gi) {
    SplitCandidates c;
    std::fill(std::begin(c.bits), std::end(c.bits), kHuffmanImpossibleBits);
    for (int r0 = 0; r0 <= kMaxRegion0 && l[r0 + 1] < gi.big_values; ++r0) {
        int bits0 = 0;
        const int t0 = choose(gi.ix, gi.ix + l[r0 + 1], bits0);
        for (int r1 = 0; r1 <= kMaxRegion1 && l[r0 + r1 + 2] < gi.big_values; ++r1) {
            int bits = bits0;
            const int t1 = choose(gi.ix + l[r0 + 1], gi.ix + l[r0 + r1 + 2], bits);
            const int slot = r0 + r1;
            if (bits < c.bits[slot]) {
                c.bits[slot] = bits;
                c.region0[slot] = r0;
                c.table0[slot] = t0;
                c.table1[slot] = t1;
            }
        }
    }
    return c;
}

// Tries every third-region start r2 against the granule's part2_3_length,
// with the count1 layout of `base` (the same lines); takes any split that
// saves bits.
void search_third_region(ChooseRegionTableFn choose, const int* l, const SplitCandidates& c,
                         const GranuleInfo& base, GranuleInfo& gi) {
    for (int r2 = 2; r2 < kSplitSlots; ++r2) {
        if (l[r2] >= base.big_values) break;
        int bits = c.bits[r2 - 2] + base.count1_bit_count;
        if (bits >= gi.part2_3_length) break;
        const int t2 = choose(gi.ix + l[r2], gi.ix + base.big_values, bits);
        if (bits < gi.part2_3_length) {
            gi = base;
            gi.part2_3_length = bits;
            gi.region0_count = c.region0[r2 - 2];
            gi.region1_count = r2 - 2 - c.region0[r2 - 2];
            gi.table_select[0] = c.table0[r2 - 2];
            gi.table_select[1] = c.table1[r2 - 2];
            gi.table_select[2] = t2;
        }
    }
}

}  // namespace

void best_region_split(const EncoderState& state, GranuleInfo& gi) {
    if (gi.block_type == kBlockShort && state.config.granules_per_frame == 1) return;
    const ChooseRegionTableFn choose = region_table_routine(state);
    const int* l = state.sfb.l;
    GranuleInfo c = gi;  // the counting as it stands

    SplitCandidates candidates{};
    if (gi.block_type == kBlockNormal) {
        candidates = search_first_regions(choose, l, gi);
        search_third_region(choose, l, candidates, c, gi);
    }

    // Move the top big-values pair into the count1 region when it holds only 0 and 1.
    const int bv = c.big_values;
    if (bv == 0 || gi.ix[bv - 2] > 1 || gi.ix[bv - 1] > 1) return;
    const int end = c.count1_end + 2;
    if (end > kGranuleLines) return;
    c.count1_end = end;
    int bits_a = 0;
    int bits_b = 0;
    c.big_values = count_quadruples(gi.ix, end, bv, bits_a, bits_b);
    c.count1table_select = bits_b < bits_a ? 1 : 0;
    c.count1_bit_count = std::min(bits_a, bits_b);
    c.part2_3_length = c.count1_bit_count;

    if (gi.block_type == kBlockNormal) {
        search_third_region(choose, l, candidates, c, gi);
        return;
    }
    const int a1 = std::min(l[8], c.big_values);
    c.table_select[0] = choose(gi.ix, gi.ix + a1, c.part2_3_length);
    c.table_select[1] = choose(gi.ix + a1, gi.ix + c.big_values, c.part2_3_length);
    if (c.part2_3_length < gi.part2_3_length) gi = c;
}

}  // namespace vorn
