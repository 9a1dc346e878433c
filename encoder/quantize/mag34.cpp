/*
 * Computes |x|^(3/4) of a run of lines as sqrt(a*sqrt(a)), for example 16 gives sqrt(64) = 8, and
 * also returns the sum of |x| and the largest result. The plain version works line by line in
 * double, the SSE version does four lines at a time and then the rest line by line, and
 * select_mag34_core chooses between them.
 */
#include "quantize/mag34.h"

#include <immintrin.h>

#include <cmath>

namespace vorn {
namespace {

constexpr float kFlushBelow = 0x1p-80f;  // the SSE kernel treats smaller magnitudes as silence
constexpr int kLanes = 4;

// One line as the SSE kernel computes it, for the lines after the last group of four.
inline float mag34_single(float a) { return a < kFlushBelow ? 0.0f : std::sqrt(a * std::sqrt(a)); }

}  // namespace

float mag34_core_plain(const float* xr, float* mag34, int count, float& peak) {
    float sum = 0.0f;
    float largest = 0.0f;
    for (int i = 0; i < count; ++i) {
        // Double precision and no flushing of tiny values, unlike the SSE version.
        const double a = std::fabs(static_cast<double>(xr[i]));
        sum += static_cast<float>(a);
        const float v = static_cast<float>(std::sqrt(a * std::sqrt(a)));
        mag34[i] = v;
        if (v > largest) largest = v;
    }
    peak = largest;
    return sum;
}

float mag34_core_sse(const float* xr, float* mag34, int count, float& peak) {
    // Clearing the sign bit gives |x|.
    const __m128 sign_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 flush = _mm_set1_ps(kFlushBelow);
    __m128 sums = _mm_setzero_ps();
    __m128 largest = _mm_setzero_ps();
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(xr + i), sign_mask);
        sums = _mm_add_ps(sums, a);
        const __m128 v = _mm_sqrt_ps(_mm_mul_ps(a, _mm_sqrt_ps(a)));
        // Lanes below the flush level become zero in both output and peak.
        const __m128 kept = _mm_and_ps(v, _mm_cmpge_ps(a, flush));
        _mm_storeu_ps(mag34 + i, kept);
        largest = _mm_max_ps(largest, kept);
    }
    alignas(16) float lane_sum[kLanes];
    alignas(16) float lane_max[kLanes];
    _mm_store_ps(lane_sum, sums);
    _mm_store_ps(lane_max, largest);
    // The lane sums are added in a different order from the plain loop, so the last bits may
    // differ.
    float sum = (lane_sum[0] + lane_sum[1]) + (lane_sum[2] + lane_sum[3]);
    float top = std::fmax(std::fmax(lane_max[0], lane_max[1]), std::fmax(lane_max[2], lane_max[3]));
    for (; i < count; ++i) {
        const float a = std::fabs(xr[i]);
        sum += a;
        mag34[i] = mag34_single(a);
        top = std::fmax(top, mag34[i]);
    }
    peak = top;
    return sum;
}

Mag34CoreFn select_mag34_core(int32_t vector_set_id) {
    // Any nonzero id selects SSE.
    return vector_set_id == 0 ? mag34_core_plain : mag34_core_sse;
}

}  // namespace vorn
