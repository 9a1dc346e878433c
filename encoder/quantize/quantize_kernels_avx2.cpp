// AVX2 variants of the quantizer's line kernels. The levels come from the
// threshold table like those of quantize_line; the squared differences are
// formed eight at a time and then added to the sum one by one, in line
// order, so that every sum is the plain kernel's.
#include <immintrin.h>

#include <cmath>

#include "quantize/quantize_kernels.h"
#include "quantize/quantizer_tables.h"

#define VORN_AVX2 __attribute__((target("avx2")))

namespace vorn {
namespace {

constexpr int kLanes = 8;

VORN_AVX2 inline __m256i levels(__m256 x) {
    x = _mm256_min_ps(x, _mm256_set1_ps(kSaturatedLevel));
    const __m256i t = _mm256_cvttps_epi32(x);
    const __m256 above = _mm256_i32gather_ps(quantize_threshold + 1, t, 4);
    // The comparison's all-ones lanes are -1: subtracting them adds one.
    return _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(x, above, _CMP_GE_OQ)));
}

VORN_AVX2 inline __m256 squared_errors(const float* xr, __m256i ix, __m256 step) {
    const __m256 magnitude = _mm256_and_ps(_mm256_loadu_ps(xr), _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    const __m256 d = _mm256_sub_ps(magnitude, _mm256_mul_ps(_mm256_i32gather_ps(pow_4_3_table, ix, 4), step));
    return _mm256_mul_ps(d, d);
}

// Adds the eight lanes to sum in lane order.
VORN_AVX2 inline float add_in_order(float sum, __m256 v) {
    alignas(32) float lanes[kLanes];
    _mm256_store_ps(lanes, v);
    for (float x : lanes) sum += x;
    return sum;
}

}  // namespace

VORN_AVX2 void quantize_lines_avx2(const float* mag34, int32_t* ix, int count, float istep) {
    const __m256 s = _mm256_set1_ps(istep);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m256i q = levels(_mm256_mul_ps(_mm256_loadu_ps(mag34 + i), s));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ix + i), q);
    }
    for (; i < count; ++i) ix[i] = quantize_line(mag34[i] * istep);
}

VORN_AVX2 float quantized_noise_avx2(const float* xr, const int32_t* ix, int count, float step) {
    const __m256 s = _mm256_set1_ps(step);
    float noise = 0.0f;
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + i));
        noise = add_in_order(noise, squared_errors(xr + i, q, s));
    }
    for (; i < count; ++i) {
        const float d = std::fabs(xr[i]) - pow_4_3_table[ix[i]] * step;
        noise += d * d;
    }
    return noise;
}

VORN_AVX2 float noise_at_step_avx2(const float* xr, const float* mag34, int count, float step, float istep,
                                   float cap) {
    const __m256 s = _mm256_set1_ps(step);
    const __m256 inverse = _mm256_set1_ps(istep);
    float noise = 0.0f;
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m256i q = levels(_mm256_mul_ps(_mm256_loadu_ps(mag34 + i), inverse));
        noise = add_in_order(noise, squared_errors(xr + i, q, s));
        if (noise > cap) return noise;
    }
    for (; i < count; ++i) {
        const float d = std::fabs(xr[i]) - pow_4_3_table[quantize_line(mag34[i] * istep)] * step;
        noise += d * d;
        if (noise > cap) break;
    }
    return noise;
}

}  // namespace vorn
