#include "analysis/masking_spread.h"

#include <algorithm>
#include <cmath>

#include "analysis/fast_log.h"

namespace vorn {

namespace {

// Masking factor per tonality index.
constexpr float kTonalityFactor[kMaxMaskIndex + 1] = {1.0f,     0.79433f, 0.63096f, 0.63096f, 0.63096f,
                                                      0.63096f, 0.63096f, 0.25119f, 0.11749f};
// Partition distance within which maskers add with a boost, per tonality index.
constexpr int kMaskAddReach[kMaxMaskIndex + 1] = {2, 2, 2, 1, 1, 1, 0, 0, -1};

constexpr float sq(float x) { return x * x; }
constexpr int kNearGainCount = 10;
constexpr float kNearGain[kNearGainCount] = {sq(1.33352f), sq(1.35879f), sq(1.38454f), sq(1.39497f), sq(1.40548f),
                                             sq(1.3537f),  sq(1.30382f), sq(1.22321f), sq(1.14758f), 1.0f};
constexpr float kNearRatioLimit = 3.6517413f;  // 10^(9/16): beyond it near maskers add plainly
constexpr float kFarRatioLimit = 31.622776f;   // 10^1.5: beyond it the weaker far masker is dropped
constexpr float kLog10Of2 = 0.30103f;

int index_from_ratio(float peak_sum, float avg_sum, int lines) {
    const float idx = 20.0f * (peak_sum - avg_sum) / (avg_sum * static_cast<float>(lines - 1));
    if (!(idx > 0.0f)) return 0;
    return idx >= static_cast<float>(kMaxMaskIndex) ? kMaxMaskIndex : static_cast<int>(idx);
}

}  // namespace

void partition_energies(const PartitionLayout& layout, const float* energy, PartitionSpectrum& p) {
    int j = 0;
    for (int b = 0; b < layout.partition_count; ++b) {
        float sum = 0.0f;
        float peak = 0.0f;
        for (int end = j + layout.numlines[b]; j < end; ++j) {
            sum += energy[j];
            peak = std::max(peak, energy[j]);
        }
        p.eb[b] = sum;
        p.max[b] = peak;
        p.avg[b] = sum * layout.rnumlines[b];
    }
}

void tonality_index(const PartitionLayout& layout, PartitionSpectrum& p) {
    const int count = layout.partition_count;
    const int* n = layout.numlines;
    if (count < 2) {
        std::fill_n(p.mask_index, count, 0);
        return;
    }
    {
        const float a = p.avg[0] + p.avg[1];
        p.mask_index[0] = a > 0.0f ? index_from_ratio(2.0f * std::max(p.max[0], p.max[1]), a, n[0] + n[1]) : 0;
    }
    for (int b = 1; b < count - 1; ++b) {
        const float a = p.avg[b - 1] + p.avg[b] + p.avg[b + 1];
        if (a > 0.0f) {
            const float m = std::max({p.max[b - 1], p.max[b], p.max[b + 1]});
            p.mask_index[b] = index_from_ratio(3.0f * m, a, n[b - 1] + n[b] + n[b + 1]);
        } else {
            p.mask_index[b] = 0;
        }
    }
    const int b = count - 1;
    const float a = p.avg[b - 1] + p.avg[b];
    p.mask_index[b] = a > 0.0f ? index_from_ratio(2.0f * std::max(p.max[b - 1], p.max[b]), a, n[b - 1] + n[b]) : 0;
}

float mask_combine(float m1, float m2, int distance, int reach) {
    m1 = std::max(m1, 0.0f);
    m2 = std::max(m2, 0.0f);
    if (m1 <= 0.0f) return m2;
    if (m2 <= 0.0f) return m1;
    const float ratio = m2 > m1 ? m2 / m1 : m1 / m2;
    if (std::abs(distance) <= reach) {
        if (ratio >= kNearRatioLimit) return m1 + m2;
        const int i = std::min(static_cast<int>(fast_log2(ratio) * kLog10Of2 * 16.0f), kNearGainCount - 1);
        return (m1 + m2) * kNearGain[i];
    }
    if (ratio < kFarRatioLimit) return m1 + m2;
    return std::max(m1, m2);
}

void spread_masking(const PartitionLayout& layout, PartitionSpectrum& p) {
    const float* s3 = layout.s3.data();
    for (int b = 0; b < layout.partition_count; ++b) {
        const int first = layout.spread_range[b][0];
        const int last = layout.spread_range[b][1];
        const int reach = kMaskAddReach[p.mask_index[b]];
        float ecb = *s3++ * p.eb[first] * kTonalityFactor[p.mask_index[first]];
        int dd = p.mask_index[first];
        for (int kk = first + 1; kk <= last; ++kk) {
            const float x = *s3++ * p.eb[kk] * kTonalityFactor[p.mask_index[kk]];
            ecb = mask_combine(ecb, x, kk - b, reach);
            dd += p.mask_index[kk];
        }
        const int n = last - first + 1;
        const int d = (1 + 2 * dd) / (2 * n);
        p.mean_mask[b] = kTonalityFactor[d] * 0.5f;
        p.ecb[b] = ecb * p.mean_mask[b];
    }
}

}  // namespace vorn
