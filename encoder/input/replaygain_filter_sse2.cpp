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

    // sum a[i] y[k-i], i >= 1, for the sample at y, whose newest earlier
    // output y[k-1] is passed in a register: the recursion then never waits
    // for a value to come back from memory.
    __m128 feedback(const ReplayGainPair* y, __m128 newest) const {
        __m128 sum = _mm_mul_ps(a[1], newest);
        for (int i = 2; i <= order; ++i) sum = _mm_add_ps(sum, _mm_mul_ps(a[i], load_pair(y[-i])));
        return sum;
    }
};

// A stage running over the samples, holding its newest output.
template <int order>
struct Recursion {
    const Stage<order>& stage;
    __m128 newest;  // y[k-1]

    Recursion(const Stage<order>& s, const ReplayGainPair* y) : stage(s), newest(load_pair(y[-1])) {}

    // Samples k and k + 1 of y.
    void two(const ReplayGainPair* x, ReplayGainPair* y, int k) {
        const __m128 forward = stage.forward_two(x + k);
        const __m128 first = _mm_sub_ps(forward, stage.feedback(y + k, newest));
        store_pair(y[k], first);
        newest = _mm_sub_ps(_mm_movehl_ps(forward, forward), stage.feedback(y + k + 1, first));
        store_pair(y[k + 1], newest);
    }

    void one(const ReplayGainPair* x, ReplayGainPair* y, int k) {
        newest = _mm_sub_ps(stage.forward_one(x + k), stage.feedback(y + k, newest));
        store_pair(y[k], newest);
    }
};

inline __m128 add_energy(__m128 sum, const ReplayGainPair& p) {
    const __m128 v = load_pair(p);
    return _mm_add_ps(sum, _mm_mul_ps(v, v));
}

}  // namespace

ReplayGainEnergy replaygain_filter_sse2(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out, int n,
                                        const ReplayGainCoefficients& c) {
    // Both stages sample by sample, so that the Butterworth recursion runs
    // while the longer Yule-Walker one waits on its own latency.
    const Stage<kReplayGainYuleOrder> yule_stage(c.yule_b, c.yule_a);
    const Stage<kReplayGainButterOrder> butter_stage(c.butter_b, c.butter_a);
    Recursion<kReplayGainYuleOrder> yule(yule_stage, step);
    Recursion<kReplayGainButterOrder> butter(butter_stage, out);
    __m128 sum = _mm_setzero_ps();
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        yule.two(in, step, k);
        butter.two(step, out, k);
        sum = add_energy(add_energy(sum, out[k]), out[k + 1]);
    }
    if (k < n) {
        yule.one(in, step, k);
        butter.one(step, out, k);
        sum = add_energy(sum, out[k]);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    return {lanes[0], lanes[1]};
}

}  // namespace vorn

#endif
