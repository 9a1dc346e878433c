// Quantization primitives: rounding decisions, the overflow limit, the
// granule reset, the allowed distortion, noise measurement and its memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "analysis/fast_log.h"
#include "quantize/mag34.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"
#include "support/quantizer_fixture.h"

namespace vorn {
namespace {

using test::make_quantizer_state;

// init_granule also sets this gain, as
// GranuleReset.ShortBlocksAreReorderedBandByBandWindowByWindow checks.
constexpr int kUnitStepGain = 210;  // global gain whose inverse step is exactly 1

// A long-block granule whose mag34 holds `x` in line 0 and zero elsewhere.
struct OneLine {
    std::unique_ptr<EncoderState> state = make_quantizer_state(44100);
    GranuleInfo gi{};
    float mag34[kGranuleLines] = {};

    // Each call resets the granule first so no ix or settings carry over from the previous call;
    // the gain is set after the reset because init_granule sets its own gain of 210.
    int quantize(float x, int gain = kUnitStepGain, NoiseMemo* memo = nullptr) {
        gi.block_type = kBlockNormal;
        init_granule(*state, gi);
        gi.global_gain = gain;
        mag34[0] = x;
        // The peak must match the single nonzero line, since quantize_and_count rejects gains by
        // it (see PeakLimitRefusesGainsThatOverflowTheTables).
        gi.mag34_peak = x;
        quantize_and_count(*state, mag34, gi, memo);
        return gi.ix[0];
    }
};

TEST(Quantizer, DecisionPointsLieBetweenReconstructionLevels) {
    struct Case {
        float x;
        int expected;
    };
    // The decision point between 0 and 1 is 0.5^0.75 ≈ 0.5946 and between 1 and 2 is ((1 +
    // 2^(4/3)) / 2)^0.75 ≈ 1.528; 100.5 stays 100 because the 4/3-domain midpoint of 100 and 101
    // lies above the plain midpoint.
    const Case cases[] = {
        {0.5946f, 0}, {0.59461f, 1}, {1.52f, 1}, {1.53f, 2}, {100.5f, 100}, {0.0f, 0}, {8206.0f, 8206},
    };
    OneLine line;
    for (const Case& c : cases) EXPECT_EQ(line.quantize(c.x), c.expected) << "x = " << c.x;
}

TEST(Quantizer, RoundsToNearestLevelInTheFourThirdsDomain) {
    // Direct definition: the chosen n minimises |n^(4/3) - x^(4/3)|.
    OneLine line;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 300.0f);
    for (int i = 0; i < 3000; ++i) {
        const float x = dist(rng);
        const double k = std::floor(static_cast<double>(x));
        // For k = 0 this gives 0.5^0.75 ≈ 0.5946, the first decision point.
        const double decision = std::pow(0.5 * (std::pow(k, 4.0 / 3.0) + std::pow(k + 1, 4.0 / 3.0)), 0.75);
        // Inputs this close to the exact decision point could round either way in float, so they
        // are skipped.
        if (std::fabs(x - decision) < 1e-4) continue;  // too close to call in float
        const int expected = static_cast<int>(x < decision ? k : k + 1);
        ASSERT_EQ(line.quantize(x), expected) << "x = " << x;
    }
}

TEST(Quantizer, ZeroOneQuantizerAlreadyGivesOneAtTheDecisionPoint) {
    // A band at or above the count1 boundary whose step only grew takes the
    // cheap comparison, which is inclusive at 0.5946.
    OneLine line;
    line.gi.block_type = kBlockNormal;
    init_granule(*line.state, line.gi);
    const int band = 5;
    const int first = line.state->sfb.l[band];
    NoiseMemo memo{};
    memo.global_gain = -1;  // not usable: every band is requantized
    // Band 5 lies above count1_band 1 and each recorded step is set to 1, the conditions under
    // which the cheap comparison is used.
    memo.count1_band = 1;
    for (int b = 0; b < kMaxCodedBands; ++b) memo.step[b] = 1;
    line.mag34[first] = 0.5946f;
    line.gi.mag34_peak = 0.5946f;
    line.gi.global_gain = kUnitStepGain;
    quantize_and_count(*line.state, line.mag34, line.gi, &memo);
    EXPECT_EQ(line.gi.ix[first], 1);

    OneLine full;
    // DecisionPointsLieBetweenReconstructionLevels also expects 0 at 0.5946, so the two paths
    // differ exactly at this point.
    EXPECT_EQ(full.quantize(0.5946f), 0) << "the full quantizer rounds the same value down";
}

TEST(Quantizer, PeakLimitRefusesGainsThatOverflowTheTables) {
    for (int gain : {kUnitStepGain, 150, 100}) {
        OneLine line;
        // The largest mag34 that, scaled by this gain's inverse step, stays at level 8206; at the
        // unit gain it is 8206 itself.
        const float limit = 8206.0f / inv_step_table[gain];
        line.gi.block_type = kBlockNormal;
        init_granule(*line.state, line.gi);
        line.gi.global_gain = gain;
        line.mag34[0] = limit;
        line.gi.mag34_peak = limit;
        // A refused gain is reported as 100000 bits; the limit itself is accepted and the next
        // float above it is refused.
        EXPECT_LT(quantize_and_count(*line.state, line.mag34, line.gi, nullptr), 100000) << "gain " << gain;
        const float above = std::nextafter(limit, 1e30f);
        line.mag34[0] = above;
        line.gi.mag34_peak = above;
        EXPECT_EQ(quantize_and_count(*line.state, line.mag34, line.gi, nullptr), 100000) << "gain " << gain;
    }
}

TEST(Quantizer, PseudoHalfRoundingZeroesSmallLinesOfMarkedBands) {
    OneLine line;
    line.state->substep_mode = 2;
    line.gi.block_type = kBlockNormal;
    init_granule(*line.state, line.gi);
    line.gi.global_gain = kUnitStepGain;
    const int marked = 3;
    const int plain = 4;
    line.state->quantizer.half_step_rounding[marked] = 1;
    line.state->quantizer.half_step_rounding[plain] = 0;
    line.mag34[line.state->sfb.l[marked]] = 0.62f;  // rounds to 1, but below 0.6345
    line.mag34[line.state->sfb.l[plain]] = 0.62f;
    line.gi.mag34_peak = 0.62f;
    quantize_and_count(*line.state, line.mag34, line.gi, nullptr);
    // 0.62 is above the 0.5946 decision point, so the unmarked band keeps level 1 and only the
    // marked band is zeroed.
    EXPECT_EQ(line.gi.ix[line.state->sfb.l[marked]], 0);
    EXPECT_EQ(line.gi.ix[line.state->sfb.l[plain]], 1);
}

TEST(Quantizer, SilentGranuleIsNotPrepared) {
    auto state = make_quantizer_state(44100);
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    // The levels start at 7 so the check below shows they were cleared by init_granule and the
    // failed prepare_mag34.
    std::fill(std::begin(gi.ix), std::end(gi.ix), 7);
    init_granule(*state, gi);
    float mag34[kGranuleLines];
    float sum = -1.0f;
    EXPECT_FALSE(prepare_mag34(*state, gi, mag34, sum));
    EXPECT_TRUE(std::all_of(std::begin(gi.ix), std::end(gi.ix), [](int v) { return v == 0; }));
}

TEST(Quantizer, PrepareMag34ComputesThreeQuarterPowerAndPeak) {
    auto state = make_quantizer_state(44100);
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    init_granule(*state, gi);
    double expected_sum = 0.0;
    for (int i = 0; i < kGranuleLines; ++i) {
        // Lines with i divisible by 7 are zero, so zeros are mixed among signed values of up to
        // 600 in size.
        gi.xr[i] = static_cast<float>(std::sin(0.37 * i) * (i % 7) * 100.0);
        expected_sum += std::fabs(gi.xr[i]);
    }
    float mag34[kGranuleLines];
    float sum = 0.0f;
    ASSERT_TRUE(prepare_mag34(*state, gi, mag34, sum));
    float peak = 0.0f;
    for (int i = 0; i < kGranuleLines; ++i) {
        const double expected = std::pow(std::fabs(static_cast<double>(gi.xr[i])), 0.75);
        // The tolerance is relative, with 1e-30 added so the zero lines compare.
        ASSERT_NEAR(mag34[i], expected, 1e-6 * expected + 1e-30) << i;
        peak = std::max(peak, mag34[i]);
    }
    // The peak is compared exactly because it must equal one of the computed mag34 values.
    EXPECT_EQ(gi.mag34_peak, peak);
    // The returned sum is of the input magnitudes |xr|, not of the mag34 values.
    EXPECT_NEAR(sum, expected_sum, 1e-4 * expected_sum);
}

TEST(Mag34Kernels, SseMatchesItsSinglePrecisionDefinitionAndThePlainKernel) {
    // Random and edge inputs over every count (tails that are not a whole
    // group of four included); a sentinel after `count` catches stray writes.
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> exponent(-100.0f, 20.0f);
    // Both zeros, 2^-80 and the float just below it around the cutoff, the smallest denormal, ±1,
    // 8206 and 3e5.
    const float edges[] = {0.0f, -0.0f, 0x1p-80f, -0x1p-80f, std::nextafter(0x1p-80f, 0.0f), 1e-45f, 1.0f, -1.0f,
                           8206.0f, 3e5f};
    constexpr float kSentinel = -12345.0f;
    // Counts 0 to 11 one by one, then steps of 37 up to the granule length, covering each
    // remainder after groups of four.
    for (int count = 0; count <= kGranuleLines; count += (count < 12 ? 1 : 37)) {
        float xr[kGranuleLines + 4];
        for (int i = 0; i < count; ++i) {
            // Every third count puts the edge values in its first lines (as many of the ten as the
            // count holds).
            xr[i] = (i < 10 && count % 3 == 0) ? edges[i] : std::exp2(exponent(rng)) * (rng() % 2 ? 1.0f : -1.0f);
        }
        float sse[kGranuleLines + 4];
        float plain[kGranuleLines + 4];
        // Only the SSE output gets sentinels; the plain output is compared only line by line.
        std::fill(std::begin(sse), std::end(sse), kSentinel);
        float sse_peak = -1.0f;
        float plain_peak = -1.0f;
        const float sse_sum = mag34_core_sse(xr, sse, count, sse_peak);
        const float plain_sum = mag34_core_plain(xr, plain, count, plain_peak);
        double exact_sum = 0.0;
        float peak = 0.0f;
        for (int i = 0; i < count; ++i) {
            const float a = std::fabs(xr[i]);
            exact_sum += a;
            // The single-precision definition: sqrt(a · sqrt(a)) is a^(3/4), and inputs below
            // 2^-80 give 0; the SSE kernel has to match it exactly.
            const float expected = a < 0x1p-80f ? 0.0f : std::sqrt(a * std::sqrt(a));
            ASSERT_EQ(sse[i], expected) << "count " << count << " line " << i << " x " << xr[i];
            // The plain kernel is compared only from 2^-70 up and within a relative 2.5e-7, so it
            // may round differently and treat tiny values its own way.
            if (a >= 0x1p-70f) {
                ASSERT_NEAR(sse[i], plain[i], 2.5e-7f * plain[i]) << "line " << i;
            }
            peak = std::max(peak, expected);
        }
        EXPECT_EQ(sse[count], kSentinel) << "count " << count;
        EXPECT_EQ(sse_peak, peak) << "count " << count;
        // Both sums are checked against a double-precision sum with a relative 1e-5.
        EXPECT_NEAR(sse_sum, exact_sum, 1e-5 * exact_sum + 1e-30) << "count " << count;
        EXPECT_NEAR(plain_sum, exact_sum, 1e-5 * exact_sum + 1e-30) << "count " << count;
    }
}

TEST(Mag34Kernels, VectorSetsSelectTheSseKernel) {
    EXPECT_EQ(select_mag34_core(0), &mag34_core_plain);
    // Set 0 selects the plain kernel; sets 1, 2 and 3 select the SSE kernel.
    for (int id : {1, 2, 3}) EXPECT_EQ(select_mag34_core(id), &mag34_core_sse) << id;
}

TEST(GranuleReset, ShortBlocksAreReorderedBandByBandWindowByWindow) {
    auto state = make_quantizer_state(44100);
    GranuleInfo gi{};
    gi.block_type = kBlockShort;
    // Each line holds its own index, so after the reorder every value shows where it came from.
    for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = static_cast<float>(i);
    init_granule(*state, gi);
    const int* s = state->sfb.s;
    int out = 0;
    for (int b = 0; b < 13; ++b) {
        for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(gi.band_width[3 * b + w], s[b + 1] - s[b]);
            EXPECT_EQ(gi.band_window[3 * b + w], w);
            for (int k = 0; k < s[b + 1] - s[b]; ++k) {
                // The input is interleaved with the window changing fastest (index 3 s[b] + 3 k +
                // w); the output holds each band's windows one after another, each window's lines
                // contiguous.
                ASSERT_EQ(gi.xr[out++], static_cast<float>(3 * s[b] + 3 * k + w)) << "band " << b << " window " << w;
            }
        }
    }
    // Band width and window entries run to 39, but the band count is 36.
    EXPECT_EQ(gi.band_count, 36);
    EXPECT_EQ(gi.band_split, 18);
    EXPECT_EQ(gi.global_gain, 210);
}

