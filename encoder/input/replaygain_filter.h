// The equal-loudness filter of the ReplayGain analysis over both channels at
// once: a 10th-order Yule-Walker stage, a 2nd-order Butterworth high-pass
// stage and the energy of the output, in single precision. Samples are kept
// as (left, right) pairs; the plain kernel filters the channels one after
// the other, the vector kernel both in two lanes of one pass. Both give the
// same bits: every lane rounds in the plain kernel's order.
#pragma once

#include <cstdint>

namespace vorn {

constexpr int kReplayGainYuleOrder = 10;
constexpr int kReplayGainButterOrder = 2;

// One rate's filter row, in the single precision the filters run in.
struct ReplayGainCoefficients {
    float yule_b[kReplayGainYuleOrder + 1];
    float yule_a[kReplayGainYuleOrder + 1];
    float butter_b[kReplayGainButterOrder + 1];
    float butter_a[kReplayGainButterOrder + 1];
};

using ReplayGainPair = float[2];  // left, right

// Energy of the filtered output of each channel over the samples filtered.
struct ReplayGainEnergy {
    float left;
    float right;
};

// Filters n sample pairs. in, step (Yule output) and out (Butterworth
// output) point at the first new pair; the 10 pairs in front of each are the
// earlier samples the stages read. Each stage computes
//   y[k] = sum b[i] x[k-i] - sum a[i] y[k-i],
// both sums from the newest sample upward: the analysis is defined with this
// rounding order, and any other order changes the outputs in their last
// bits, which the recursion then carries on. The energy is summed over the
// outputs in order.
using ReplayGainFilterFn = ReplayGainEnergy (*)(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out,
                                                int n, const ReplayGainCoefficients& c);

ReplayGainEnergy replaygain_filter_plain(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out, int n,
                                         const ReplayGainCoefficients& c);

// SSE2 kernel: the channels in two lanes; the forward sums of two
// neighbouring samples in four.
ReplayGainEnergy replaygain_filter_sse2(const ReplayGainPair* in, ReplayGainPair* step, ReplayGainPair* out, int n,
                                        const ReplayGainCoefficients& c);

// The kernel of a vector set id: plain for none, SSE2 for every other set.
ReplayGainFilterFn select_replaygain_filter(int32_t vector_set_id);

}  // namespace vorn
