/*
 * Computes, for each psychoacoustic partition, the energy, peak and mean of its lines, and a
 * tonality index from how far the peak stands above the mean. From these it builds the spread
 * masking threshold: each partition combines the weighted energies of its neighbours through a
 * nonlinear rule that boosts close, similar maskers and drops much weaker distant ones.
 * partition_energies must run before tonality_index, and both before the spreading. The spreading
 * has a plain routine, one channel at a time, and an AVX2 routine taking up to four channels in
 * lanes with the same operations in the same order; select_spread_masking picks one.
 */
#include "analysis/masking_spread.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/fast_log.h"
#include "config/float_steps.h"
#include "config/vector_routines.h"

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
// near_gain_index is floor(16 log10 ratio), so index 9, whose gain is 1.0, begins exactly at this
// ratio.
constexpr float kNearRatioLimit = 3.6517413f;  // 10^(9/16): beyond it near maskers add plainly
constexpr float kFarRatioLimit = 31.622776f;   // 10^1.5: beyond it the weaker far masker is dropped
constexpr float kLog10Of2 = 0.30103f;

int index_from_ratio(float peak_sum, float avg_sum, int lines) {
    // Example: three partitions of 4 lines, each with mean 1 and one with peak 2, give peak_sum 6
    // and avg_sum 3, so idx = 20 * 3 / (3 * 11) = 1.8, truncated to 1; a NaN or non-positive idx
    // gives 0, and anything from 8 up is clamped to 8.
    const float idx = 20.0f * (peak_sum - avg_sum) / (avg_sum * static_cast<float>(lines - 1));
    if (!(idx > 0.0f)) return 0;
    return idx >= static_cast<float>(kMaxMaskIndex) ? kMaxMaskIndex : static_cast<int>(idx);
}

// The ratios at which the near-masker gain index steps up: steps[j] is the
// smallest ratio of index j (j = 1..9; steps[0] = 1).
struct NearGainSteps {
    float ratio[kNearGainCount];
};

NearGainSteps find_near_gain_steps() {
    fast_log_init();
    NearGainSteps steps;
    steps.ratio[0] = 1.0f;
    for (int j = 1; j < kNearGainCount; ++j) {
        // Finds the first float in [1, kNearRatioLimit) where the index reaches j, so counting the
        // steps passed reproduces near_gain_index for the vector path.
        steps.ratio[j] =
            first_float_where(1.0f, kNearRatioLimit, [j](float ratio) { return near_gain_index(ratio) >= j; });
    }
    return steps;
}

const NearGainSteps& near_gain_steps() {
    // Built once on the first call; the static's initialisation runs fast_log_init before any step
    // is searched.
    static const NearGainSteps steps = find_near_gain_steps();
    return steps;
}

}  // namespace

int near_gain_index(float ratio) {
    // Example: ratio 2 gives 16 * 0.301 = 4.8, index 4, gain 1.40548 squared.
    return std::min(static_cast<int>(fast_log2(ratio) * kLog10Of2 * 16.0f), kNearGainCount - 1);
}

int near_gain_index_by_steps(float ratio) {
    const NearGainSteps& steps = near_gain_steps();
    int index = 0;
    for (int j = 1; j < kNearGainCount; ++j) index += ratio >= steps.ratio[j] ? 1 : 0;
    return index;
}

void partition_energies(const PartitionLayout& layout, const float* energy, PartitionSpectrum& p) {
    int j = 0;
    for (int b = 0; b < layout.partition_count; ++b) {
        float sum = 0.0f;
        float peak = 0.0f;
        // j runs on across partitions, so energy must hold the sum of all numlines entries,
        // partition after partition.
        for (int end = j + layout.numlines[b]; j < end; ++j) {
            sum += energy[j];
            peak = std::max(peak, energy[j]);
        }
        p.eb[b] = sum;
        p.max[b] = peak;
        // The peak starts at 0, so a partition without positive energy reports a peak of 0.
        p.avg[b] = sum * layout.rnumlines[b];
    }
}

