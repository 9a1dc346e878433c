// AVX2 (and one AVX-512) variants of the quantizer's line kernels. The levels come from the
// threshold table like those of quantize_line; the squared differences are
// formed eight at a time and then added to the sum one by one, in line
// order, so that every sum is the plain kernel's.
#include <immintrin.h>

#include <algorithm>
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
    // Lines below 1 are common and share one threshold: no gather for them.
    const __m256 above = _mm256_testz_si256(t, t) ? _mm256_set1_ps(quantize_threshold[1])
                                                  : _mm256_i32gather_ps(quantize_threshold + 1, t, 4);
    // The comparison's all-ones lanes are -1: subtracting them adds one.
    return _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(x, above, _CMP_GE_OQ)));
}

VORN_AVX2 inline __m256 squared_errors(const float* xr, __m256i ix, __m256 step) {
    const __m256 magnitude = _mm256_and_ps(_mm256_loadu_ps(xr), _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    const __m256 d = _mm256_sub_ps(magnitude, _mm256_mul_ps(_mm256_i32gather_ps(pow_4_3_table, ix, 4), step));
    return _mm256_mul_ps(d, d);
}

// Adds the four lanes of v to the low lane of sum, in lane order.
VORN_AVX2 inline __m128 add_in_order(__m128 sum, __m128 v) {
    sum = _mm_add_ss(sum, v);
    sum = _mm_add_ss(sum, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    sum = _mm_add_ss(sum, _mm_movehl_ps(v, v));
    return _mm_add_ss(sum, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
}

// Adds the eight lanes to sum in lane order (in registers: reading them back
// from memory would wait on the store).
VORN_AVX2 inline float add_in_order(float sum, __m256 v) {
    const __m128 low = add_in_order(_mm_set_ss(sum), _mm256_castps256_ps128(v));
    return _mm_cvtss_f32(add_in_order(low, _mm256_extractf128_ps(v, 1)));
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

VORN_AVX2 void squared_errors_avx2(const float* xr, const int32_t* ix, int count, float step, float* errors) {
    const __m256 s = _mm256_set1_ps(step);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + i));
        _mm256_storeu_ps(errors + i, squared_errors(xr + i, q, s));
    }
    squared_errors_plain(xr + i, ix + i, count - i, step, errors + i);
}

VORN_AVX2 float scale_lines_avx2(float* mag34, int count, float factor, float peak) {
    const __m256 f = _mm256_set1_ps(factor);
    __m256 top = _mm256_set1_ps(peak);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(mag34 + i), f);
        _mm256_storeu_ps(mag34 + i, v);
        top = _mm256_max_ps(top, v);
    }
    // The maximum of magnitudes is the same in any order.
    const __m128 half = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
    const __m128 quarter = _mm_max_ps(half, _mm_movehl_ps(half, half));
    peak = _mm_cvtss_f32(_mm_max_ss(quarter, _mm_shuffle_ps(quarter, quarter, _MM_SHUFFLE(1, 1, 1, 1))));
    for (; i < count; ++i) {
        mag34[i] *= factor;
        peak = std::max(peak, mag34[i]);
    }
    return peak;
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

#define VORN_AVX512 __attribute__((target("avx512f")))

// g++ 12 reports the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as possibly uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

VORN_AVX512 void quantize_lines_avx512(const float* mag34, int32_t* ix, int count, float istep) {
    constexpr int kWide = 16;
    const __m512 s = _mm512_set1_ps(istep);
    const __m512 saturated = _mm512_set1_ps(kSaturatedLevel);
    int i = 0;
    for (; i + kWide <= count; i += kWide) {
        const __m512 x = _mm512_min_ps(_mm512_mul_ps(_mm512_loadu_ps(mag34 + i), s), saturated);
        const __m512i t = _mm512_cvttps_epi32(x);
        const __m512 above = _mm512_test_epi32_mask(t, t) == 0 ? _mm512_set1_ps(quantize_threshold[1])
                                                                : _mm512_i32gather_ps(t, quantize_threshold + 1, 4);
        const __mmask16 up = _mm512_cmp_ps_mask(x, above, _CMP_GE_OQ);
        _mm512_storeu_si512(ix + i, _mm512_mask_add_epi32(t, up, t, _mm512_set1_epi32(1)));
    }
    quantize_lines_avx2(mag34 + i, ix + i, count - i, istep);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vorn
