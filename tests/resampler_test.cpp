// The resampler: filter geometry for given rate pairs, unit DC gain, the
// independence of the output from the call sizes, and its frequency response.
#include "input/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

#include "config/encoder_state.h"

namespace {

constexpr double kPi = std::numbers::pi;

std::unique_ptr<vorn::EncoderState> make_state(int input_rate, int output_rate, int channels) {
    auto state = std::make_unique<vorn::EncoderState>();
    state->config.input_rate = input_rate;
    state->config.output_rate = output_rate;
    state->config.granules_per_frame = output_rate <= 24000 ? 1 : 2;
    state->config.coded_channels = channels;
    return state;
}

// Feeds `input` (one vector per coded channel) in calls of at most `chunk`
// samples, as the frame loop does, and returns everything produced.
std::vector<std::vector<float>> resample(vorn::EncoderState& state, const std::vector<std::vector<float>>& input,
                                         int chunk) {
    const int channels = static_cast<int>(input.size());
    const int total = static_cast<int>(input[0].size());
    const int frame = vorn::kGranuleLines * state.config.granules_per_frame;
    std::vector<std::vector<float>> output(channels);
    std::vector<float> block[2] = {std::vector<float>(frame), std::vector<float>(frame)};
    int position = 0;
    while (position < total) {
        const int n = std::min(chunk, total - position);
        const float* source[2] = {input[0].data() + position, input[channels - 1].data() + position};
        float* destination[2] = {block[0].data(), block[1].data()};
        int consumed = -1;
        int produced = -1;
        EXPECT_EQ(vorn::resample_into_frame_buffer(state, destination, source, n, consumed, produced), 0);
        EXPECT_GE(consumed, 0);
        EXPECT_LE(consumed, n);
        EXPECT_GE(produced, 0);
        EXPECT_LE(produced, frame) << "more than one frame in one call";
        if (consumed <= 0 && produced <= 0) {
            ADD_FAILURE() << "no progress at input sample " << position;
            break;
        }
        for (int ch = 0; ch < channels; ++ch)
            output[ch].insert(output[ch].end(), block[ch].begin(), block[ch].begin() + produced);
        position += consumed;
    }
    return output;
}

struct GeometryCase {
    int input_rate;
    int output_rate;
    int phases;
    int taps;
    double cutoff;  // the lower Nyquist frequency relative to the input's
};

// Tap i of the filter of phase p, straight from the windowed-sinc
// definition in double precision, before the normalisation to unit sum.
double definition_tap(const GeometryCase& c, int phase, int i) {
    const int order = c.taps - 1;
    const int span = (c.phases - 1) / 2;
    const double offset = static_cast<double>(phase - span) / (2.0 * span);
    const double x = std::clamp((i - offset) / order, 0.0, 1.0);
    const double w = 0.42 - 0.5 * std::cos(2 * kPi * x) + 0.08 * std::cos(4 * kPi * x);
    const double u = x - 0.5;
    if (std::fabs(u) < 1e-9) return c.cutoff;
    return w * std::sin(order * kPi * c.cutoff * u) / (kPi * order * u);
}

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.input_rate << "->" << c.output_rate; }

class ResamplerGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Each phase's taps are the windowed sinc of its fractional offset with the
// cut-off at the lower Nyquist frequency, normalised to unit gain at DC.
TEST_P(ResamplerGeometry, DesignsOneUnitGainFilterPerPhase) {
    const GeometryCase& c = GetParam();
    auto state = make_state(c.input_rate, c.output_rate, 1);
    EXPECT_EQ(vorn::is_resampling(state->config), 1);
    const std::vector<std::vector<float>> input = {std::vector<float>(100, 0.0f)};
    resample(*state, input, 100);
    const auto& r = state->resampler;
    ASSERT_EQ(r.resample_ready, 1);
    ASSERT_EQ(r.resample_filters.size(), static_cast<size_t>(c.phases) * c.taps);
    EXPECT_EQ(r.resample_history[0].size(), static_cast<size_t>(c.taps));
    for (int p = 0; p < c.phases; ++p) {
        double sum = 0;
        for (int i = 0; i < c.taps; ++i) sum += r.resample_filters[p * c.taps + i];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
        double definition_sum = 0;
        for (int i = 0; i < c.taps; ++i) definition_sum += definition_tap(c, p, i);
        for (int i = 0; i < c.taps; ++i) {
            ASSERT_NEAR(r.resample_filters[p * c.taps + i], definition_tap(c, p, i) / definition_sum, 1e-5)
                << "phase " << p << " tap " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerGeometry,
                         ::testing::Values(GeometryCase{48000, 44100, 295, 32, 0.91875},  // span 147, order 31
                                           GeometryCase{88200, 44100, 3, 33, 0.5},        // ratio 2: order 32
                                           GeometryCase{22050, 44100, 5, 32, 1.0},        // ratio 0.5 is no integer
                                           GeometryCase{44100, 48000, 321, 32, 1.0},      // span 160
                                           GeometryCase{11025, 48000, 641, 32, 1.0},      // span capped at 320
                                           GeometryCase{96000, 32000, 3, 33, 1.0 / 3}));

TEST(ResamplerGeometryEqualRates, CopiesAtMostOneFrame) {
    auto state = make_state(44100, 44100, 2);
    EXPECT_EQ(vorn::is_resampling(state->config), 0);
    std::vector<float> left(3000), right(3000);
    for (int i = 0; i < 3000; ++i) {
        left[i] = static_cast<float>(i);
        right[i] = static_cast<float>(-i);
    }
    std::vector<float> out[2] = {std::vector<float>(1152, 7.0f), std::vector<float>(1152, 7.0f)};
    const float* source[2] = {left.data() + 5, right.data() + 5};
    float* destination[2] = {out[0].data(), out[1].data()};
    int consumed = 0, produced = 0;
    ASSERT_EQ(vorn::resample_into_frame_buffer(*state, destination, source, 3000 - 5, consumed, produced), 0);
    EXPECT_EQ(consumed, 1152);
    EXPECT_EQ(produced, 1152);
    EXPECT_EQ(out[0][0], 5.0f);
    EXPECT_EQ(out[1][1151], -1156.0f);
    EXPECT_EQ(state->resampler.resample_ready, 0) << "no filters without resampling";
}

struct RatePair {
    int input_rate;
    int output_rate;
};

void PrintTo(const RatePair& c, std::ostream* os) { *os << c.input_rate << "->" << c.output_rate; }

class ResamplerDc : public ::testing::TestWithParam<RatePair> {};

// Every phase sums to one, so a constant comes out unchanged once the
// filter has filled with input.
TEST_P(ResamplerDc, PassesConstantAtUnitGain) {
    const RatePair& c = GetParam();
    auto state = make_state(c.input_rate, c.output_rate, 2);
    constexpr float kLevel = 1.0f;
    const std::vector<std::vector<float>> input = {std::vector<float>(20000, kLevel),
                                                   std::vector<float>(20000, -3000.0f)};
    const auto output = resample(*state, input, 4096);
    const size_t expected = static_cast<size_t>(20000.0 * c.output_rate / c.input_rate);
    // The filters look up to 17 input samples ahead: that much stays pending.
    const double pending = 17.0 * std::max(1.0, static_cast<double>(c.output_rate) / c.input_rate) + 1;
    ASSERT_LE(output[0].size(), expected);
    ASSERT_GE(static_cast<double>(output[0].size()), expected - pending);
    const size_t settle = static_cast<size_t>(40.0 * c.output_rate / c.input_rate) + 40;
    for (size_t i = settle; i < output[0].size(); ++i) {
        ASSERT_NEAR(output[0][i], kLevel, 2e-6) << "sample " << i;
        ASSERT_NEAR(output[1][i], -3000.0f, 6e-3) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerDc,
                         ::testing::Values(RatePair{48000, 44100}, RatePair{88200, 44100}, RatePair{22050, 44100},
                                           RatePair{8000, 44100}, RatePair{44100, 8000}, RatePair{96000, 32000}));

class ResamplerCallSize : public ::testing::TestWithParam<RatePair> {};

// The history and the time offset carry the stream across calls: one sample
// per call gives the same output as whole blocks.
TEST_P(ResamplerCallSize, OneSamplePerCallEqualsOneBlock) {
    const RatePair& c = GetParam();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-20000.0f, 20000.0f);
    std::vector<std::vector<float>> input(2, std::vector<float>(6000));
    for (auto& channel : input) {
        for (auto& s : channel) s = dist(rng);
    }
    auto whole = make_state(c.input_rate, c.output_rate, 2);
    auto single = make_state(c.input_rate, c.output_rate, 2);
    const auto expect = resample(*whole, input, static_cast<int>(input[0].size()));
    const auto got = resample(*single, input, 1);
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(got[ch].size(), expect[ch].size()) << "channel " << ch;
        for (size_t i = 0; i < got[ch].size(); ++i)
            ASSERT_EQ(got[ch][i], expect[ch][i]) << "channel " << ch << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerCallSize,
                         ::testing::Values(RatePair{48000, 44100}, RatePair{88200, 44100}, RatePair{22050, 44100},
                                           RatePair{44100, 8000}));

struct TimingCase {
    int input_rate;
    int output_rate;
    double hz;
    int chunk;  // input samples per call
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.input_rate << "->" << c.output_rate << " " << c.hz << " Hz in calls of " << c.chunk;
}

class ResamplerTiming : public ::testing::TestWithParam<TimingCase> {};

// Output sample k is the input at time k * ratio, with no delay of its own: a
// sine comes out as the same sine sampled at those times, across any call
// sizes. A phase picked for the wrong side of the centre, a tap or history
// slot off by one, or time that drifts from call to call leaves an error far
// above what the filter's ripple and phase grid allow.
TEST_P(ResamplerTiming, OutputSampleKIsTheInputAtTimeKTimesRatio) {
    const TimingCase& c = GetParam();
    constexpr double kAmplitude = 10000.0;
    const double omega = 2 * kPi * c.hz / c.input_rate;
    std::vector<std::vector<float>> input(1, std::vector<float>(c.input_rate / 4));
    for (size_t i = 0; i < input[0].size(); ++i) input[0][i] = static_cast<float>(kAmplitude * std::sin(omega * i));
    auto state = make_state(c.input_rate, c.output_rate, 1);
    const auto output = resample(*state, input, c.chunk)[0];
    ASSERT_GT(output.size(), 1000u);

    const double ratio = static_cast<double>(c.input_rate) / c.output_rate;
    // Past the first output samples, whose filters still reach into the
    // zeros before the input.
    const size_t first = static_cast<size_t>(20.0 / ratio) + 1;
    // The filter's passband gain (a short filter droops visibly at large
    // ratios) is matched first; a timing error is out of phase with the
    // ideal sine and stays in the residual.
    double cross = 0;
    double signal = 0;
    for (size_t k = first; k < output.size(); ++k) {
        const double ideal = kAmplitude * std::sin(omega * (k * ratio));
        cross += output[k] * ideal;
        signal += ideal * ideal;
    }
    const double gain = cross / signal;
    double error = 0;
    for (size_t k = first; k < output.size(); ++k) {
        const double residual = output[k] - gain * kAmplitude * std::sin(omega * (k * ratio));
        error += residual * residual;
    }
    const double snr_db = 10 * std::log10(gain * gain * signal / error);
    std::printf("[ %d->%d %.0f Hz ] gain %.5f, residual against the input's sine at k * ratio: %.1f dB\n",
                c.input_rate, c.output_rate, c.hz, gain, snr_db);
    EXPECT_NEAR(gain, 1.0, 0.01);
    EXPECT_GT(snr_db, 80.0);
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerTiming,
                         ::testing::Values(TimingCase{48000, 44100, 3000.0, 4096}, TimingCase{48000, 44100, 7000.0, 37},
                                           TimingCase{44100, 48000, 5000.0, 1000}, TimingCase{22050, 44100, 4000.0, 1},
                                           TimingCase{88200, 44100, 6000.0, 333}, TimingCase{44100, 8000, 1000.0, 777},
                                           TimingCase{11025, 48000, 2000.0, 100}));

class ResamplerSweep : public ::testing::TestWithParam<RatePair> {};

// A slow exponential sweep over the whole input band: what lies well inside
// the new band keeps its level, what lies well above the new Nyquist
// frequency is gone (it would otherwise fold back as aliases).
TEST_P(ResamplerSweep, KeepsPassbandAndDropsAboveNewNyquist) {
    const RatePair& c = GetParam();
    constexpr double kAmplitude = 10000.0;
    constexpr double kStartHz = 50.0;
    const double end_hz = 0.49 * c.input_rate;
    const int length = c.input_rate * 4;
    // Phase of an exponential sweep from kStartHz to end_hz over `length` samples.
    const double growth = std::log(end_hz / kStartHz) / length;
    std::vector<std::vector<float>> input(1, std::vector<float>(length));
    for (int i = 0; i < length; ++i) {
        const double phase = 2 * kPi * kStartHz / c.input_rate * (std::exp(growth * i) - 1) / growth;
        input[0][i] = static_cast<float>(kAmplitude * std::sin(phase));
    }
    auto state = make_state(c.input_rate, c.output_rate, 1);
    const auto output = resample(*state, input, 4096)[0];

    const double new_nyquist = 0.5 * std::min(c.input_rate, c.output_rate);
    const double ratio = static_cast<double>(c.input_rate) / c.output_rate;
    constexpr int kWindow = 1024;
    double worst_pass_db = 0, worst_stop_db = -200;
    int pass_windows = 0, stop_windows = 0;
    for (size_t start = 0; start + kWindow <= output.size(); start += kWindow) {
        const double centre_in = (start + kWindow / 2) * ratio;
        const double hz = kStartHz * std::exp(growth * centre_in);
        if (hz < 1000.0) continue;  // too few cycles in a window for a steady level
        double energy = 0;
        for (int i = 0; i < kWindow; ++i) energy += output[start + i] * static_cast<double>(output[start + i]);
        const double level_db = 10 * std::log10(energy / kWindow / (kAmplitude * kAmplitude / 2));
        if (hz < 0.5 * new_nyquist) {
            worst_pass_db = std::max(worst_pass_db, std::fabs(level_db));
            ++pass_windows;
        } else if (hz > 1.5 * new_nyquist) {
            worst_stop_db = std::max(worst_stop_db, level_db);
            ++stop_windows;
        }
    }
    std::printf("[ %d->%d ] passband deviation %.3f dB, stopband level %.1f dB\n", c.input_rate, c.output_rate,
                worst_pass_db, worst_stop_db);
    ASSERT_GT(pass_windows, 10);
    if (end_hz > 2 * new_nyquist) {
        ASSERT_GT(stop_windows, 2);
    }
    EXPECT_LT(worst_pass_db, 0.2);
    EXPECT_LT(worst_stop_db, -50.0);
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerSweep,
                         ::testing::Values(RatePair{48000, 22050}, RatePair{88200, 44100}, RatePair{48000, 44100},
                                           RatePair{22050, 44100}));

}  // namespace
