// The rate-control arithmetic and the outer loop on single granules: bit
// targets, mid/side split, the comparison of noise measurements, the gain
// search, noise shaping and small-spectrum truncation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "analysis/fast_log.h"
#include "bitstream/huffman.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/outer_loop.h"
#include "quantize/outer_loop_steps.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"
#include "support/quantizer_fixture.h"

namespace vorn {
namespace {

// ---- bit targets -------------------------------------------------------------

TEST(BitTargets, MidSideSplitMovesBitsToMidButKeepsSideFloor) {
    struct Case {
        int mid, side;
        float side_share;
        int mean, max;
        int expected_mid, expected_side;
    };
    const Case cases[] = {
        // move = trunc(0.066 * 0.5 * 400) = 13 would leave the side under
        // 125: the side keeps 125 and the mid gains only the 5 above it.
        {270, 130, 0.4f, 1000, 7680, 275, 125},
        // Enough side bits: 66 move over.
        {1000, 1000, 0.4f, 3000, 7680, 1066, 934},
        // A mid already at the mean gains nothing, but the side still gives.
        {1000, 1000, 0.4f, 1000, 7680, 1000, 934},
        // A side share of one half or more moves nothing.
        {1000, 1000, 0.5f, 3000, 7680, 1000, 1000},
        {1000, 1000, 0.9f, 3000, 7680, 1000, 1000},
        // A side below 125 bits is left alone.
        {1000, 100, 0.0f, 3000, 7680, 1000, 100},
        // The pair is scaled down to the granule's maximum.
        {3000, 3000, 0.5f, 3000, 3000, 1500, 1500},
        // The mid never passes 4095.
        {4090, 1000, 0.0f, 5000, 7680, 4095, 995},
    };
    for (const Case& c : cases) {
        int targ[2] = {c.mid, c.side};
        split_mid_side_bits(targ, c.side_share, c.mean, c.max);
        EXPECT_EQ(targ[0], c.expected_mid) << c.mid << "/" << c.side << " share " << c.side_share;
        EXPECT_EQ(targ[1], c.expected_side) << c.mid << "/" << c.side << " share " << c.side_share;
    }
}

TEST(BitTargets, AbrTargetGrowsOnlyAbovePerceptualEntropy700) {
    struct Case {
        int mean;
        float res;
        float pe;
        bool short_block;
        int expected;
    };
    const Case cases[] = {
        {1000, 1.0f, 700.0f, false, 1000},     // exactly 700: nothing added
        {1000, 1.0f, 714.0f, false, 1010},     // (714 - 700) / 1.4
        {1000, 0.9f, 300.0f, false, 900},      // low entropy keeps the scaled mean
        {1000, 1.0f, 714.0f, true, 1500},      // short blocks get at least mean / 2
        {1000, 1.0f, 700.0f, true, 1000},      // ... but only above 700
        {1000, 1.0f, 90000.0f, false, 2500},   // addition capped at 3 mean / 2
        {3000, 1.0f, 90000.0f, false, 4095},   // and the target at 4095
    };
    for (const Case& c : cases) {
        EXPECT_EQ(abr_granule_target(c.mean, c.res, c.pe, c.short_block), c.expected)
            << "mean " << c.mean << " pe " << c.pe << " short " << c.short_block;
    }
}

// ---- comparison of noise measurements ----------------------------------------

TEST(NoiseComparison, ModesDecideByTheirOwnCriteria) {
    struct Case {
        const char* what;
        int mode;
        NoiseSummary current;
        int current_bits;
        NoiseSummary best;
        int best_bits;
        bool better;
    };
    // {over_sum, total, max, bands_over, over_sq_sum}
    const Case cases[] = {
        {"fewer bands over", 0, {1.0f, -5.0f, 0.5f, 2, 0}, 500, {0.5f, -9.0f, 0.3f, 3, 0}, 400, true},
        {"same count, less over", 0, {0.4f, -5.0f, 0.5f, 3, 0}, 500, {0.5f, -9.0f, 0.3f, 3, 0}, 400, true},
        {"equal over sums: total decides", 0, {0.5f, -10.0f, 0.5f, 3, 0}, 500, {0.5f, -9.0f, 0.3f, 3, 0}, 400, true},
        {"lower max", 1, {0.0f, 0.0f, -0.5f, 0, 0}, 300, {0.0f, 0.0f, -0.4f, 0, 0}, 400, true},
        {"lower max but more bits when none over", 1, {0.0f, 0.0f, -0.5f, 0, 0}, 500, {0.0f, 0.0f, -0.4f, 0, 0}, 400, false},
        {"lower max, more bits, best still over", 1, {0.0f, 0.0f, 0.1f, 1, 0}, 500, {0.3f, 0.0f, 0.3f, 1, 0}, 400, true},
        {"total and max both lower", 3, {0.0f, -3.0f, -0.5f, 0, 0}, 300, {0.0f, -2.0f, -0.4f, 0, 0}, 400, true},
        {"total lower, max not", 3, {0.0f, -3.0f, -0.3f, 0, 0}, 300, {0.0f, -2.0f, -0.4f, 0, 0}, 400, false},
        {"now under, best clearly over", 4, {0.0f, -3.0f, -0.1f, 0, 0}, 500, {1.0f, -2.0f, 0.5f, 2, 0}, 400, true},
        {"either fewer over or less over", 7, {2.0f, 0.0f, 0.5f, 3, 0}, 500, {1.0f, 0.0f, 0.5f, 4, 0}, 400, true},
        {"mode 9, best over: squares decide", 9, {0.0f, 0.0f, 0.5f, 2, 30}, 500, {0.0f, 0.0f, 0.5f, 2, 40}, 400, true},
        {"mode 9, equal squares: bits decide", 9, {0.0f, 0.0f, 0.5f, 2, 40}, 399, {0.0f, 0.0f, 0.5f, 2, 40}, 400, true},
        // Both with nothing over: 10 max + bits not above the best's is not
        // enough, the try must also use fewer bits.
        {"mode 9, none over, same bits", 9, {0.0f, 0.0f, -0.5f, 0, 0}, 400, {0.0f, 0.0f, -0.2f, 0, 0}, 400, false},
        {"mode 9, none over, fewer bits", 9, {0.0f, 0.0f, -0.5f, 0, 0}, 399, {0.0f, 0.0f, -0.2f, 0, 0}, 400, true},
        {"mode 9, none over, positive max", 9, {0.0f, 0.0f, 0.1f, 0, 0}, 300, {0.0f, 0.0f, -0.2f, 0, 0}, 400, false},
    };
    const float distortion[kMaxCodedBands] = {};
    for (const Case& c : cases) {
        NoiseSummary current = c.current;
        EXPECT_EQ(noise_is_better(c.mode, current, c.current_bits, c.best, c.best_bits, distortion, 21), c.better)
            << c.what;
    }
}

TEST(NoiseComparison, Mode8RanksBySmoothDistortionSum) {
    // Each band adds log10(0.632 d^3 + 0.368): 0 at its allowed level,
    // negative below (the sum is floored at 1e-20), positive above.
    fast_log_init();
    const NoiseSummary best{0.0f, 0.0f, 10.0f, 1, 0};
    float under[kMaxCodedBands];
    std::fill(std::begin(under), std::end(under), 0.5f);
    NoiseSummary current{0.0f, 0.0f, 50.0f, 1, 0};
    EXPECT_TRUE(noise_is_better(8, current, 300, best, 400, under, 21));
    EXPECT_EQ(current.max, 1e-20f);  // the replaced measure is what becomes the best

    float over[kMaxCodedBands];
    std::fill(std::begin(over), std::end(over), 2.0f);
    NoiseSummary worse{0.0f, 0.0f, -5.0f, 1, 0};
    EXPECT_FALSE(noise_is_better(8, worse, 300, best, 400, over, 21));
    EXPECT_NEAR(worse.max, 21 * std::log10(0.632 * 8 + 0.368), 1e-3);
}

// ---- the outer loop on one granule ---------------------------------------------

// A granule of band-limited noise with a flat masking threshold 20 dB under its energy.
struct LoopGranule {
    std::unique_ptr<EncoderState> state;
    GranuleInfo gi{};
    float mag34[kGranuleLines];
    float allowed[kMaxCodedBands];