TEST(GranuleReset, BandLayoutByRateAndBlockType) {
    struct Case {
        int rate;
        int block_type;
        int sfb21;
        int long_end, short_start, band_count, band_count_psy;
    };
    // Coding sfb21 raises only the psychoacoustic band count: 21 to 22 for long blocks and 36 to
    // 39 for short at 44.1 and 48 kHz; at 8 kHz the short count stays 27.
    const Case cases[] = {
        {44100, kBlockNormal, 0, 21, 12, 21, 21}, {44100, kBlockNormal, 1, 21, 12, 21, 22},
        {48000, kBlockShort, 0, 0, 0, 36, 36},    {48000, kBlockShort, 1, 0, 0, 36, 39},
        {8000, kBlockNormal, 0, 17, 9, 17, 17},   {8000, kBlockShort, 1, 0, 0, 27, 27},
    };
    for (const Case& c : cases) {
        auto state = make_quantizer_state(c.rate);
        state->sfb21_coded = c.sfb21;
        GranuleInfo gi{};
        gi.block_type = c.block_type;
        init_granule(*state, gi);
        EXPECT_EQ(gi.long_band_end, c.long_end) << c.rate;
        EXPECT_EQ(gi.short_band_start, c.short_start) << c.rate;
        EXPECT_EQ(gi.band_count, c.band_count) << c.rate;
        EXPECT_EQ(gi.band_count_psy, c.band_count_psy) << c.rate;
    }
}

