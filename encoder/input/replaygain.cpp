#include "input/replaygain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "input/replaygain_filter_tables.h"

namespace vorn {
namespace {

constexpr int kYuleOrder = 10;
constexpr int kButterOrder = 2;
constexpr int kBlocksPerSecond = 20;  // 50 ms blocks
constexpr double kLevelScale = 1000.0;  // 100 histogram entries per dB, 10 * log10 per dB
constexpr double kLogFloor = 1e-37;     // keeps log10 finite for silent blocks
constexpr double kLoudFraction = 0.05;  // the gain is read at the 95th percentile
constexpr float kReferenceLevelDb = 64.82f;
constexpr float kHistogramEntriesPerDb = 100.0f;

// The rate's filter row in the single precision the filters run in.
struct StageCoefficients {
    float yule_b[kYuleOrder + 1];
    float yule_a[kYuleOrder + 1];
    float butter_b[kButterOrder + 1];
    float butter_a[kButterOrder + 1];
};

StageCoefficients single_precision(const ReplayGainFilter& f) {
    StageCoefficients c;
    for (int i = 0; i <= kYuleOrder; ++i) {
        c.yule_b[i] = static_cast<float>(f.yule_b[i]);
        c.yule_a[i] = static_cast<float>(f.yule_a[i]);
    }
    for (int i = 0; i <= kButterOrder; ++i) {
        c.butter_b[i] = static_cast<float>(f.butter_b[i]);
        c.butter_a[i] = static_cast<float>(f.butter_a[i]);
    }
    return c;
}

// One IIR stage: y[k] = sum b[i] x[k-i] - sum a[i] y[k-i]. x and y point at
// the first new sample; `order` earlier samples of each lie in front of them.
// Both sums run from i = 1 (the newest sample) upward, in single precision:
// the analysis is defined with this rounding order, and reordering the
// feedback sum changes the outputs in their last bits, which the recursion
// then carries on.
template <int order>
void iir_stage(const float* x, float* y, int n, const float* b, const float* a) {
    for (int k = 0; k < n; ++k) {
        float forward = b[0] * x[k];
        for (int i = 1; i <= order; ++i) forward += b[i] * x[k - i];
        float feedback = a[1] * y[k - 1];
        for (int i = 2; i <= order; ++i) feedback += a[i] * y[k - i];
        y[k] = forward - feedback;
    }
}

// Filters n samples of one channel into its block buffers at `filled` and
// returns the sum of the squared output.
float filter_channel(const float* in, float* step_buf, float* out_buf, int filled, int n,
                     const StageCoefficients& c) {
    float* step = step_buf + kReplayGainHistory + filled;
    float* out = out_buf + kReplayGainHistory + filled;
    iir_stage<kYuleOrder>(in, step, n, c.yule_b, c.yule_a);
    iir_stage<kButterOrder>(step, out, n, c.butter_b, c.butter_a);
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += out[k] * out[k];
    return sum;
}

// Keeps the last filter outputs of a finished block as the history of the next.
void carry_block_history(float* buf, int window) {
    std::memmove(buf, buf + window, sizeof(float) * kReplayGainHistory);
}

// A complete block: its level goes into the histogram, the sums start again.
void close_block(ReplayGainAnalyzer& a) {
    const double level = kLevelScale * std::log10(0.5 * (a.sum_left + a.sum_right) / a.filled + kLogFloor);
    int index = 0;
    if (level > 0.0) index = static_cast<int>(std::min(level, static_cast<double>(kReplayGainHistogramSize - 1)));
    a.histogram[index] += 1;
    a.sum_left = 0.0;
    a.sum_right = 0.0;
    carry_block_history(a.step_buf_left, a.window);
    carry_block_history(a.out_buf_left, a.window);
    carry_block_history(a.step_buf_right, a.window);
    carry_block_history(a.out_buf_right, a.window);
    a.filled = 0;
}

// Puts the first samples of this call behind the previous call's last ten,
// so the first ten outputs see a continuous input.
void stage_call_head(float* pre, const float* in, int count) {
    const int head = std::min(count, kReplayGainHistory);
    std::memcpy(pre + kReplayGainHistory, in, sizeof(float) * static_cast<size_t>(head));
}

// Keeps the last ten input samples as the history of the next call.
void keep_input_history(float* pre, const float* in, int count) {
    if (count < kReplayGainHistory) {
        // pre holds the old history followed by the count new samples.
        std::memmove(pre, pre + count, sizeof(float) * kReplayGainHistory);
    } else {
        std::memcpy(pre, in + count - kReplayGainHistory, sizeof(float) * kReplayGainHistory);
    }
}

void clear_filter_state(ReplayGainAnalyzer& a) {
    a.filled = 0;
    a.sum_left = 0.0;
    a.sum_right = 0.0;
    std::fill(std::begin(a.pre_left), std::end(a.pre_left), 0.0f);
    std::fill(std::begin(a.pre_right), std::end(a.pre_right), 0.0f);
    std::fill(std::begin(a.step_buf_left), std::end(a.step_buf_left), 0.0f);
    std::fill(std::begin(a.step_buf_right), std::end(a.step_buf_right), 0.0f);
    std::fill(std::begin(a.out_buf_left), std::end(a.out_buf_left), 0.0f);
    std::fill(std::begin(a.out_buf_right), std::end(a.out_buf_right), 0.0f);
}

}  // namespace

int replaygain_init(ReplayGainAnalyzer& a, int rate) {
    a.rate_index = -1;
    for (int row = 0; row < kReplayGainRateCount; ++row) {
        if (kReplayGainFilters[row].rate == rate) a.rate_index = row;
    }
    clear_filter_state(a);
    std::fill(std::begin(a.histogram), std::end(a.histogram), 0u);
    if (a.rate_index < 0) {
        a.window = 0;
        return 0;
    }
    a.window = (rate + kBlocksPerSecond - 1) / kBlocksPerSecond;
    return 1;
}

int replaygain_analyze(ReplayGainAnalyzer& a, const float* left, const float* right, int count, int channels) {
    if (count == 0) return 1;
    if (channels == 1) {
        right = left;
    } else if (channels != 2) {
        return 0;
    }
    if (a.rate_index < 0 || count < 0 || left == nullptr || right == nullptr) return 0;

    const StageCoefficients c = single_precision(kReplayGainFilters[a.rate_index]);
    stage_call_head(a.pre_left, left, count);
    stage_call_head(a.pre_right, right, count);

    int pos = 0;
    int remaining = count;
    while (remaining > 0) {
        int n = std::min(remaining, a.window - a.filled);
        const float* in_left = left + pos;
        const float* in_right = right + pos;
        if (pos < kReplayGainHistory) {
            // The first ten samples are read from the staged copy, whose
            // history part supplies the filter's earlier inputs.
            in_left = a.pre_left + kReplayGainHistory + pos;
            in_right = a.pre_right + kReplayGainHistory + pos;
            n = std::min(n, kReplayGainHistory - pos);
        }
        const float sum_left = filter_channel(in_left, a.step_buf_left, a.out_buf_left, a.filled, n, c);
        const float sum_right = filter_channel(in_right, a.step_buf_right, a.out_buf_right, a.filled, n, c);
        a.sum_left += sum_left;
        a.sum_right += sum_right;

        remaining -= n;
        pos += n;
        a.filled += n;
        if (a.filled == a.window) {
            close_block(a);
        } else if (a.filled > a.window) {
            return 0;
        }
    }
    keep_input_history(a.pre_left, left, count);
    keep_input_history(a.pre_right, right, count);
    return 1;
}

float replaygain_result(ReplayGainAnalyzer& a) {
    uint64_t total = 0;
    for (uint32_t count : a.histogram) total += count;

    float gain = kReplayGainNotEnoughSamples;
    if (total > 0) {
        const double threshold = std::ceil(static_cast<double>(total) * kLoudFraction);
        uint64_t loud = 0;
        int i = kReplayGainHistogramSize - 1;
        for (;; --i) {
            loud += a.histogram[i];
            if (static_cast<double>(loud) >= threshold || i == 0) break;
        }
        gain = kReferenceLevelDb - static_cast<float>(i) / kHistogramEntriesPerDb;
    }
    // The next track starts from nothing: no blocks, no filter memory.
    std::fill(std::begin(a.histogram), std::end(a.histogram), 0u);
    clear_filter_state(a);
    return gain;
}

}  // namespace vorn