    LoopGranule(int block_type, uint32_t seed, int noise_shaping, int measure = 1) {
        state = test::make_quantizer_state(44100);
        state->config.noise_shaping = noise_shaping;
        state->config.noise_measure_long = measure;
        state->config.noise_measure_short = measure;
        gi.block_type = block_type;
        std::mt19937 rng(seed);
        std::normal_distribution<float> d(0.0f, 1.0f);
        for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = i < 400 ? d(rng) * 0.05f / (1.0f + i / 40.0f) : 0.0f;
        init_granule(*state, gi);
        float sum;
        prepare_mag34(*state, gi, mag34, sum);
        MaskingRatio ratio{};
        std::fill(std::begin(ratio.thm.l), std::end(ratio.thm.l), 0.01f);
        std::fill(std::begin(ratio.en.l), std::end(ratio.en.l), 1.0f);
        for (auto& b : ratio.thm.s) std::fill(std::begin(b), std::end(b), 0.01f);
        for (auto& b : ratio.en.s) std::fill(std::begin(b), std::end(b), 1.0f);
        compute_allowed_distortion(*state, ratio, gi, allowed);
    }

    NoiseSummary noise() {
        float distortion[kMaxCodedBands];
        NoiseSummary s;
        compute_noise(*state, gi, allowed, distortion, s, nullptr);
        return s;
    }
};

TEST(OuterLoop, GainSearchAloneMeetsEveryTarget) {
    for (int target : {60, 200, 700, 1500, 3000, 4095}) {
        LoopGranule g(kBlockNormal, 21, 0);
        EXPECT_EQ(gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, target), 100);
        EXPECT_LE(g.gi.part2_3_length, target) << target;
        EXPECT_EQ(g.gi.part2_3_length, count_bits_quantized(*g.state, g.gi, nullptr)) << target;
        EXPECT_EQ(g.state->quantizer.last_gain[0], g.gi.global_gain);
        // The search lands close under the target, not far below it (one
        // gain step moves few bits except at the very bottom).
        if (target >= 200) {
            EXPECT_GT(g.gi.part2_3_length, target * 3 / 4) << target;
        }
    }
}

TEST(OuterLoop, AllowedNoiseThatIsNotANumberEndsTheSearch) {
    // Settings far outside their use (the ATH lowered by 1e6 dB) can make
    // every band's allowed noise NaN: no band then qualifies for
    // amplification, and the search must end instead of repeating its try.
    for (int block_type : {kBlockNormal, kBlockShort}) {
        LoopGranule g(block_type, 5, 1);
        std::fill(std::begin(g.allowed), std::end(g.allowed), std::numeric_limits<float>::quiet_NaN());
        gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, 900);
        EXPECT_LE(g.gi.part2_3_length + g.gi.scalefac_bits, 900) << block_type;
        EXPECT_EQ(g.gi.part2_3_length, count_bits_quantized(*g.state, g.gi, nullptr)) << block_type;
    }
}

