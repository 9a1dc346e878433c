/*
 * Runs both IIR stages over one channel of the sample pairs and then over the other, returning
 * each channel's output energy. select_replaygain_filter picks this plain kernel or the SSE2 one.
 */
#include "input/replaygain_filter.h"

#include "config/vector_routines.h"

namespace vorn {
namespace {

// One stage over one channel (lane) of the pairs.
template <int order>
void iir_stage(const ReplayGainPair* x, ReplayGainPair* y, int n, int lane, const float* b, const float* a) {
    for (int k = 0; k < n; ++k) {
        float forward = b[0] * x[k][lane];
        // Negative indices read the history pairs in front of x, reaching back at most `order`
        // (10) pairs, which is why callers leave that many pairs ahead of each buffer.
        for (int i = 1; i <= order; ++i) forward += b[i] * x[k - i][lane];
        // a[0] is never read; the feedback sum starts at a[1].
        float feedback = a[1] * y[k - 1][lane];
        for (int i = 2; i <= order; ++i) feedback += a[i] * y[k - i][lane];
        y[k][lane] = forward - feedback;
    }
}

float filter_lane(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out, int n, int lane,
                  const ReplayGainCoefficients& c) {
    iir_stage<kReplayGainYuleOrder>(in, step, n, lane, c.yule_b, c.yule_a);
    // This stage reads step, including its history, as just written by the Yule stage.
    iir_stage<kReplayGainButterOrder>(step, out, n, lane, c.butter_b, c.butter_a);
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += out[k][lane] * out[k][lane];
    return sum;
}

}  // namespace

ReplayGainEnergy replaygain_filter_plain(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out, int n,
                                         const ReplayGainCoefficients& c) {
    const float left = filter_lane(in, step, out, n, 0, c);
    const float right = filter_lane(in, step, out, n, 1, c);
    return {left, right};
}

ReplayGainFilterFn select_replaygain_filter(int32_t vector_set_id) {
#if defined(__SSE2__)
    // The vector kernel can only be chosen in an SSE2 build; otherwise every id gets the plain
    // kernel.
    if (vector_set_id != kVectorSetNone) return replaygain_filter_sse2;
#else
    (void)vector_set_id;
#endif
    return replaygain_filter_plain;
}

}  // namespace vorn