TEST(GranuleReset, OldVbrSilencesInaudibleLinesAboveTheLastBand) {
    // Only the old VBR search silences the lines above band 20 that lie
    // below their ATH, walking down from the top until an audible line.
    for (int vbr : {kRateVbrOld, kRateCbr}) {
        auto state = make_quantizer_state(44100);
        state->config.vbr = vbr;
        GranuleInfo gi{};
        gi.block_type = kBlockNormal;
        const int first = state->sfb.l[21];
        for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = i < first ? 0.5f : 1e-12f;
        const int audible = first + 100;
        gi.xr[audible] = 0.5f;
        init_granule(*state, gi);
        for (int i = 0; i < kGranuleLines; ++i) {
            // With the old VBR, lines above the audible one become 0 and the quiet lines between
            // band 21's start and the audible line keep 1e-12; with CBR nothing changes.
            const float expected = (i < first || i == audible) ? 0.5f : (vbr == kRateVbrOld && i > audible ? 0.0f : 1e-12f);
            ASSERT_EQ(gi.xr[i], expected) << "vbr " << vbr << " line " << i;
        }
    }
}

TEST(GranuleReset, OldVbrSilencesEachShortWindowFromItsTop) {
    auto state = make_quantizer_state(44100);
    state->config.vbr = kRateVbrOld;
    const int* s = state->sfb.s;
    const int width = s[13] - s[12];
    const int audible_k = 20;  // in window 1 only
    GranuleInfo gi{};
    gi.block_type = kBlockShort;
    for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = i < 3 * s[12] ? 0.5f : 1e-12f;
    gi.xr[3 * s[12] + 3 * audible_k + 1] = 0.5f;  // interleaved position of line 20, window 1
    init_granule(*state, gi);
    for (int w = 0; w < 3; ++w) {
        for (int k = 0; k < width; ++k) {
            // After init_granule, band 12 is stored window by window: window w starts at 3 s[12] +
            // w × width.
            const float v = gi.xr[3 * s[12] + w * width + k];
            if (w == 1 && k == audible_k) {
                EXPECT_EQ(v, 0.5f);
            } else {
                // Each window is walked down from its own top, so window 1 keeps 1e-12 below its
                // audible line while windows 0 and 2 are silenced entirely.
                EXPECT_EQ(v, (w == 1 && k < audible_k) ? 1e-12f : 0.0f) << "window " << w << " line " << k;
            }
        }
    }
}

