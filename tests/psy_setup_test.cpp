// Constant tables of the psychoacoustic model: partition layouts, the shared
// formulas and the table logarithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>

#include "analysis/fast_log.h"
#include "analysis/psy_setup.h"
#include "support/psy_fixture.h"

namespace vorn::test {
namespace {

int lines_covered(const PartitionLayout& layout) {
    return std::accumulate(layout.numlines, layout.numlines + layout.partition_count, 0);
}

// Every bin of both spectra belongs to exactly one partition, and the bands
// end in the last partition with its full weight.
TEST(PsySetupTest, PartitionsCoverTheSpectraAtEveryRate) {
    for (int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000}) {
        auto state = make_psy_state({.rate = rate});
        ASSERT_NE(state, nullptr);
        const PsyConstants& k = state->psy_constants;
        EXPECT_EQ(lines_covered(k.l), 513) << rate;
        EXPECT_EQ(lines_covered(k.s), 129) << rate;
        for (const PartitionLayout* layout : {&k.l, &k.s, &k.l_to_s}) {
            ASSERT_GT(layout->partition_count, 1) << rate;
            ASSERT_LE(layout->partition_count, kMaxPartitions) << rate;
            const int last_band = layout->n_sb - 1;
            EXPECT_EQ(layout->bo[last_band], layout->partition_count - 1) << rate;
            EXPECT_FLOAT_EQ(layout->band_edge_weight[last_band], 1.0f) << rate;
            size_t stored = 0;
            for (int b = 0; b < layout->partition_count; ++b) {
                const int first = layout->spread_range[b][0];
                const int last = layout->spread_range[b][1];
                ASSERT_LE(first, b) << rate;  // a partition always masks itself
                ASSERT_GE(last, b) << rate;
                stored += static_cast<size_t>(last - first + 1);
            }
            EXPECT_EQ(layout->s3.size(), stored) << rate;
        }
        EXPECT_EQ(k.l.n_sb, 22);
        EXPECT_EQ(k.s.n_sb, 13);
        EXPECT_EQ(k.l_to_s.n_sb, 13);
    }
}

// Each band boundary lies in its mapped partition: the bands are mapped in
// the long or short spectrum's own bin units.
TEST(PsySetupTest, BandEdgesFallIntoTheirMappedPartitions) {
    auto state = make_psy_state({.rate = 44100});
    const PsyConstants& k = state->psy_constants;
    struct Case {
        const PartitionLayout* layout;
        const int* edges;
        double bins_per_line;
    };
    for (const Case c : {Case{&k.l, state->sfb.l, 1024.0 / 1152.0}, Case{&k.s, state->sfb.s, 256.0 / 384.0},
                         Case{&k.l_to_s, state->sfb.s, 1024.0 / 384.0}}) {
        for (int sfb = 0; sfb < c.layout->n_sb; ++sfb) {
            const double bin = std::min(c.edges[sfb + 1] * c.bins_per_line, 512.0);
            int start = 0;
            for (int b = 0; b < c.layout->bo[sfb]; ++b) start += c.layout->numlines[b];
            const int end = start + c.layout->numlines[c.layout->bo[sfb]];
            EXPECT_GE(bin, start - 1.0) << sfb;
            EXPECT_LE(bin, end + 1.0) << sfb;
        }
    }
}

TEST(PsySetupTest, FastLogTracksLog2OverTheFloatRange) {
    fast_log_init();
    double worst = 0.0;
    for (double x = 1e-30; x < 1e30; x *= 1.0137) {
        const float f = static_cast<float>(x);
        worst = std::max(worst, std::fabs(fast_log2(f) - std::log2(static_cast<double>(f))));
    }
    // Linear interpolation over 512 intervals per octave: about 7e-7 from the
    // curvature, plus the float rounding of results up to 100.
    EXPECT_LT(worst, 1e-5);
    for (int e = -20; e <= 20; ++e) EXPECT_EQ(fast_log2(std::ldexp(1.0f, e)), static_cast<float>(e));
    std::printf("fast_log2 worst absolute error over 1e-30 .. 1e30: %.3g\n", worst);
}

TEST(PsySetupTest, AthBelowMinusPointThreeHertzIsTheValueAt3410Hertz) {
    for (int type : {0, 1, 2, 3, 4, 5}) {
        EncoderConfig config;
        config.ath_type = type;
        config.ath_curve = 4.0f;
        const float at_minimum = ath_formula(config, 3410.0f);
        // The float nearest to -0.3 lies just below -0.3, so it counts too.
        for (float f : {-0.3f, -0.31f, -1.0f, -1000.0f, -1e9f}) {
            EXPECT_EQ(ath_formula(config, f), at_minimum) << type << " " << f;
        }
        // The next float up is the lowest frequency of the curve (type 5
        // starts its curve at the minimum).
        if (type != 5) {
            EXPECT_GT(ath_formula(config, std::nextafter(-0.3f, 0.0f)), at_minimum + 20.0f) << type;
        }
    }
}

TEST(PsySetupTest, MaskLoweringFollowsQualityAndFraction) {
    struct Case {
        int quality;
        float fraction;
        float db;
    };
    for (const Case c : {Case{4, 0.5f, -8.05f}, Case{3, 0.9f, -7.4f}, Case{0, 0.5f, -7.4f}, Case{5, 0.0f, -6.1f},
                         Case{6, 0.5f, -5.9f}, Case{10, 0.0f, -4.7f}}) {
        EXPECT_NEAR(mask_lowering_db(c.quality, c.fraction), c.db, 1e-5) << c.quality << " " << c.fraction;
    }
    auto state = make_psy_state({.vbr_quality = 4, .vbr_quality_frac = 0.5f});
    for (const PartitionLayout* layout : {&state->psy_constants.l, &state->psy_constants.s}) {
        EXPECT_NEAR(layout->mask_lowering[0], std::pow(10.0, -0.805), 1e-6);
        EXPECT_FLOAT_EQ(layout->mask_lowering[layout->partition_count - 1],
                        std::pow(10.0f, -0.805f / layout->partition_count));
        for (int b = layout->partition_count; b < kMaxPartitions; ++b) EXPECT_EQ(layout->mask_lowering[b], 1.0f);
    }
}

// Below 44000 Hz every partition uses the minval exponent 30 - 8.
TEST(PsySetupTest, LowRatesUseTheFlatMinval) {
    auto state = make_psy_state({.rate = 32000});
    for (const PartitionLayout* layout : {&state->psy_constants.l, &state->psy_constants.s}) {
        for (int b = 0; b < layout->partition_count; ++b) {
            EXPECT_FLOAT_EQ(layout->minval[b], layout->numlines[b] * std::pow(10.0f, 2.2f)) << b;
        }
    }
    auto high = make_psy_state({.rate = 44100});
    EXPECT_LT(high->psy_constants.l.minval[0], high->psy_constants.l.numlines[0] * std::pow(10.0f, 2.2f));
}

TEST(PsySetupTest, EqualLoudnessWeightsOnlyWithAnAthType) {
    auto none = make_psy_state({.ath_type = -1});
    for (float w : none->ath.equal_loudness_weight) ASSERT_EQ(w, 0.0f);
    auto weighted = make_psy_state({.ath_type = 4});
    const float* w = weighted->ath.equal_loudness_weight;
    EXPECT_NEAR(std::accumulate(w, w + 512, 0.0), 1.0, 1e-4);
    // The ear is most sensitive near 3.4 kHz (bin 78 at 44.1 kHz), least at the top.
    EXPECT_GT(w[78], w[5]);
    EXPECT_GT(w[78], w[500]);
}

TEST(PsySetupTest, InitialisesWithItsDefaults) {
    auto state = make_psy_state({.rate = 44100});
    const PsyConstants& k = state->psy_constants;
    EXPECT_FLOAT_EQ(k.attack_ratio_threshold[0], 4.4f);
    EXPECT_FLOAT_EQ(k.attack_ratio_threshold[2], 4.4f);
    EXPECT_FLOAT_EQ(k.attack_ratio_threshold[3], 25.0f);
    EXPECT_FLOAT_EQ(state->config.mid_side_fix, 3.5f);
    EXPECT_FLOAT_EQ(state->ath.ath_adjust_gain, 0.01f);
    EXPECT_FLOAT_EQ(state->ath.ath_adjust_floor, 1.0f);
    EXPECT_GT(k.temporal_decay, 0.0f);
    EXPECT_LT(k.temporal_decay, 1.0f);
    EXPECT_EQ(state->psy.mthr[3].s[12][2], 1e20f);
    EXPECT_EQ(state->psy.subblock_energy_prev[3][8], 10.0f);
}

template <typename T, size_t N>
bool same_array(const T (&a)[N], const T (&b)[N]) {
    return std::equal(std::begin(a), std::end(a), std::begin(b));
}

// A failed initialisation restores the caller's parameters and configuration
// and may be retried, with other settings or the same ones. The retry must
// get the tables of its own settings (not those of the failed attempt), a
// fresh model memory and the default mid/side limit again.
TEST(PsySetupTest, RetriedSetUpBuildsTheTablesOfItsOwnSettings) {
    struct Case {
        PsySetup first;
        PsySetup retry;
    };
    for (const Case& c : {Case{{.rate = 44100}, {.rate = 8000, .ath_type = -1}},
                          Case{{.rate = 8000}, {.rate = 48000, .vbr_quality = 6}},
                          Case{{.rate = 44100}, {.rate = 44100}}}) {
        auto state = make_psy_state(c.first);
        ASSERT_NE(state, nullptr);
        state->psy.block_type_prev[0] = kBlockShort;  // as if the model had run
        configure_psy_state(*state, c.retry);         // the restored configuration
        ASSERT_EQ(psy_init(psy_params(c.retry), *state), 0);

        const auto want = make_psy_state(c.retry);
        const std::string what = std::to_string(c.first.rate) + " then " + std::to_string(c.retry.rate);
        const PsyConstants& got_k = state->psy_constants;
        const PsyConstants& want_k = want->psy_constants;
        const std::pair<const PartitionLayout*, const PartitionLayout*> layouts[] = {
            {&got_k.l, &want_k.l}, {&got_k.s, &want_k.s}, {&got_k.l_to_s, &want_k.l_to_s}};
        for (const auto& [got, wanted] : layouts) {
            EXPECT_EQ(got->partition_count, wanted->partition_count) << what;
            EXPECT_TRUE(same_array(got->numlines, wanted->numlines)) << what;
            EXPECT_TRUE(same_array(got->minval, wanted->minval)) << what;
            EXPECT_TRUE(same_array(got->mask_lowering, wanted->mask_lowering)) << what;
            EXPECT_TRUE(same_array(got->bo, wanted->bo)) << what;
            EXPECT_EQ(got->s3, wanted->s3) << what;
        }
        EXPECT_TRUE(same_array(state->ath.ath_partition_long, want->ath.ath_partition_long)) << what;
        EXPECT_TRUE(same_array(state->ath.ath_partition_short, want->ath.ath_partition_short)) << what;
        EXPECT_TRUE(same_array(state->ath.equal_loudness_weight, want->ath.equal_loudness_weight)) << what;
        EXPECT_EQ(got_k.temporal_decay, want_k.temporal_decay) << what;
        EXPECT_FLOAT_EQ(state->config.mid_side_fix, 3.5f) << what;
        EXPECT_EQ(state->psy.block_type_prev[0], kBlockNormal) << what;
    }
}

}  // namespace
}  // namespace vorn::test
