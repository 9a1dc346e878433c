// Scalefactor storage: the cheapest scalefac_compress (MPEG-1) or slen and
// partition row (MPEG-2/2.5), pre-emphasis, scalefac_scale and scfsi.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/scalefactor_lengths.h"
#include "config/standard_tables.h"

namespace vorn {
namespace {

// Cost sentinel: a cost that stays at this value means no scalefac_compress row fits.
constexpr int kNoFit = 100000;
constexpr int kPreflagFirst = 11;  // pre-emphasis covers long bands 11..20
constexpr int kPreflagEnd = 21;
// The limits bound the largest value in each partition; preflag selects the second row, which
// allows none in the last two partitions.
constexpr int kLsfLargest[2][4] = {{15, 15, 7, 7}, {7, 3, 0, 0}};  // row 0 and row 2
constexpr int kLsfPreflagRow = 2;
constexpr int kLsfPreflagCompressBase = 500;
// The four scfsi groups cover long bands 0–5, 6–10, 11–15 and 16–20.
constexpr int kScfsiBandEdges[5] = {0, 6, 11, 16, 21};
// Marks a band whose quantized lines are all zero, so its value need not fit.
constexpr int kMarkAllZero = -2;
// Marks a band taken from granule 0; write_mpeg1_scalefactors skips it.
constexpr int kMarkShared = -1;

int compress_cost(int k, bool is_short) {
    // Long blocks have 11 bands at slen1 and 10 at slen2; short blocks have 6 bands of 3 windows
    // in each part.
    return is_short ? 18 * kSlen1[k] + 18 * kSlen2[k] : 11 * kSlen1[k] + 10 * kSlen2[k];
}

// The bit length of v: 0 gives 0, 5 gives 3 and 15 gives 4; negative values give 0.
int bits_for_value(int v) {
    int n = 0;
    while (v > 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Starts at 0, so negative marks never count as the largest.
int largest_in(const int32_t* v, int first, int end) {
    int m = 0;
    for (int b = first; b < end; ++b) m = std::max(m, static_cast<int>(v[b]));
    return m;
}

bool all_at_least_pretab(const GranuleInfo& gi, bool zero_band_ok) {
    for (int b = kPreflagFirst; b < kPreflagEnd; ++b) {
        const int v = gi.scalefac[b];
        if (v < kPretab[b] && !(zero_band_ok && v == kMarkAllZero)) return false;
    }
    return true;
}

void remove_pretab(GranuleInfo& gi) {
    for (int b = kPreflagFirst; b < kPreflagEnd; ++b) {
        // Only positive values are lowered, so bands marked all-zero keep their mark.
        if (gi.scalefac[b] > 0) gi.scalefac[b] -= kPretab[b];
    }
    gi.preflag = 1;
}

int scalefactor_bits_mpeg1(GranuleInfo& gi) {
    const bool is_short = gi.block_type == kBlockShort;
    if (!is_short && !gi.preflag && all_at_least_pretab(gi, false)) remove_pretab(gi);
    const int m1 = largest_in(gi.scalefac, 0, gi.band_split);
    const int m2 = largest_in(gi.scalefac, gi.band_split, gi.band_count);
    int best = kNoFit;
    // Strict less keeps the lowest k among rows of equal cost.
    for (int k = 0; k < 16; ++k) {
        if (m1 < (1 << kSlen1[k]) && m2 < (1 << kSlen2[k]) && compress_cost(k, is_short) < best) {
            best = compress_cost(k, is_short);
            gi.scalefac_compress = k;
        }
    }
    gi.scalefac_bits = best;
    // Returns 1 when no row fits, leaving scalefac_bits at kNoFit.
    return best == kNoFit;
}

int scalefactor_bits_lsf(GranuleInfo& gi) {
    const int row = gi.preflag ? kLsfPreflagRow : 0;
    const int kind = gi.block_type == kBlockShort ? 1 : 0;
    const int* counts = kLsfPartitionTable[row][kind];
    const int* limit = kLsfLargest[gi.preflag ? 1 : 0];
    int largest[4];
    int b = 0;
    int too_large = 0;
    for (int p = 0; p < 4; ++p) {
        largest[p] = largest_in(gi.scalefac, b, b + counts[p]);
        b += counts[p];
        // Counts the partitions over their limit; a nonzero count is returned with slen, partition
        // and compress unchanged.
        if (largest[p] > limit[p]) ++too_large;
    }
    if (too_large) return too_large;
    for (int p = 0; p < 4; ++p) gi.slen[p] = bits_for_value(largest[p]);
    gi.lsf_partition = counts;
    if (row == 0) {
        // For example, slen 3, 2, 1, 0 packs to 240 + 32 + 4 + 0 = 276.
        gi.scalefac_compress = 80 * gi.slen[0] + 16 * gi.slen[1] + 4 * gi.slen[2] + gi.slen[3];
    } else {
        // The limits make slen[2] and slen[3] zero here; slen 3 and 2 give 500 + 9 + 2 = 511.
        gi.scalefac_compress = kLsfPreflagCompressBase + 3 * gi.slen[0] + gi.slen[1];
    }
    gi.scalefac_bits = 0;
    for (int p = 0; p < 4; ++p) gi.scalefac_bits += gi.slen[p] * counts[p];
    return 0;
}

void mark_all_zero_bands(GranuleInfo& gi) {
    int j = 0;
    for (int b = 0; b < gi.band_count; ++b) {
        const int end = j + gi.band_width[b];
        bool zero = true;
        // A band is all zero when every one of its band_width lines has ix 0.
        for (int k = j; k < end && zero; ++k) zero = gi.ix[k] == 0;
        if (zero) gi.scalefac[b] = kMarkAllZero;
        j = end;
    }
}

// Halves the scalefactors under a doubled scalefac_scale when they are all even.
bool try_scalefac_scale(GranuleInfo& gi) {
    if (gi.scalefac_scale || gi.preflag) return false;
    int bits = 0;
    for (int b = 0; b < gi.band_count; ++b) {
        // OR-ing the positive values leaves bit 0 clear only when all of them are even; 4, 6 and 2
        // give 6, and they halve to 2, 3 and 1.
        if (gi.scalefac[b] > 0) bits |= gi.scalefac[b];
    }
    // With nothing positive, there is nothing to halve.
    if (bits == 0 || (bits & 1)) return false;
    for (int b = 0; b < gi.band_count; ++b) {
        if (gi.scalefac[b] > 0) gi.scalefac[b] /= 2;
    }
    gi.scalefac_scale = 1;
    return true;
}

// Granule 1 shares granule 0's scalefactors for every scfsi band where they
// agree, and recosts the rest.
void share_with_granule0(Layer3SideInfo& side, int ch) {
    const GranuleInfo& g0 = side.granule[0][ch];
    GranuleInfo& g1 = side.granule[1][ch];
    for (int band = 0; band < 4; ++band) {
        bool same = true;
        for (int b = kScfsiBandEdges[band]; b < kScfsiBandEdges[band + 1] && same; ++b) {
            // A negative value in granule 1 counts as a match.
            same = g1.scalefac[b] == g0.scalefac[b] || g1.scalefac[b] < 0;
        }
        if (!same) continue;
        for (int b = kScfsiBandEdges[band]; b < kScfsiBandEdges[band + 1]; ++b) g1.scalefac[b] = kMarkShared;
        side.scfsi[ch][band] = 1;
    }
    // Recosts with only the bands still sent: n1 and n2 count them, and m1 and m2 hold their
    // largest values.
    int m1 = 0, m2 = 0, n1 = 0, n2 = 0;
    for (int b = 0; b < 11; ++b) {
        if (g1.scalefac[b] == kMarkShared) continue;
        ++n1;
        m1 = std::max(m1, static_cast<int>(g1.scalefac[b]));
    }
    for (int b = 11; b < 21; ++b) {
        if (g1.scalefac[b] == kMarkShared) continue;
        ++n2;
        m2 = std::max(m2, static_cast<int>(g1.scalefac[b]));
    }
    for (int k = 0; k < 16; ++k) {
        if (m1 < (1 << kSlen1[k]) && m2 < (1 << kSlen2[k])) {
            const int cost = kSlen1[k] * n1 + kSlen2[k] * n2;
            // Keeps the current cost unless a row that fits is cheaper.
            if (cost < g1.scalefac_bits) {
                g1.scalefac_bits = cost;
                g1.scalefac_compress = k;
            }
        }
    }
}

}  // namespace

int scalefactor_bits(const EncoderState& state, GranuleInfo& gi) {
    // Two granules per frame mean the MPEG-1 layout.
    return state.config.granules_per_frame == 2 ? scalefactor_bits_mpeg1(gi) : scalefactor_bits_lsf(gi);
}

void store_best_scalefactors(EncoderState& state, int gr, int ch, Layer3SideInfo& side) {
    GranuleInfo& gi = side.granule[gr][ch];
    const bool mpeg1 = state.config.granules_per_frame == 2;
    // Marking first keeps all-zero bands out of the halving test and lets them pass the pretab
    // test.
    mark_all_zero_bands(gi);
    bool changed = try_scalefac_scale(gi);
    if (mpeg1 && !gi.preflag && gi.block_type != kBlockShort && all_at_least_pretab(gi, true)) {
        remove_pretab(gi);
        changed = true;
    }
    // scfsi is cleared on every call, so only share_with_granule0 sets it.
    std::fill(std::begin(side.scfsi[ch]), std::end(side.scfsi[ch]), 0);
    const bool share = mpeg1 && gr == 1 && side.granule[0][ch].block_type != kBlockShort &&
                       gi.block_type != kBlockShort;
    if (share) share_with_granule0(side, ch);
    for (int b = 0; b < gi.band_count; ++b) {
        // The marks are cleared after sharing compared them as negative, so those bands are
        // written as 0.
        if (gi.scalefac[b] == kMarkAllZero) gi.scalefac[b] = 0;
    }
    // Recosts after halving or pretab removal changed values, unless sharing has already recosted
    // them.
    if (changed && !share) scalefactor_bits(state, gi);
}

}  // namespace vorn