// Full-scale noise over the whole spectrum so every band carries energy.
void fill_noise(GranuleInfo& gi, uint32_t seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    for (float& x : gi.xr) x = d(rng);
}

// Sets the same threshold and energy in every long band and in every window of every short band.
MaskingRatio flat_ratio(float threshold, float energy) {
    MaskingRatio r{};
    std::fill(std::begin(r.thm.l), std::end(r.thm.l), threshold);
    std::fill(std::begin(r.en.l), std::end(r.en.l), energy);
    for (auto& b : r.thm.s) std::fill(std::begin(b), std::end(b), threshold);
    for (auto& b : r.en.s) std::fill(std::begin(b), std::end(b), energy);
    return r;
}

TEST(AllowedDistortion, LastNonzeroLineIsLimitedAtLowRates) {
    struct Case {
        int rate;
        int block_type;
        int expected;  // with content up to line 575
    };
    const Case cases[] = {
        {44100, kBlockNormal, 575},
        {22050, kBlockNormal, 522 - 1},  // l[21] - 1
        {22050, kBlockShort, 3 * 174 - 1},  // 3 s[12] - 1
        {8000, kBlockNormal, 566 - 1},   // l[17] - 1
        {8000, kBlockShort, 3 * 160 - 1},  // 3 s[9] - 1
    };
    // Noise fills every line, so the last nonzero line found is only the rate's limit.
    for (const Case& c : cases) {
        auto state = make_quantizer_state(c.rate);
        GranuleInfo gi{};
        gi.block_type = c.block_type;
        fill_noise(gi, 3, 1000.0f);
        init_granule(*state, gi);
        float allowed[kMaxCodedBands];
        compute_allowed_distortion(*state, flat_ratio(1.0f, 1.0f), gi, allowed);
        EXPECT_EQ(gi.last_nonzero_line, c.expected) << c.rate << " type " << c.block_type;
    }
}