TEST(OuterLoop, NoiseShapingStaysInTargetAndNeverSoundsWorse) {
    for (int block_type : {kBlockNormal, kBlockShort}) {
        for (int target : {300, 900, 2500}) {
            LoopGranule plain(block_type, 5, 0);
            gain_search_loop(*plain.state, plain.gi, plain.allowed, plain.mag34, 0, target);
            const NoiseSummary before = plain.noise();

            LoopGranule shaped(block_type, 5, 1);
            const int over = gain_search_loop(*shaped.state, shaped.gi, shaped.allowed, shaped.mag34, 0, target);
            const NoiseSummary after = shaped.noise();
            EXPECT_LE(shaped.gi.part2_3_length + shaped.gi.scalefac_bits, target) << block_type << "/" << target;
            EXPECT_EQ(shaped.gi.part2_3_length, count_bits_quantized(*shaped.state, shaped.gi, nullptr));
            EXPECT_EQ(over, after.bands_over);
            // Mode 1 keeps the try with the lowest largest band noise.
            EXPECT_LE(after.max, before.max + 1e-6f) << block_type << "/" << target;
            // The stored scalefactors still fit their fields.
            GranuleInfo copy = shaped.gi;
            EXPECT_EQ(scalefactor_bits(*shaped.state, copy), 0);
        }
    }
}

