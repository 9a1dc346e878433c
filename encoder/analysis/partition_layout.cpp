/*
 * Builds the partition layout of one spectrum from its sample rate and size.
 * build_partition_layout groups the bins into partitions of about 0.34 Bark, stores their sizes
 * and a mid/side demasking factor per partition, and then maps the scalefactor bands onto
 * partitions through map_bands_to_partitions. partition_bark_values and build_spreading read
 * partition_count and numlines, so they run after the layout is built. build_spreading then
 * stores, for each maskee, only the span of maskers whose spreading value is positive.
 */
#include "analysis/partition_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/psy_setup.h"

namespace vorn {

namespace {

constexpr float kPartitionWidthBark = 0.34f;
constexpr float kStereoUnmaskBarkLimit = 15.5f;

}  // namespace

// The Bark value is capped at 15.5, so the angle runs from 0 to pi and the exponent from -2.5 up
// to 0. The factor therefore rises from 10^-2.5 (about 0.0032) at 0 Hz to 1 from 15.5 Bark
// upwards. At 7.75 Bark the angle is pi/2, the cosine is 0 and the factor is 10^-1.25, about
// 0.056.
float stereo_unmask(float freq_hz) {
    const float bark = std::min(freq_to_bark(freq_hz), kStereoUnmaskBarkLimit);
    const float angle = std::numbers::pi_v<float> * bark / kStereoUnmaskBarkLimit;
    return std::pow(10.0f, 1.25f * (1.0f - std::cos(angle)) - 2.5f);
}

void build_partition_layout(PartitionLayout& layout, float edge[kMaxPartitions + 1], float sfreq, int n, int m,
                            const int* band_edges, int n_sb) {
    const float df = sfreq / static_cast<float>(n);
    const int last_bin = n / 2;
    int first_bin[kMaxPartitions] = {};
    int j = 0;
    int count = 0;
    // On entry j is at most last_bin, and the Bark distance from a bin to itself is 0, so the
    // inner loop always takes at least one bin. Partitions end when the Bark span from their first
    // bin reaches 0.34, when the bins run out, or when kMaxPartitions partitions exist.
    while (count < kMaxPartitions) {
        const float bark1 = freq_to_bark(df * static_cast<float>(j));
        edge[count] = df * static_cast<float>(j);
        int j2 = j;
        while (freq_to_bark(df * static_cast<float>(j2)) - bark1 < kPartitionWidthBark && j2 <= last_bin) ++j2;
        first_bin[count] = j;
        layout.numlines[count] = j2 - j;
        layout.rnumlines[count] = j2 > j ? 1.0f / static_cast<float>(j2 - j) : 0.0f;
        ++count;
        j = j2;
        // The partition that ran past the last bin ends the loop. j is pulled back to last_bin so
        // that the top edge is the frequency of bin n/2, which is sfreq / 2.
        if (j > last_bin) {
            j = last_bin;
            break;
        }
    }
    layout.partition_count = count;
    edge[count] = df * static_cast<float>(j);
    for (int i = 0; i < kMaxPartitions; ++i) {
        // The factor is taken at the partition's middle bin, first_bin + numlines / 2. Unused
        // partitions get 1.
        layout.ms_mld[i] =
            i < count ? stereo_unmask(df * static_cast<float>(first_bin[i] + layout.numlines[i] / 2)) : 1.0f;
    }
    map_bands_to_partitions(layout, edge, sfreq, n, m, band_edges, n_sb);
}

void map_bands_to_partitions(PartitionLayout& layout, const float edge[kMaxPartitions + 1], float sfreq, int n, int m,
                             const int* band_edges, int n_sb) {
    layout.n_sb = n_sb;
    // Converts a band edge in lines into bins and Hz. For example, with n = 1024 and m = 576 there
    // are 0.889 bins per line; an upper edge of 4 lines gives floor(0.5 + 0.889 * 3.5) = 3, so i2
    // is bin 3.
    const float bins_per_line = static_cast<float>(n) / static_cast<float>(2 * m);
    const float hz_per_line = sfreq / static_cast<float>(2 * m);
    for (int sfb = 0; sfb < n_sb; ++sfb) {
        const float upper = static_cast<float>(band_edges[sfb + 1]);
        const int i2 = std::min(static_cast<int>(std::floor(0.5f + bins_per_line * (upper - 0.5f))), n / 2);
        // Partition of bin i2.
        int b = 0;
        int start = 0;
        while (b < layout.partition_count - 1 && start + layout.numlines[b] <= i2) start += layout.numlines[b++];
        layout.bo[sfb] = b;
        const float span = edge[b + 1] - edge[b];
        // w is the share of the partition's Hz span that lies below the band's upper edge, so
        // partitions_to_bands can split that partition between two bands. A zero span counts as
        // entirely below the edge.
        const float w = span > 0.0f ? (hz_per_line * upper - edge[b]) / span : 1.0f;
        layout.band_edge_weight[sfb] = std::clamp(w, 0.0f, 1.0f);
    }
}

PartitionBark partition_bark_values(const PartitionLayout& layout, float sfreq, int n) {
    PartitionBark bark;
    const float df = sfreq / static_cast<float>(n);
    int j = 0;
    for (int k = 0; k < layout.partition_count; ++k) {
        const int w = layout.numlines[k];
        const float j0 = static_cast<float>(j);
        // bval is the mean of the Bark values of the first and last bin. width measures the Bark
        // span between the outer half-bin edges.
        bark.bval[k] = 0.5f * (freq_to_bark(df * j0) + freq_to_bark(df * (j0 + static_cast<float>(w - 1))));
        bark.width[k] = freq_to_bark(df * (j0 + static_cast<float>(w) - 0.5f)) - freq_to_bark(df * (j0 - 0.5f));
        j += w;
    }
    return bark;
}

float spreading_function(float z) {
    // Distances above the masker are scaled by 3 and those below by 1.5, so the spreading falls
    // faster towards higher maskees. x is a dip only for t in [0.5, 2.5], where u^2 - 2u lies in
    // [-1, 0], so x lies in [-8, 0] and is lowest at t = 1.5.
    float t = z >= 0.0f ? 3.0f * z : 1.5f * z;
    float x = 0.0f;
    if (t >= 0.5f && t <= 2.5f) {
        const float u = t - 0.5f;
        x = 8.0f * (u * u - 2.0f * u);
    }
    t += 0.474f;
    const float y = 15.811389f + 7.5f * t - 17.5f * std::sqrt(1.0f + t * t);
    // An exact zero here lets build_spreading trim rows that reach no maskers.
    if (y <= -60.0f) return 0.0f;
    return std::exp((x + y) * 0.2302585093f) / 0.6609193f;
}

void build_spreading(PartitionLayout& layout, const PartitionBark& bark, const float norm[kMaxPartitions]) {
    const int count = layout.partition_count;
    float s3[kMaxPartitions][kMaxPartitions];
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            // Row i is the maskee and column j the masker.
            s3[i][j] = spreading_function(bark.bval[i] - bark.bval[j]) * bark.width[j] * norm[i];
        }
    }
    layout.s3.clear();
    for (int i = 0; i < count; ++i) {
        int first = 0;
        while (first < count && !(s3[i][first] > 0.0f)) ++first;
        int last = count - 1;
        while (last > 0 && !(s3[i][last] > 0.0f)) --last;
        if (first > last) first = last;  // no masker at all: keep one (zero) coefficient
        layout.spread_range[i][0] = first;
        layout.spread_range[i][1] = last;
        // layout.s3 holds the rows back to back in maskee order, so row i occupies
        // spread_range[i][1] - spread_range[i][0] + 1 entries.
        for (int j = first; j <= last; ++j) layout.s3.push_back(s3[i][j]);
    }
}

}  // namespace vorn