TEST(AllowedDistortion, LastNonzeroLineRoundsUpToPairOrShortGroup) {
    auto state = make_quantizer_state(44100);
    for (int block_type : {kBlockNormal, kBlockShort}) {
        GranuleInfo gi{};
        gi.block_type = block_type;
        init_granule(*state, gi);
        gi.xr[100] = 5.0f;
        float allowed[kMaxCodedBands];
        compute_allowed_distortion(*state, flat_ratio(1.0f, 1.0f), gi, allowed);
        // A single nonzero line at 100 gives 101 for both block types, the top of the pair 100 and
        // 101.
        EXPECT_EQ(gi.last_nonzero_line, block_type == kBlockShort ? 101 : 101);
        gi.xr[100] = 0.0f;
        gi.xr[103] = 5.0f;
        compute_allowed_distortion(*state, flat_ratio(1.0f, 1.0f), gi, allowed);
        EXPECT_EQ(gi.last_nonzero_line, block_type == kBlockShort ? 107 : 103);
    }
}

TEST(AllowedDistortion, WithoutAthOnlyTheMaskingThresholdCounts) {
    auto state = make_quantizer_state(44100);
    state->config.no_ath = 1;
    // Clearing the flag makes quantizer_init rebuild the tables with the ATH switched off.
    state->quantizer.initialised = 0;
    quantizer_init(*state);
    for (float v : state->ath.l) EXPECT_EQ(v, 1e-20f);
    for (float v : state->ath.s) EXPECT_EQ(v, 1e-20f);
    for (float v : state->ath.sfb21_parts) EXPECT_EQ(v, 1e-20f);
    for (float v : state->ath.sfb12_parts) EXPECT_EQ(v, 1e-20f);

    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    fill_noise(gi, 5, 100.0f);
    init_granule(*state, gi);
    float allowed[kMaxCodedBands];
    // Threshold one hundredth of the psychoacoustic energy: the allowed
    // distortion is that share of the band's own energy, times the band gain.
    compute_allowed_distortion(*state, flat_ratio(0.01f, 1.0f), gi, allowed);
    int j = 0;
    for (int b = 0; b < gi.band_count_psy; ++b) {
        double en0 = 0.0;
        for (int k = j; k < j + gi.band_width[b]; ++k) en0 += static_cast<double>(gi.xr[k]) * gi.xr[k];
        // The expected value is long_band_gain[b] × band energy × 0.01, with a tolerance relative
        // to the band energy.
        EXPECT_NEAR(allowed[b], state->quantizer.long_band_gain[b] * en0 * 0.01, 1e-4 * en0) << b;
        // Every band of this noise granule is flagged as having energy above its threshold.
        EXPECT_EQ(gi.energy_above_threshold[b], 1) << b;
        j += gi.band_width[b];
    }
}

