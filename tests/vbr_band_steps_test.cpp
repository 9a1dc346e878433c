// Per-band step search of the new VBR mode: the quantizer it measures with,
// the noise at a step, the bisection and the one-logarithm estimate, and the
// walk over the bands of a granule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "quantize/vbr_band_steps.h"
#include "quantize/quantizer_tables.h"
#include "quantize/vbr_line_quantizer.h"

namespace vorn {
namespace {

// The quantizer tables are process-wide and built once before any encoding.
class QuantizerTables : public ::testing::Environment {
    void SetUp() override { build_quantizer_tables(); }
};
[[maybe_unused]] const ::testing::Environment* const kQuantizerTables =
    ::testing::AddGlobalTestEnvironment(new QuantizerTables);

// Reconstruction of level q at step index s in the |xr| domain.
double reconstruction(int q, int s) { return std::pow(double(q), 4.0 / 3.0) * std::pow(2.0, 0.25 * (s - 210)); }

// Noise of the nearest reconstruction level, searched directly.
double nearest_level_noise(const std::vector<float>& xr, int s) {
    double noise = 0.0;
    for (float v : xr) {
        const double a = std::fabs(v);
        const double approx = std::pow(a / std::pow(2.0, 0.25 * (s - 210)), 0.75);
        double best = 1e300;
        for (int q = std::max(0, int(approx) - 2); q <= int(approx) + 2; ++q) {
            best = std::min(best, (a - reconstruction(q, s)) * (a - reconstruction(q, s)));
        }
        noise += best;
    }
    return noise;
}

std::vector<float> mag34_of(const std::vector<float>& xr) {
    std::vector<float> m(xr.size());
    for (size_t i = 0; i < xr.size(); ++i) m[i] = float(std::sqrt(std::fabs(xr[i]) * std::sqrt(std::fabs(xr[i]))));
    return m;
}

std::vector<float> random_band(std::mt19937& rng, int lines, float scale) {
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> xr(lines);
    for (float& v : xr) v = dist(rng);
    return xr;
}

TEST(VbrQuantizeLine, DecisionsSitAtTheMidpointOfReconstructionLevels) {
    struct Case {
        float x;
        int expected;
    };
    // 0.5^0.75 = 0.5946036 separates 0 and 1; the 1/2 boundary lies between
    // 1.52 and 1.53; at 100.5 the 4/3-power midpoint is above, so 100.
    const Case cases[] = {{0.0f, 0}, {0.5946f, 0}, {0.59461f, 1}, {1.52f, 1}, {1.53f, 2}, {100.5f, 100}, {8206.0f, 8206}};
    for (const Case& c : cases) EXPECT_EQ(quantize_line(c.x), c.expected) << "x = " << c.x;
}

TEST(VbrQuantizeLine, ValuesBeyondTheTablesSaturateAboveTheCodableRange) {
    EXPECT_EQ(quantize_line(9000.0f), 8207);
    EXPECT_EQ(quantize_line(1e30f), 8207);
}

TEST(VbrBandNoise, EqualsTheNoiseOfTheNearestReconstructionLevel) {
    std::mt19937 rng(7);
    for (int lines : {4, 12, 32}) {
        for (float scale : {0.5f, 40.0f, 3000.0f}) {
            const std::vector<float> xr = random_band(rng, lines, scale);
            const std::vector<float> m = mag34_of(xr);
            const float peak = *std::max_element(m.begin(), m.end());
            for (int s : {150, 190, 210, 240}) {
                if (vbr::inv_step(s) * peak > vbr::kLargestCodable) continue;  // saturates by design
                const double expected = nearest_level_noise(xr, s);
                const double got = band_noise_at_step(xr.data(), m.data(), lines, s);
                EXPECT_NEAR(got, expected, 1e-3 * expected + 1e-9)
                    << "lines " << lines << " scale " << scale << " step " << s;
            }
        }
    }
}

// A step "fits" when its noise and that of both neighbours stay within the
// allowance.
bool step_fits(const std::vector<double>& noise, int s, float allowed) {
    if (noise[s] > allowed) return false;
    if (s < kLargestStep && noise[s + 1] > allowed) return false;
    if (s > 0 && noise[s - 1] > allowed) return false;
    return true;
}

TEST(VbrBandStepSearch, FindsTheCoarsestFittingStepWhereNoiseRisesWithTheStep) {
    std::mt19937 rng(11);
    int compared = 0, trials = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int lines = 4 + int(rng() % 29);
        const float scale = std::pow(10.0f, float(rng() % 50) / 10.0f - 1.0f);
        const std::vector<float> xr = random_band(rng, lines, scale);
        const std::vector<float> m = mag34_of(xr);
        const float peak = *std::max_element(m.begin(), m.end());
        int lowest = 0;
        while (vbr::inv_step(lowest) * peak > vbr::kLargestCodable) ++lowest;
        std::vector<double> noise(256);
        for (int s = 0; s < 256; ++s) noise[s] = band_noise_at_step(xr.data(), m.data(), lines, s);
        const int target = lowest + 2 + int(rng() % (kLargestStep - lowest - 2));
        const float allowed = float(noise[target]) * 1.01f;
        ++trials;

        // Brute force: the fitting steps above `lowest` form one run that
        // ends at the answer when the noise is monotonic enough; compare
        // only then (the bisection promises nothing else).
        int answer = lowest;
        while (answer < kLargestStep && step_fits(noise, answer + 1, allowed)) ++answer;
        bool single_run = answer > lowest;
        for (int s = answer + 2; s <= kLargestStep; ++s) single_run = single_run && !step_fits(noise, s, allowed);
        if (!single_run) continue;
        ++compared;
        EXPECT_EQ(band_step_search(xr.data(), m.data(), allowed, lines, lowest), answer)
            << "trial " << trial << " lines " << lines << " lowest " << lowest;
    }
    EXPECT_GT(compared, trials / 2);
}

TEST(VbrBandStepSearch, StaysWithinLowestAndTheCoarsestStep) {
    std::mt19937 rng(3);
    const std::vector<float> xr = random_band(rng, 16, 100.0f);
    const std::vector<float> m = mag34_of(xr);
    struct Case {
        float allowed;
        int lowest;
        int expected;
    };
    const Case cases[] = {
        {0.0f, 0, 1},          // nothing fits: the bisection bottoms out at 1
        {0.0f, 173, 173},      // ... or at the lowest step
        {1e30f, 0, 255},       // everything fits: the coarsest step
        {1e30f, 254, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(band_step_search(xr.data(), m.data(), c.allowed, 16, c.lowest), c.expected)
            << "allowed " << c.allowed << " lowest " << c.lowest;
    }
}

TEST(VbrBandStepEstimate, FollowsTheAllowedNoisePerLineWithinBounds) {
    struct Case {
        float allowed;
        int lines;
        int lowest;
        int expected;
    };
    const Case cases[] = {
        {4.0f, 4, 0, 210},     // 1 per line: the unit step
        {40.0f, 4, 0, 215},    // a decade more: 5.799 - 0.5 truncates to 5
        {0.4f, 4, 0, 204},     // a decade less: -6.299 truncates toward zero
        {1e-30f, 4, 50, 50},   // 33 is below the lowest step
        {1e30f, 4, 0, 255},    // above the coarsest step
        {0.0f, 4, 12, 12},     // no allowance at all
        {4.0f, 4, 230, 230},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(band_step_estimate(nullptr, nullptr, c.allowed, c.lines, c.lowest), c.expected)
            << "allowed " << c.allowed << " lowest " << c.lowest;
    }
}

// band_min_steps over a hand-made granule, with a search routine that
// records which bands it was asked about.
struct RecordingSearch {
    static inline std::vector<int> calls;
    static inline int answer = 0;
    static int search(const float*, const float*, float, int lines, int lowest) {
        calls.push_back(lines);
        return std::max(answer, lowest);
    }
};

class VbrBandMinSteps : public ::testing::Test {
protected:
    void SetUp() override {
        gi = std::make_unique<GranuleInfo>();
        *gi = GranuleInfo{};
        RecordingSearch::calls.clear();
        ctx.gi = gi.get();
        ctx.mag34 = mag34;
        ctx.band_step_fn = RecordingSearch::search;
        std::fill(std::begin(mag34), std::end(mag34), 0.0f);
        std::fill(std::begin(allowed), std::end(allowed), 1.0f);
    }
    // Short-block layout at 8000 Hz: band widths per window 4,4,4,4,4,4,8,
    // 12,16,20,24,28,... with two-line entries standing in for narrow bands.
    void short_layout(const std::vector<int>& widths, int psy_bands) {
        int line = 0;
        for (int j = 0; j < kMaxCodedBands; ++j) {
            gi->band_width[j] = j < int(widths.size()) ? widths[j] : 0;
            gi->band_window[j] = j % 3;
            line += gi->band_width[j];
        }
        gi->block_type = kBlockShort;
        gi->band_count = psy_bands;
        gi->band_count_psy = psy_bands;
        gi->last_nonzero_line = line - 1;
    }
    std::unique_ptr<GranuleInfo> gi;
    VbrGranuleContext ctx;
    float mag34[kGranuleLines];
    float allowed[kMaxCodedBands];
    int band_step[kMaxCodedBands];
    int min_step[kMaxCodedBands];
};

TEST_F(VbrBandMinSteps, OnlyBandsNarrowerThanThreeLinesSkipTheSearch) {
    struct Case {
        const char* what;
        int last_line;                 // last_nonzero_line of the granule
        std::vector<int> searched;     // line counts the search is asked about
    };
    // Three windows of 2-line bands (lines 0..5), then three of 4-line bands
    // (lines 6..17).
    const Case cases[] = {
        {"all lines coded", 17, {4, 4, 4}},
        // The last band is cut to 2 lines by the last non-zero line; it is a
        // 4-line band and still needs its own step.
        {"last band cut to two lines", 15, {4, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSearch::calls.clear();
        short_layout({2, 2, 2, 4, 4, 4}, 6);
        gi->last_nonzero_line = c.last_line;
        for (int j = 0; j < 6; ++j) gi->energy_above_threshold[j] = 1;
        for (float& m : mag34) m = 10.0f;
        RecordingSearch::answer = 200;
        band_min_steps(ctx, allowed, band_step, min_step);
        EXPECT_EQ(RecordingSearch::calls, c.searched);
    }
}

TEST_F(VbrBandMinSteps, InaudibleBandsTakeTheCoarsestSearchedStep) {
    short_layout({4, 4, 4, 4, 4, 4}, 6);
    gi->energy_above_threshold[1] = 1;
    gi->energy_above_threshold[4] = 1;
    for (float& m : mag34) m = 10.0f;
    RecordingSearch::answer = 180;
    const int top = band_min_steps(ctx, allowed, band_step, min_step);
    EXPECT_EQ(top, 180);
    for (int j = 0; j < kMaxCodedBands; ++j) EXPECT_EQ(band_step[j], 180) << "entry " << j;
}

TEST_F(VbrBandMinSteps, LowestStepKeepsTheLoudestLineCodable) {
    short_layout({4, 4, 4}, 3);
    mag34[0] = 5000.0f;  // window 0
    mag34[4] = 50.0f;    // window 1
    mag34[8] = 0.5f;     // window 2
    band_min_steps(ctx, allowed, band_step, min_step);
    for (int j = 0; j < 3; ++j) {
        const float peak = std::max({mag34[4 * j], mag34[4 * j + 1], mag34[4 * j + 2], mag34[4 * j + 3]});
        ASSERT_GE(min_step[j], 0);
        EXPECT_LE(vbr::inv_step(min_step[j]) * peak, 8206.0f) << "entry " << j;
        if (min_step[j] > 0) {
            EXPECT_GT(vbr::inv_step(min_step[j] - 1) * peak, 8206.0f) << "entry " << j;
        }
        EXPECT_EQ(ctx.min_gain_window[j], min_step[j]);
    }
    EXPECT_EQ(ctx.min_gain, min_step[0]);
}

}  // namespace
}  // namespace vorn