void tonality_index(const PartitionLayout& layout, PartitionSpectrum& p) {
    const int count = layout.partition_count;
    const int* n = layout.numlines;
    // With fewer than two partitions there are no neighbours, and every index is 0.
    if (count < 2) {
        std::fill_n(p.mask_index, count, 0);
        return;
    }
    {
        const float a = p.avg[0] + p.avg[1];
        // The edge partitions use only two partitions, so their peak sum carries factor 2 instead
        // of the interior's 3.
        p.mask_index[0] = a > 0.0f ? index_from_ratio(2.0f * std::max(p.max[0], p.max[1]), a, n[0] + n[1]) : 0;
    }
    for (int b = 1; b < count - 1; ++b) {
        const float a = p.avg[b - 1] + p.avg[b] + p.avg[b + 1];
        // A silent neighbourhood gets index 0 rather than a division by zero.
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
    // Negative maskers are clamped first, so a zero or negative side leaves the other unchanged.
    if (m1 <= 0.0f) return m2;
    if (m2 <= 0.0f) return m1;
    const float ratio = m2 > m1 ? m2 / m1 : m1 / m2;
    // Example: m1 1, m2 2, distance 1, reach 2: ratio 2 is below the near limit, so the result is
    // 3 * 1.40548 squared, about 5.93; reach -1 never counts as near, reach 0 only at distance 0.
    if (std::abs(distance) <= reach) {
        if (ratio >= kNearRatioLimit) return m1 + m2;
        return (m1 + m2) * kNearGain[near_gain_index(ratio)];
    }
    if (ratio < kFarRatioLimit) return m1 + m2;
    return std::max(m1, m2);
}

void spread_masking(const PartitionLayout& layout, PartitionSpectrum& p) {
    // s3 holds one weight per pair (b, kk) of each spread range, concatenated in partition order,
    // and is consumed in that order.
    const float* s3 = layout.s3.data();
    for (int b = 0; b < layout.partition_count; ++b) {
        const int first = layout.spread_range[b][0];
        const int last = layout.spread_range[b][1];
        // The reach is the receiving partition b's, while each masker is weighted by its own
        // tonality.
        const int reach = kMaskAddReach[p.mask_index[b]];
        float ecb = *s3++ * p.eb[first] * kTonalityFactor[p.mask_index[first]];
        int dd = p.mask_index[first];
        for (int kk = first + 1; kk <= last; ++kk) {
            const float x = *s3++ * p.eb[kk] * kTonalityFactor[p.mask_index[kk]];
            ecb = mask_combine(ecb, x, kk - b, reach);
            dd += p.mask_index[kk];
        }
        const int n = last - first + 1;
        // The mean index over the range rounded half up: dd 7 over n 3 gives 15 / 6 = 2.
        const int d = (1 + 2 * dd) / (2 * n);
        p.mean_mask[b] = kTonalityFactor[d] * 0.5f;
        p.ecb[b] = ecb * p.mean_mask[b];
    }
}


void spread_masking_channels_plain(const PartitionLayout& layout, PartitionSpectrum* const* spectra, int count) {
    for (int c = 0; c < count; ++c) spread_masking(layout, *spectra[c]);
}

namespace {

// Compiles just these functions for AVX2 without changing the file's other code; they run only
// when select_spread_masking chooses them.
#define VORN_AVX2 __attribute__((target("avx2")))

constexpr int kLanes = 4;  // one analysis channel per lane

// kNearGain[near_gain_index(ratio)] in every lane whose ratio lies in
// [1, kNearRatioLimit), by comparison with the ratios where the index steps.
VORN_AVX2 inline __m128 near_gain_lanes(__m128 ratio, const NearGainSteps& steps) {
    // Each step whose ratio the lane reaches replaces the gain, so the last one passed wins, just
    // as the index counts them.
    __m128 gain = _mm_set1_ps(kNearGain[0]);
    for (int j = 1; j < kNearGainCount; ++j) {
        gain = _mm_blendv_ps(gain, _mm_set1_ps(kNearGain[j]), _mm_cmp_ps(ratio, _mm_set1_ps(steps.ratio[j]), _CMP_GE_OQ));
    }
    return gain;
}

// mask_combine in four lanes: every case computed, the lane's case selected.
VORN_AVX2 inline __m128 mask_combine_lanes(__m128 m1, __m128 m2, int distance, __m128i reach,
                                           const NearGainSteps& steps) {
    const __m128 zero = _mm_setzero_ps();
    m1 = _mm_max_ps(zero, m1);  // std::max(m, 0): m unless m < 0
    m2 = _mm_max_ps(zero, m2);
    const __m128 sum = _mm_add_ps(m1, m2);
    const __m128 larger = _mm_max_ps(m2, m1);   // m2 > m1 ? m2 : m1
    const __m128 smaller = _mm_min_ps(m1, m2);  // m1 < m2 ? m1 : m2
    const __m128 ratio = _mm_div_ps(larger, smaller);
    // Integer test reach > |distance| - 1, the same as |distance| <= reach in each lane.
    const __m128 near = _mm_castsi128_ps(_mm_cmpgt_epi32(reach, _mm_set1_epi32(std::abs(distance) - 1)));
    // The far case is the default; zero lanes may divide by zero here, but their results are
    // replaced below.
    __m128 result = _mm_blendv_ps(larger, sum, _mm_cmp_ps(ratio, _mm_set1_ps(kFarRatioLimit), _CMP_LT_OQ));
    // The near path is skipped when no lane is near, since its blend would leave result unchanged.
    if (_mm_movemask_ps(near) != 0) {
        const __m128 plain_sum = _mm_cmp_ps(ratio, _mm_set1_ps(kNearRatioLimit), _CMP_GE_OQ);
        const __m128 boosted = _mm_blendv_ps(_mm_mul_ps(sum, near_gain_lanes(ratio, steps)), sum, plain_sum);
        result = _mm_blendv_ps(result, boosted, near);
    }
    // The zero cases are applied last, m1 after m2, so a zero m1 wins as in the scalar order; both
    // zero gives m2, 0.
    result = _mm_blendv_ps(result, m1, _mm_cmp_ps(m2, zero, _CMP_LE_OQ));
    return _mm_blendv_ps(result, m2, _mm_cmp_ps(m1, zero, _CMP_LE_OQ));
}

}  // namespace

// count must not exceed four, one channel per lane; each real lane follows spread_masking's
// results operation for operation.
VORN_AVX2 void spread_masking_channels_avx2(const PartitionLayout& layout, PartitionSpectrum* const* spectra,
                                            int count) {
    const int partitions = layout.partition_count;
    const NearGainSteps& steps = near_gain_steps();
    // The channels side by side; lanes past count hold no energy.
    alignas(16) float eb[kMaxPartitions][kLanes] = {};
    alignas(16) float tonality[kMaxPartitions][kLanes] = {};
    alignas(16) int32_t reach[kMaxPartitions][kLanes];
    // Prefix sums turn each range's index total into one subtraction with the same integer as the
    // scalar loop.
    int index_sum[kLanes][kMaxPartitions + 1] = {};  // running sums of mask_index
    for (int b = 0; b < partitions; ++b) {
        for (int c = 0; c < kLanes; ++c) {
            // Empty lanes take index 0; their results are never written back.
            const int index = c < count ? spectra[c]->mask_index[b] : 0;
            eb[b][c] = c < count ? spectra[c]->eb[b] : 0.0f;
            tonality[b][c] = kTonalityFactor[index];
            reach[b][c] = kMaskAddReach[index];
            index_sum[c][b + 1] = index_sum[c][b] + index;
        }
    }
    const float* s3 = layout.s3.data();
    for (int b = 0; b < partitions; ++b) {
        const int first = layout.spread_range[b][0];
        const int last = layout.spread_range[b][1];
        const __m128i lane_reach = _mm_load_si128(reinterpret_cast<const __m128i*>(reach[b]));
        // Multiplied in the scalar order, weight times energy then tonality, so the lanes round
        // alike.
        __m128 ecb = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(*s3++), _mm_load_ps(eb[first])), _mm_load_ps(tonality[first]));
        for (int kk = first + 1; kk <= last; ++kk) {
            const __m128 x = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(*s3++), _mm_load_ps(eb[kk])), _mm_load_ps(tonality[kk]));
            ecb = mask_combine_lanes(ecb, x, kk - b, lane_reach, steps);
        }
        alignas(16) float lanes[kLanes];
        _mm_store_ps(lanes, ecb);
        const int n = last - first + 1;
        for (int c = 0; c < count; ++c) {
            // Only real channels are written back; the spare lanes are dropped.
            const int dd = index_sum[c][last + 1] - index_sum[c][first];
            PartitionSpectrum& p = *spectra[c];
            p.mean_mask[b] = kTonalityFactor[(1 + 2 * dd) / (2 * n)] * 0.5f;
            p.ecb[b] = lanes[c] * p.mean_mask[b];
        }
    }
}

// Any vector set from AVX2 upward takes the lane routine; all others take the plain one.
SpreadMaskingFn select_spread_masking(int32_t vector_set_id) {
    return vector_set_id >= kVectorSetAvx2 ? spread_masking_channels_avx2 : spread_masking_channels_plain;
}

}  // namespace vorn