TEST(AthLevel, FullFactorScalesToReferenceAndZeroFactorGivesFloor) {
    fast_log_init();  // the level arithmetic reads the shared logarithm table
    const float floor_db = -5.0f;
    for (float x : {1e-6f, 1e-3f, 1.0f, 100.0f}) {
        // With factor 1 and a reference of 0, the level is x scaled by 10^((90.30873 - 94.82445) /
        // 10); a reference of 100 replaces 94.82445, as the third check shows. The 2e-3 tolerance
        // allows for the table logarithm.
        const double expected = x * std::pow(10.0, 0.1 * (90.30873 - 94.82445));
        EXPECT_NEAR(ath_level_adjust(1.0f, x, floor_db, 0.0f), expected, 2e-3 * expected) << x;
        const double floor_level = std::pow(10.0, 0.1 * (floor_db + 90.30873 - 94.82445));
        // With factor 0 the result is the floor level whatever x is.
        EXPECT_NEAR(ath_level_adjust(0.0f, x, floor_db, 0.0f), floor_level, 1e-5 * floor_level) << x;
        const double against_100 = x * std::pow(10.0, 0.1 * (90.30873 - 100.0));
        EXPECT_NEAR(ath_level_adjust(1.0f, x, floor_db, 100.0f), against_100, 2e-3 * against_100) << x;
    }
}

// Quantizes a noise granule at a fixed gain and returns it with its allowed distortion.
struct QuantizedGranule {
    std::unique_ptr<EncoderState> state = make_quantizer_state(44100);
    GranuleInfo gi{};
    float mag34[kGranuleLines];
    float allowed[kMaxCodedBands];

    explicit QuantizedGranule(int block_type) {
        gi.block_type = block_type;
        fill_noise(gi, 11, 2000.0f);
        // Quiet top: ones and zeros (count1 region), then silence.
        for (int i = 400; i < kGranuleLines; ++i) gi.xr[i] *= i < 480 ? 0.02f : 0.0001f;
        init_granule(*state, gi);
        float sum;
        // mag34 is computed from the lines as init_granule reordered them, before the allowed
        // distortion is found.
        prepare_mag34(*state, gi, mag34, sum);
        compute_allowed_distortion(*state, flat_ratio(1.0f, 1.0f), gi, allowed);
        gi.global_gain = 230;  // values up to about 20: big values, count1 and zero regions
        // Band 4's scalefactor differs from the rest, so its step differs from that of the global
        // gain.
        gi.scalefac[4] = 2;
        EXPECT_LT(quantize_and_count(*state, mag34, gi, nullptr), 100000) << "the gain must be codable";
    }
};

