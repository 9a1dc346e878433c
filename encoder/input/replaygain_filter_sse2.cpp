// SSE2 kernel of the ReplayGain filter. A pair (left, right) fills two lanes;
// the forward sums, which read only input, are formed for two neighbouring
// samples in four lanes, the feedback sums sample by sample in two. Every
// lane multiplies and adds in the plain kernel's order, without fused
// multiply-adds, so both kernels give the same bits.
#include "input/replaygain_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vorn {
namespace {

// The pair at p in the low two lanes (the upper two zero).
inline __m128 load_pair(const ReplayGainPair& p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p)));
}

inline void store_pair(ReplayGainPair& p, __m128 v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&p), _mm_castps_si128(v));
}

// Two pairs from p on: sample k in the low lanes, k + 1 in the high ones.
inline __m128 load_two_pairs(const ReplayGainPair& p) { return _mm_loadu_ps(&p[0]); }

template <int order>
struct Stage {
    __m128 b[order + 1];
    __m128 a[order + 1];

    Stage(const float* bs, const float* as) {
        for (int i = 0; i <= order; ++i) {
            b[i] = _mm_set1_ps(bs[i]);
            a[i] = _mm_set1_ps(as[i]);
        }
    }

    // sum b[i] x[k-i] for samples k and k + 1.
    __m128 forward_two(const ReplayGainPair* x) const {
        __m128 sum = _mm_mul_ps(b[0], load_two_pairs(x[0]));
        for (int i = 1; i <= order; ++i) sum = _mm_add_ps(sum, _mm_mul_ps(b[i], load_two_pairs(x[-i])));
        return sum;
    }

    __m128 forward_one(const ReplayGainPair* x) const {
        __m128 sum = _mm_mul_ps(b[0], load_pair(x[0]));
        for (int i = 1; i <= order; ++i) sum = _mm_add_ps(sum, _mm_mul_ps(b[i], load_pair(x[-i])));
        return sum;
    }

    // sum a[i] y[k-i], i >= 1, for the sample at y.
    __m128 feedback(const ReplayGainPair* y) const {
        __m128 sum = _mm_mul_ps(a[1], load_pair(y[-1]));
        for (int i = 2; i <= order; ++i) sum = _mm_add_ps(sum, _mm_mul_ps(a[i], load_pair(y[-i])));
        return sum;
    }

    void run(const ReplayGainPair* x, ReplayGainPair* y, int n) const {
        int k = 0;
        for (; k + 2 <= n; k += 2) {
            const __m128 forward = forward_two(x + k);
            store_pair(y[k], _mm_sub_ps(forward, feedback(y + k)));
            store_pair(y[k + 1], _mm_sub_ps(_mm_movehl_ps(forward, forward), feedback(y + k + 1)));
        }
        if (k < n) store_pair(y[k], _mm_sub_ps(forward_one(x + k), feedback(y + k)));
    }
};

}  // namespace

ReplayGainEnergy replaygain_filter_sse2(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out, int n,
                                        const ReplayGainCoefficients& c) {
    Stage<kReplayGainYuleOrder>(c.yule_b, c.yule_a).run(in, step, n);
    Stage<kReplayGainButterOrder>(c.butter_b, c.butter_a).run(step, out, n);
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < n; ++k) {
        const __m128 v = load_pair(out[k]);
        sum = _mm_add_ps(sum, _mm_mul_ps(v, v));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    return {lanes[0], lanes[1]};
}

}  // namespace vorn

#endif
