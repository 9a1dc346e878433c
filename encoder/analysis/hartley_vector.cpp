// Vector kernel of the fast Hartley transform. Within a pass the rotated
// butterflies of indices i = 1 .. k1/2 - 1 touch disjoint values, so four
// neighbouring indices are merged at once: the values at i .. i + 3 are
// loaded as they lie, those at k1 - i .. k1 - i - 3 loaded and reversed.
// Every lane performs the scalar kernel's operations in its order, without
// fused multiply-adds, so both kernels give the same bits.
#include "analysis/fft.h"
#include "analysis/hartley_butterflies.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace vorn {

#if defined(__SSE2__)

namespace {

constexpr int kLanes = 4;
constexpr int kMaxRotations = 128;  // k1 / 2 of the last pass of a 1024-point transform

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Four values ending at index `last`, in descending index order.
inline __m128 load_descending(const float* p, int last) { return reversed(_mm_loadu_ps(p + last - (kLanes - 1))); }

inline void store_descending(float* p, int last, __m128 v) { _mm_storeu_ps(p + last - (kLanes - 1), reversed(v)); }

// Rotated butterflies of indices i .. i + 3 of the group at fi.
inline void rotated_butterflies4(float* fi, int k1, int i, const float* c1v, const float* s1v, const float* c2v,
                                 const float* s2v) {
    const int k2 = 2 * k1;
    const int k3 = 3 * k1;
    const int k4 = 4 * k1;
    const __m128 c1 = _mm_loadu_ps(c1v + i);
    const __m128 s1 = _mm_loadu_ps(s1v + i);
    const __m128 c2 = _mm_loadu_ps(c2v + i);
    const __m128 s2 = _mm_loadu_ps(s2v + i);
    const __m128 a_lo = _mm_loadu_ps(fi + i);
    const __m128 a_hi = load_descending(fi, k1 - i);
    const __m128 b_lo = _mm_loadu_ps(fi + k1 + i);
    const __m128 b_hi = load_descending(fi, k2 - i);
    const __m128 c_lo = _mm_loadu_ps(fi + k2 + i);
    const __m128 c_hi = load_descending(fi, k3 - i);
    const __m128 d_lo = _mm_loadu_ps(fi + k3 + i);
    const __m128 d_hi = load_descending(fi, k4 - i);
    const __m128 b1 = _mm_add_ps(_mm_mul_ps(c2, b_lo), _mm_mul_ps(s2, b_hi));
    const __m128 b2 = _mm_sub_ps(_mm_mul_ps(s2, b_lo), _mm_mul_ps(c2, b_hi));
    const __m128 d1 = _mm_add_ps(_mm_mul_ps(c2, d_lo), _mm_mul_ps(s2, d_hi));
    const __m128 d2 = _mm_sub_ps(_mm_mul_ps(s2, d_lo), _mm_mul_ps(c2, d_hi));
    const __m128 e_i = _mm_add_ps(a_lo, b1);
    const __m128 e_k1pi = _mm_sub_ps(a_lo, b1);
    const __m128 e_k1mi = _mm_add_ps(a_hi, b2);
    const __m128 e_k2mi = _mm_sub_ps(a_hi, b2);
    const __m128 o_i = _mm_add_ps(c_lo, d1);
    const __m128 o_k1pi = _mm_sub_ps(c_lo, d1);
    const __m128 o_k1mi = _mm_add_ps(c_hi, d2);
    const __m128 o_k2mi = _mm_sub_ps(c_hi, d2);
    const __m128 r_i = _mm_add_ps(_mm_mul_ps(c1, o_i), _mm_mul_ps(s1, o_k2mi));
    const __m128 r_k2mi = _mm_sub_ps(_mm_mul_ps(c1, o_k2mi), _mm_mul_ps(s1, o_i));
    const __m128 r_k1mi = _mm_add_ps(_mm_mul_ps(s1, o_k1mi), _mm_mul_ps(c1, o_k1pi));
    const __m128 r_k1pi = _mm_sub_ps(_mm_mul_ps(c1, o_k1mi), _mm_mul_ps(s1, o_k1pi));
    _mm_storeu_ps(fi + i, _mm_add_ps(e_i, r_i));
    _mm_storeu_ps(fi + k2 + i, _mm_sub_ps(e_i, r_i));
    store_descending(fi, k4 - i, _mm_add_ps(e_k2mi, r_k2mi));
    store_descending(fi, k2 - i, _mm_sub_ps(e_k2mi, r_k2mi));
    store_descending(fi, k1 - i, _mm_add_ps(e_k1mi, r_k1mi));
    store_descending(fi, k3 - i, _mm_sub_ps(e_k1mi, r_k1mi));
    _mm_storeu_ps(fi + k1 + i, _mm_add_ps(e_k1pi, r_k1pi));
    _mm_storeu_ps(fi + k3 + i, _mm_sub_ps(e_k1pi, r_k1pi));
}

}  // namespace

void hartley_transform_vector(float* data, int half_length) {
    using namespace hartley;
    const int n = 2 * half_length;
    // Rotations of one pass, by the scalar recurrence, one per index.
    float c1[kMaxRotations];
    float s1[kMaxRotations];
    float c2[kMaxRotations];
    float s2[kMaxRotations];
    int pass = 0;
    for (int k1 = 4; k1 < n; k1 *= 4, ++pass) {
        const int k4 = 4 * k1;
        const int half = k1 / 2;
        Rotation r{1.0f, 0.0f, 1.0f, 0.0f};
        for (int i = 1; i < half; ++i) {
            r = next_rotation(r, kTwiddleSeeds[pass][0], kTwiddleSeeds[pass][1]);
            c1[i] = r.c1;
            s1[i] = r.s1;
            c2[i] = r.c2;
            s2[i] = r.s2;
        }
        for (float* fi = data; fi < data + n; fi += k4) {
            stage_butterflies(fi, k1);
            int i = 1;
            for (; i + kLanes <= half; i += kLanes) rotated_butterflies4(fi, k1, i, c1, s1, c2, s2);
            for (; i < half; ++i) rotated_butterfly(fi, k1, i, Rotation{c1[i], s1[i], c2[i], s2[i]});
        }
    }
}

#else

// Without SSE the vector sets run the plain kernel.
void hartley_transform_vector(float* data, int half_length) { hartley_transform(data, half_length); }

#endif

}  // namespace vorn