TEST(Noise, MatchesDirectEvaluationPerBand) {
    for (int block_type : {kBlockNormal, kBlockShort}) {
        QuantizedGranule q(block_type);
        // All three measuring regions take part: big values, count1, zeros.
        ASSERT_GT(q.gi.big_values, 0);
        ASSERT_GT(q.gi.count1_end, q.gi.big_values);
        ASSERT_LT(q.gi.count1_end, kGranuleLines);
        float distortion[kMaxCodedBands];
        NoiseSummary summary;
        compute_noise(*q.state, q.gi, q.allowed, distortion, summary, nullptr);
        int j = 0;
        int over = 0;
        double total = 0.0;
        for (int b = 0; b < q.gi.band_count_psy; ++b) {
            // Each band's step is 2^((index - 210) / 4), index from band_step_index, so at 210 it
            // is 1.
            const double step = std::pow(2.0, 0.25 * (band_step_index(q.gi, b) - 210));
            double noise = 0.0;
            for (int k = j; k < j + q.gi.band_width[b]; ++k) {
                // The error is |xr| minus the level's reconstruction ix^(4/3) × step.
                const double e = std::fabs(q.gi.xr[k]) - std::pow(q.gi.ix[k], 4.0 / 3.0) * step;
                noise += e * e;
            }
            const double ratio = noise / q.allowed[b];
            EXPECT_NEAR(distortion[b], ratio, 1e-4 * ratio + 1e-30) << "band " << b;
            // Each band adds log10 of its ratio, floored at 1e-20, to the total and counts as over
            // when that is above 0; the total is checked within 0.01 per band.
            const double db = std::log10(std::max(ratio, 1e-20));
            total += db;
            over += db > 0;
            j += q.gi.band_width[b];
        }
        EXPECT_EQ(summary.bands_over, over);
        EXPECT_NEAR(summary.total, total, 0.01 * q.gi.band_count_psy);
    }
}

TEST(Noise, BandStraddlingLastLineIsMeasuredOnlyBelowIt) {
    auto state = make_quantizer_state(44100);
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    init_granule(*state, gi);
    std::fill(std::begin(gi.xr), std::end(gi.xr), 3.0f);
    float mag34[kGranuleLines];
    float sum;
    prepare_mag34(*state, gi, mag34, sum);
    const int band = 10;  // lines 52..61 at 44.1 kHz
    // The last line is forced to l[10] + 3, so only the band's first four lines lie at or below
    // it.
    gi.last_nonzero_line = state->sfb.l[band] + 3;
    gi.global_gain = kUnitStepGain;
    quantize_and_count(*state, mag34, gi, nullptr);
    // Lines above the forced last line quantize to 0 although each holds 3.
    for (int i = gi.last_nonzero_line + 1; i < kGranuleLines; ++i) ASSERT_EQ(gi.ix[i], 0) << i;
    EXPECT_NE(gi.ix[gi.last_nonzero_line], 0);

    float allowed[kMaxCodedBands];
    std::fill(std::begin(allowed), std::end(allowed), 1.0f);
    float distortion[kMaxCodedBands];
    NoiseSummary summary;
    compute_noise(*state, gi, allowed, distortion, summary, nullptr);
    // Four lines of the band are measured; the rest of it and every band above contribute nothing.
    const double e = 3.0 - std::pow(std::round(std::pow(3.0, 0.75)), 4.0 / 3.0);
    EXPECT_NEAR(distortion[band], 4 * e * e, 1e-4);
    for (int b = band + 1; b < gi.band_count_psy; ++b) EXPECT_EQ(distortion[b], 0.0f) << b;
}