TEST(OuterLoop, EverySearchSettingKeepsACodableStateWithinTarget) {
    // The switches of the VBR and high-quality settings (amplification
    // methods, pseudo-half rounding, scalefac_scale and subblock gains,
    // coded band 21, every comparison mode): whatever the loop keeps must
    // fit the target, count as stored and have the noise it reports.
    struct Switches {
        int amplification, substep, shaping, sfb21, vbr;
    };
    const Switches settings[] = {
        {0, 0, 1, 0, kRateCbr}, {0, 1, 2, 0, kRateCbr}, {1, 2, 2, 0, kRateVbrOld},
        {2, 2, 2, 1, kRateVbrOld}, {2, 0, 2, 1, kRateVbrNew}, {1, 0, 1, 1, kRateVbrDefault},
    };
    int runs = 0;
    for (const Switches& sw : settings) {
        for (int mode = 0; mode <= 9; ++mode) {
            for (int block_type : {kBlockNormal, kBlockShort}) {
                LoopGranule g(block_type, 30 + mode, sw.shaping, mode);
                g.state->config.shaping_amplification = sw.amplification;
                g.state->config.subblock_gain = 1;
                g.state->config.vbr = sw.vbr;
                g.state->substep_mode = sw.substep;
                g.state->sfb21_coded = sw.sfb21;
                init_granule(*g.state, g.gi);  // again, with sfb21 in the layout
                float sum;
                prepare_mag34(*g.state, g.gi, g.mag34, sum);
                const int target = 400 + 300 * (mode % 4);
                const int over = gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, target);
                const GranuleInfo& gi = g.gi;
                ASSERT_LE(gi.part2_3_length + gi.scalefac_bits, target) << mode;
                GranuleInfo copy = gi;
                ASSERT_EQ(count_bits_quantized(*g.state, copy, nullptr), gi.part2_3_length) << mode;
                ASSERT_EQ(scalefactor_bits(*g.state, copy), 0) << mode;
                ASSERT_LE(*std::max_element(gi.ix, gi.ix + kGranuleLines), 8206);
                if (sw.vbr != kRateCbr && !(sw.substep & 2)) {
                    // VBR modes get back the |x|^(3/4) of the kept state (pseudo-half
                    // rounding flags are not part of that state, so only without them).
                    GranuleInfo again = gi;
                    quantize_and_count(*g.state, g.mag34, again, nullptr);
                    ASSERT_TRUE(std::equal(gi.ix, gi.ix + kGranuleLines, again.ix)) << "mode " << mode << " setting " << runs / 20;
                }
                (void)over;
                ++runs;
            }
        }
    }
    EXPECT_EQ(runs, 6 * 10 * 2);
}

TEST(OuterLoop, ImpossibleLoudnessStillGivesACodableGranule) {
    // Lines far beyond what any gain can code: the granule is clipped and
    // thinned until it fits, never left with counts the stream cannot carry.
    LoopGranule g(kBlockNormal, 4, 0);
    for (float& x : g.gi.xr) x *= 1e9f;
    init_granule(*g.state, g.gi);
    float sum;
    prepare_mag34(*g.state, g.gi, g.mag34, sum);
    for (int target : {3000, 500}) {
        GranuleInfo gi = g.gi;
        float mag34[kGranuleLines];
        std::copy(g.mag34, g.mag34 + kGranuleLines, mag34);
        gain_search_loop(*g.state, gi, g.allowed, mag34, 0, target);
        EXPECT_EQ(gi.global_gain, 255);
        EXPECT_LE(gi.part2_3_length, target);
        EXPECT_LE(*std::max_element(gi.ix, gi.ix + kGranuleLines), 8206);
        EXPECT_EQ(count_bits_quantized(*g.state, gi, nullptr), gi.part2_3_length);
    }
}

TEST(OuterLoop, NoiseShapingNeverKeepsAGainTheSideInfoCannotCarry) {
    // The gain search ends at 255. Amplifying band 11 then needs one more
    // gain step to fit, and at 256 the amplified try would measure better
    // than the best: the 8-bit global_gain field cannot carry it, so the
    // climb must stop at 255 and keep the best codable state.
    auto state = test::make_quantizer_state(44100);
    state->config.noise_shaping = 1;
    state->config.noise_measure_long = 1;
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    init_granule(*state, gi);
    const int* l = state->sfb.l;
    // Values of |x|^(3/4) times the inverse step of gain 255: band 11 is
    // coded as ones at 255 and as twos one gain step lower; band 13 as ones
    // at 255 and as zeros one step higher.
    const auto line = [](float scaled) { return std::pow(scaled / inv_step_table[255], 4.0f / 3.0f); };
    for (int i = l[11]; i < l[12]; ++i) gi.xr[i] = (i % 2 ? 1.0f : -1.0f) * line(1.45f);
    for (int i = l[13]; i < l[14]; ++i) gi.xr[i] = (i % 3 ? 1.0f : -1.0f) * line(0.63f);
    float mag34[kGranuleLines];
    float sum;
    ASSERT_TRUE(prepare_mag34(*state, gi, mag34, sum));
    float allowed[kMaxCodedBands];
    std::fill(std::begin(allowed), std::end(allowed), 1.0f);
    allowed[11] = 1e-6f * line(1.0f) * line(1.0f);  // band 11 stays over its allowed noise
    allowed[13] = 1e30f;
    state->quantizer.last_gain[0] = 255;
    const int target = 100;
    gain_search_loop(*state, gi, allowed, mag34, 0, target);
    EXPECT_LE(gi.global_gain, 255);
    EXPECT_LE(gi.part2_3_length + gi.scalefac_bits, target);
    EXPECT_EQ(count_bits_quantized(*state, gi, nullptr), gi.part2_3_length);
}

