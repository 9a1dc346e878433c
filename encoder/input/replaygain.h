// ReplayGain 1.0 loudness analysis of one track: an equal-loudness filter
// (10th-order Yule-Walker then 2nd-order Butterworth high-pass), the power of
// every 50 ms block, a histogram of block levels and the level at the 95th
// percentile, given as a gain in dB relative to the reference level.
//
// Lifecycle: replaygain_init once for the output rate; replaygain_analyze
// with slices of any length; replaygain_result at the end of each track,
// which also resets the analyzer for the next track at the same rate.
#pragma once

#include <cstdint>

#include "input/replaygain_filter.h"

namespace vorn {

// Filter memory: samples of history each filter stage reads.
constexpr int kReplayGainHistory = 10;
// History plus the longest block (ceil(48000 / 20) = 2400) and one spare.
constexpr int kReplayGainBlockBuffer = 2411;
// 100 entries per dB up to 120 dB.
constexpr int kReplayGainHistogramSize = 12000;
// Result when not a single block was complete.
constexpr float kReplayGainNotEnoughSamples = -24601.0f;

struct ReplayGainAnalyzer {
    // The working positions of the filters sit kReplayGainHistory pairs into
    // the buffers below; they are kept as that fixed offset rather than as
    // pointers so the record stays safe to copy.
    int32_t window = 0;  // samples per block: ceil(rate / 20)
    int32_t filled = 0;  // samples of the current block already filtered
    double sum_left = 0.0;
    double sum_right = 0.0;
    ReplayGainPair in_buf[kReplayGainBlockBuffer] = {};    // history + input
    ReplayGainPair step_buf[kReplayGainBlockBuffer] = {};  // history + Yule output
    ReplayGainPair out_buf[kReplayGainBlockBuffer] = {};   // history + Butterworth output
    int32_t rate_index = -1;  // row of the coefficient tables; -1 = not set up
    ReplayGainCoefficients coefficients = {};
    ReplayGainFilterFn filter = replaygain_filter_plain;
    uint32_t histogram[kReplayGainHistogramSize] = {};
};

// Sets the analyzer up for `rate`, with the filter kernel of the vector set
// id. Returns 1, or 0 for a rate outside 8000, 11025, 12000, 16000, 22050,
// 24000, 32000, 44100, 48000 (the analyzer then refuses to analyze).
int replaygain_init(ReplayGainAnalyzer& analyzer, int rate, int32_t vector_set_id);

// Analyzes `count` samples per channel in the encoder's 16-bit float scale.
// channels 1 analyzes `left` as both channels (right may be null). Returns 1,
// or 0 (changing nothing) for a channel count other than 1 or 2 or an
// analyzer that is not set up. count 0 returns 1.
int replaygain_analyze(ReplayGainAnalyzer& analyzer, const float* left, const float* right, int count,
                       int channels);

// The track gain in dB, or kReplayGainNotEnoughSamples when no block was
// complete; then clears histogram, block sums and filter histories.
float replaygain_result(ReplayGainAnalyzer& analyzer);

}  // namespace vorn