TEST(Noise, MemoReusesUnchangedBandsWithoutReadingTheLines) {
    QuantizedGranule q(kBlockNormal);
    NoiseMemo memo{};
    float first[kMaxCodedBands];
    NoiseSummary a;
    compute_noise(*q.state, q.gi, q.allowed, first, a, &memo);
    // After the first call the memo records the granule's gain.
    EXPECT_EQ(memo.global_gain, q.gi.global_gain);
    for (float& x : q.gi.xr) x *= 3.0f;  // would change every band's noise if it were read
    float second[kMaxCodedBands];
    NoiseSummary b;
    compute_noise(*q.state, q.gi, q.allowed, second, b, &memo);
    // The second call gives byte-identical summary and distortions, so the memo served every band.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(first, second, sizeof(float) * q.gi.band_count_psy), 0);

    NoiseSummary fresh;
    compute_noise(*q.state, q.gi, q.allowed, second, fresh, nullptr);
    // Without the memo the tripled lines are read and the total changes, which shows the memo call
    // had skipped them.
    EXPECT_NE(fresh.total, a.total);
}

TEST(Noise, MemoAndFullRequantizationAgree) {
    // Requantizing with a memo after scalefactor changes must give the same
    // ix, bits and noise as quantizing from scratch, also when the last
    // non-zero line ends a band kept from the memo and only bands above it
    // change (the kept band's top line must survive the clearing above).
    struct Case {
        const char* what;
        int last_band_end;  // 0: last_nonzero_line from the spectrum
        int changed[2];
        int amount[2];
    };
    const Case cases[] = {
        {"bands below the last line", 0, {7, 15}, {1, 2}},
        {"only bands above a band-aligned last line", 10, {10, 12}, {1, 1}},
        {"the last band and one above it", 10, {9, 11}, {2, 1}},
    };
    for (const Case& c : cases) {
        QuantizedGranule q(kBlockNormal);
        if (c.last_band_end > 0) {
            q.gi.last_nonzero_line = q.state->sfb.l[c.last_band_end] - 1;
            // Line peak is put on the last line so that this gain cannot quantize it to zero, and
            // the granule is requantized before the memo exists.
            q.mag34[q.gi.last_nonzero_line] = q.gi.mag34_peak;  // a line the gain cannot silence
            quantize_and_count(*q.state, q.mag34, q.gi, nullptr);
            ASSERT_NE(q.gi.ix[q.gi.last_nonzero_line], 0) << c.what << ": the top line must carry a value";
        }
        NoiseMemo memo{};
        float distortion[kMaxCodedBands];
        NoiseSummary s;
        // The noise pass fills the memo, and the following requantization with it records the
        // steps before the scalefactors change.
        compute_noise(*q.state, q.gi, q.allowed, distortion, s, &memo);
        quantize_and_count(*q.state, q.mag34, q.gi, &memo);
        for (int k = 0; k < 2; ++k) q.gi.scalefac[c.changed[k]] += c.amount[k];
        const int bits_memo = quantize_and_count(*q.state, q.mag34, q.gi, &memo);
        NoiseSummary with_memo;
        compute_noise(*q.state, q.gi, q.allowed, distortion, with_memo, &memo);
        int ix_memo[kGranuleLines];
        // The full pass below overwrites ix, so the memo result is copied first.
        std::memcpy(ix_memo, q.gi.ix, sizeof ix_memo);

        const int bits_full = quantize_and_count(*q.state, q.mag34, q.gi, nullptr);
        NoiseSummary full;
        compute_noise(*q.state, q.gi, q.allowed, distortion, full, nullptr);
        EXPECT_EQ(bits_memo, bits_full) << c.what;
        // The memo and full paths must agree on bits, every level, the noise total and the count
        // of bands over.
        EXPECT_EQ(std::memcmp(ix_memo, q.gi.ix, sizeof ix_memo), 0) << c.what;
        EXPECT_FLOAT_EQ(with_memo.total, full.total) << c.what;
        EXPECT_EQ(with_memo.bands_over, full.bands_over) << c.what;
    }
}

}  // namespace
}  // namespace vorn