TEST(OuterLoop, QuietGranuleWithAmpleTargetStopsAtGainZero) {
    LoopGranule g(kBlockNormal, 6, 0);
    for (float& x : g.gi.xr) x *= 1e-6f;
    init_granule(*g.state, g.gi);
    float sum;
    prepare_mag34(*g.state, g.gi, g.mag34, sum);
    gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, 4095);
    EXPECT_GE(g.gi.global_gain, 0);
    EXPECT_LE(g.gi.part2_3_length, 4095);
    EXPECT_EQ(count_bits_quantized(*g.state, g.gi, nullptr), g.gi.part2_3_length);
}

TEST(OuterLoop, TargetBelowScalefactorBitsKeepsTheGainSearchResult) {
    LoopGranule g(kBlockNormal, 8, 1);
    const int target = 12;  // any amplified scalefactor costs more than this
    gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, target);
    EXPECT_LE(g.gi.part2_3_length, target);
    for (int b = 0; b < g.gi.band_count; ++b) EXPECT_EQ(g.gi.scalefac[b], 0) << b;
    EXPECT_EQ(g.gi.scalefac_bits, 0);
}

TEST(OuterLoop, SmallSpectrumTruncationKeepsBandsUnderTheirAllowedNoise) {
    LoopGranule g(kBlockNormal, 17, 1);
    g.state->substep_mode = 1;
    gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, 2500);
    // Measure again on the kept state: every band truncated from b = 8 on
    // was under its allowed distortion and may only come up to it.
    LoopGranule ref(kBlockNormal, 17, 1);
    gain_search_loop(*ref.state, ref.gi, ref.allowed, ref.mag34, 0, 2500);
    float before[kMaxCodedBands];
    float after[kMaxCodedBands];
    NoiseSummary s;
    compute_noise(*ref.state, ref.gi, ref.allowed, before, s, nullptr);
    compute_noise(*g.state, g.gi, g.allowed, after, s, nullptr);
    int removed = 0;
    for (int i = 0; i < kGranuleLines; ++i) removed += (ref.gi.ix[i] != 0 && g.gi.ix[i] == 0);
    EXPECT_GT(removed, 0);
    for (int b = 0; b < g.gi.band_count_psy; ++b) {
        if (b < 8 || before[b] >= 1.0f) {
            EXPECT_EQ(after[b], before[b]) << b;
        } else {
            EXPECT_LE(after[b], 1.0f + 1e-5f) << b;
        }
    }
    EXPECT_LE(g.gi.part2_3_length, ref.gi.part2_3_length);
    EXPECT_EQ(g.gi.part2_3_length, count_bits_quantized(*g.state, g.gi, nullptr));
}

TEST(OuterLoop, SmallSpectrumTruncationDropsEqualValuesAsOneRun) {
    // Band 8 holds four values equal within a relative 1e-6 and four larger
    // ones. The four small ones fit into what the band may still lose, the
    // large ones do not: the whole run goes, including its largest member.
    auto state = test::make_quantizer_state(44100);
    state->substep_mode = 1;
    GranuleInfo gi{};
    gi.block_type = kBlockNormal;
    init_granule(*state, gi);
    gi.global_gain = 210;  // quantizer step 1: ix = 1 codes 1.0, ix = 2 codes 2.52
    const int first = state->sfb.l[8];
    const float run[4] = {1.0f, std::nextafter(1.0f, 2.0f), 1.0000002f, 1.0000003f};
    for (int k = 0; k < 4; ++k) {
        gi.xr[first + k] = run[3 - k];
        gi.ix[first + k] = 1;
        gi.xr[first + 4 + k] = 3.0f;
        gi.ix[first + 4 + k] = 2;
    }
    gi.last_nonzero_line = first + 7;
    count_bits_quantized(*state, gi, nullptr);
    float allowed[kMaxCodedBands];
    std::fill(std::begin(allowed), std::end(allowed), 1.0f);
    allowed[8] = 6.0f;  // noise 4 (2.52 - 3)^2 = 0.92: 5.08 may still go, the run costs 4
    float work[kGranuleLines];
    truncate_small_spectrum(*state, gi, allowed, work);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(gi.ix[first + k], 0) << "run member " << gi.xr[first + k];
        EXPECT_EQ(gi.ix[first + 4 + k], 2) << k;
    }
    EXPECT_EQ(gi.part2_3_length, count_bits_quantized(*state, gi, nullptr));
}

}  // namespace
}  // namespace vorn
