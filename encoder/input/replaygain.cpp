#include "input/replaygain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "input/replaygain_filter_tables.h"

namespace vorn {
namespace {

constexpr int kBlocksPerSecond = 20;  // 50 ms blocks
constexpr double kLevelScale = 1000.0;  // 100 histogram entries per dB, 10 * log10 per dB
constexpr double kLogFloor = 1e-37;     // keeps log10 finite for silent blocks
constexpr double kLoudFraction = 0.05;  // the gain is read at the 95th percentile
constexpr float kReferenceLevelDb = 64.82f;
constexpr float kHistogramEntriesPerDb = 100.0f;

ReplayGainCoefficients single_precision(const ReplayGainFilter& f) {
    ReplayGainCoefficients c;
    for (int i = 0; i <= kReplayGainYuleOrder; ++i) {
        c.yule_b[i] = static_cast<float>(f.yule_b[i]);
        c.yule_a[i] = static_cast<float>(f.yule_a[i]);
    }
    for (int i = 0; i <= kReplayGainButterOrder; ++i) {
        c.butter_b[i] = static_cast<float>(f.butter_b[i]);
        c.butter_a[i] = static_cast<float>(f.butter_a[i]);
    }
    return c;
}

// Keeps the last samples of a finished block as the history of the next.
void carry_block_history(ReplayGainPair* buf, int window) {
    std::memmove(buf, buf + window, sizeof(ReplayGainPair) * kReplayGainHistory);
}

// A complete block: its level goes into the histogram, the sums start again.
void close_block(ReplayGainAnalyzer& a) {
    const double level = kLevelScale * std::log10(0.5 * (a.sum_left + a.sum_right) / a.filled + kLogFloor);
    int index = 0;
    if (level > 0.0) index = static_cast<int>(std::min(level, static_cast<double>(kReplayGainHistogramSize - 1)));
    a.histogram[index] += 1;
    a.sum_left = 0.0;
    a.sum_right = 0.0;
    carry_block_history(a.in_buf, a.window);
    carry_block_history(a.step_buf, a.window);
    carry_block_history(a.out_buf, a.window);
    a.filled = 0;
}

void clear_filter_state(ReplayGainAnalyzer& a) {
    a.filled = 0;
    a.sum_left = 0.0;
    a.sum_right = 0.0;
    for (ReplayGainPair* buf : {a.in_buf, a.step_buf, a.out_buf}) {
        std::fill(&buf[0][0], &buf[0][0] + 2 * kReplayGainBlockBuffer, 0.0f);
    }
}

}  // namespace

int replaygain_init(ReplayGainAnalyzer& a, int rate, int32_t vector_set_id) {
    a.rate_index = -1;
    a.filter = select_replaygain_filter(vector_set_id);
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
    a.coefficients = single_precision(kReplayGainFilters[a.rate_index]);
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

    int pos = 0;
    int remaining = count;
    while (remaining > 0) {
        int n = std::min(remaining, a.window - a.filled);
        // The energy is summed in single precision per piece, and a call's
        // first ten samples have always formed a piece of their own; the
        // levels depend on that in their last bits.
        if (pos < kReplayGainHistory) n = std::min(n, kReplayGainHistory - pos);
        ReplayGainPair* in = a.in_buf + kReplayGainHistory + a.filled;
        for (int k = 0; k < n; ++k) {
            in[k][0] = left[pos + k];
            in[k][1] = right[pos + k];
        }
        const ReplayGainEnergy e = a.filter(in, a.step_buf + kReplayGainHistory + a.filled,
                                            a.out_buf + kReplayGainHistory + a.filled, n, a.coefficients);
        a.sum_left += e.left;
        a.sum_right += e.right;

        remaining -= n;
        pos += n;
        a.filled += n;
        if (a.filled == a.window) {
            close_block(a);
        } else if (a.filled > a.window) {
            return 0;
        }
    }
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
