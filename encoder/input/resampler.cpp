#include "input/resampler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <numeric>

#include "config/encoder_state.h"
#include "config/messages.h"

namespace vorn {

namespace {

constexpr int kMaxPhaseSpan = 320;
constexpr double kIntegerRatioTolerance = 1.0 / 8388608.0;  // 2^-23
constexpr int kEvenFilterOrder = 32;                        // integer ratios: taps centred on input samples
constexpr int kOddFilterOrder = 31;                         // otherwise
constexpr float kCentreTolerance = 1e-9f;

// The filter geometry follows from the two rates alone.
struct ResampleGeometry {
    double ratio;      // input samples per output sample
    int phase_span;    // phases on each side of the centre phase
    int filter_order;  // filters have filter_order + 1 taps
    float cutoff;      // the lower of the two Nyquist frequencies, relative to the input's

    int taps() const { return filter_order + 1; }
    int phases() const { return 2 * phase_span + 1; }
};

ResampleGeometry geometry_of(const EncoderConfig& config) {
    ResampleGeometry g;
    g.ratio = static_cast<double>(config.input_rate) / config.output_rate;
    const int common = std::gcd(config.input_rate, config.output_rate);
    g.phase_span = std::min(config.output_rate / common, kMaxPhaseSpan);
    const bool integer_ratio = std::fabs(g.ratio - std::floor(g.ratio + 0.5)) < kIntegerRatioTolerance;
    g.filter_order = integer_ratio ? kEvenFilterOrder : kOddFilterOrder;
    g.cutoff = static_cast<float>(std::min(1.0, 1.0 / g.ratio));
    return g;
}

// Blackman-windowed sinc at position t of a filter of the given order, in
// single precision like the rest of the encoder's arithmetic: the filter
// design is not one of the few steps done in double.
float windowed_sinc(float t, int order, float cutoff) {
    constexpr float kPi = std::numbers::pi_v<float>;
    const float length = static_cast<float>(order);
    const float x = std::clamp(t / length, 0.0f, 1.0f);
    const float window = 0.42f - 0.5f * std::cos(2.0f * kPi * x) + 0.08f * std::cos(4.0f * kPi * x);
    const float u = x - 0.5f;
    if (std::fabs(u) < kCentreTolerance) return cutoff;
    return window * std::sin(length * kPi * cutoff * u) / (kPi * length * u);
}

// One filter per fractional phase, each normalised to unit gain at DC.
bool design_filters(EncoderState& state, const ResampleGeometry& g) {
    ResamplerState& r = state.resampler;
    try {
        for (auto& history : r.resample_history) history.assign(g.taps(), 0.0f);
        r.resample_filters.assign(static_cast<size_t>(g.phases()) * g.taps(), 0.0f);
    } catch (const std::bad_alloc&) {
        for (auto& history : r.resample_history) std::vector<float>().swap(history);
        std::vector<float>().swap(r.resample_filters);
        report_error(state, "Error: can't allocate resample buffers\n");
        return false;
    }
    r.resample_time[0] = r.resample_time[1] = 0.0;

    for (int phase = 0; phase < g.phases(); ++phase) {
        const float offset = static_cast<float>(phase - g.phase_span) / static_cast<float>(2 * g.phase_span);
        float* filter = &r.resample_filters[static_cast<size_t>(phase) * g.taps()];
        float sum = 0.0f;
        for (int i = 0; i < g.taps(); ++i) {
            filter[i] = windowed_sinc(static_cast<float>(i) - offset, g.filter_order, g.cutoff);
            sum += filter[i];
        }
        for (int i = 0; i < g.taps(); ++i) filter[i] /= sum;
    }
    r.resample_ready = 1;
    r.designed_input_rate = state.config.input_rate;
    r.designed_output_rate = state.config.output_rate;
    return true;
}

struct ResampleCounts {
    int consumed;
    int produced;
};

// Keeps the last filter_order + 1 input samples of the stream in `history`.
void update_history(const float* x, int consumed, float* history, int taps) {
    if (consumed >= taps) {
        std::copy(x + consumed - taps, x + consumed, history);
    } else if (consumed > 0) {
        std::copy(history + consumed, history + taps, history);
        std::copy(x, x + consumed, history + taps - consumed);
    }
}

// Resamples the coded channels: x[ch] holds n new input samples, history[ch]
// the last filter_order + 1 samples before them. Every channel follows the
// same time grid, so the phase arithmetic is shared and the channels' sums,
// each accumulated in tap order, run side by side.
template <int kChannels>
ResampleCounts resample_channels(const ResampleGeometry& g, const float* filters, const float* const x[2], int n,
                                 float* const history[2], double& time_offset, float* const y[2], int max_out) {
    const int order = g.filter_order;
    const int half = order / 2;
    const int taps = g.taps();
    const double t0 = time_offset;
    const double centre_shift = 0.5 * (order % 2);
    const float span = static_cast<float>(g.phase_span);
    constexpr bool kStereo = kChannels == 2;

    ResampleCounts counts = {n, 0};
    int last_j = 0;
    for (int k = 0; k < max_out; ++k) {
        const double time = k * g.ratio;
        const int j = static_cast<int>(std::floor(time - t0));
        if (order + j - half >= n) break;  // the filter would reach past the input
        const float frac = static_cast<float>(time - centre_shift - t0 - j);
        // The phase stays within the table for every time the grid produces;
        // the clamp only guards the memory it indexes.
        const int phase =
            std::clamp(static_cast<int>(std::floor(2.0f * frac * span + span + 0.5f)), 0, 2 * g.phase_span);
        const float* h = filters + static_cast<size_t>(phase) * taps;

        // Taps before the call's first sample read the history.
        const int start = j - half;
        const int from_history = std::clamp(-start, 0, taps);
        float sum0 = 0.0f;
        float sum1 = 0.0f;
        for (int i = 0; i < from_history; ++i) {
            sum0 += h[i] * history[0][taps + start + i];
            if (kStereo) sum1 += h[i] * history[1][taps + start + i];
        }
        for (int i = from_history; i < taps; ++i) {
            sum0 += h[i] * x[0][start + i];
            if (kStereo) sum1 += h[i] * x[1][start + i];
        }
        y[0][k] = sum0;
        if (kStereo) y[1][k] = sum1;
        last_j = j;
        counts.produced = k + 1;
    }
    if (counts.produced == max_out) counts.consumed = order + last_j - half;

    time_offset += counts.consumed - counts.produced * g.ratio;
    for (int ch = 0; ch < kChannels; ++ch) update_history(x[ch], counts.consumed, history[ch], taps);
    return counts;
}

}  // namespace

int is_resampling(const EncoderConfig& config) { return config.input_rate != config.output_rate ? 1 : 0; }

int resample_into_frame_buffer(EncoderState& state, float* const destination[2], const float* const source[2], int n,
                               int& consumed, int& produced) {
    const EncoderConfig& config = state.config;
    const int frame = kGranuleLines * config.granules_per_frame;
    const int channels = config.coded_channels;
    consumed = 0;
    produced = 0;

    if (!is_resampling(config)) {
        const int m = std::clamp(n, 0, frame);
        for (int ch = 0; ch < channels; ++ch) std::copy(source[ch], source[ch] + m, destination[ch]);
        consumed = produced = m;
        return 0;
    }

    const ResampleGeometry g = geometry_of(config);
    ResamplerState& r = state.resampler;
    const bool designed =
        r.resample_ready && r.designed_input_rate == config.input_rate && r.designed_output_rate == config.output_rate;
    if (!designed && !design_filters(state, g)) return -1;

    float* const history[2] = {r.resample_history[0].data(), r.resample_history[1].data()};
    const float* filters = r.resample_filters.data();
    const int available = std::max(n, 0);
    const ResampleCounts counts =
        channels == 2
            ? resample_channels<2>(g, filters, source, available, history, r.resample_time[0], destination, frame)
            : resample_channels<1>(g, filters, source, available, history, r.resample_time[0], destination, frame);
    r.resample_time[1] = r.resample_time[0];
    consumed = counts.consumed;
    produced = counts.produced;
    return 0;
}

}  // namespace vorn
