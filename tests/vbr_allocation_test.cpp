// Allocation of the new VBR mode: wanted band steps become a global gain,
// scale options, subblock gains and scalefactors. Whatever it chooses, every
// coded band must end at or below its wanted step (noise within the
// allowance) and at or above its lowest step (values within the tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "config/encoder_state.h"
#include "config/standard_tables.h"
#include "quantize/quantizer_tables.h"
#include "quantize/vbr_allocation.h"

namespace vorn {
namespace {

// The quantizer tables are process-wide and built once before any encoding.
class QuantizerTables : public ::testing::Environment {
    // Runs once before any test in the program, because the allocator reads the shared quantizer
    // tables.
    void SetUp() override { build_quantizer_tables(); }
};
// Registration runs during static initialization, and Google Test takes ownership of the
// environment. The pointer exists only so that the call runs.
[[maybe_unused]] const ::testing::Environment* const kQuantizerTables =
    ::testing::AddGlobalTestEnvironment(new QuantizerTables);

// One coding situation. band_count_psy may exceed band_count (22 over 21 for long blocks, 39 over
// 36 for short), and only the smaller count of bands is checked.
struct Layout {
    bool short_block;
    int granules;       // 2 MPEG-1, 1 MPEG-2/2.5
    int noise_shaping;  // 2 allows scalefac_scale
    int band_count_psy;
};

class VbrAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<EncoderState>();
        gi = std::make_unique<GranuleInfo>();
    }
    // Resets gi and the context before every trial, so no gains or scalefactors from an earlier
    // allocation carry over.
    void use(const Layout& l) {
        *gi = GranuleInfo{};
        state->config.granules_per_frame = l.granules;
        state->config.noise_shaping = l.noise_shaping;
        gi->block_type = l.short_block ? kBlockShort : kBlockNormal;
        gi->band_count = l.short_block ? 36 : 21;
        gi->band_count_psy = l.band_count_psy;
        // Short bands cycle through windows 0, 1 and 2 (band j is in window j % 3); long bands all
        // use entry 3.
        for (int j = 0; j < kMaxCodedBands; ++j) gi->band_window[j] = l.short_block ? j % 3 : 3;
        ctx = VbrGranuleContext{};
        ctx.state = state.get();
        ctx.gi = gi.get();
        ctx.allocate = l.short_block ? vbr_allocate_short : vbr_allocate_long;
    }
    // Lowest steps all equal to `base`.
    void lowest_steps(int base) {
        // Every per-band lowest step, the lowest global gain and each per-window lowest gain take
        // the same value.
        std::fill(std::begin(ctx.min_step), std::end(ctx.min_step), base);
        ctx.min_gain = base;
        std::fill(std::begin(ctx.min_gain_window), std::end(ctx.min_gain_window), base);
    }
    // Step index of band b by its definition.
    int step_of(int b) const {
        // Step = global_gain - ((scalefac + pretab) << (scalefac_scale + 1)) - 8 * subblock_gain.
        // For example, gain 200 with scalefactor 3 and scale 0 gives 194; scale 1 gives 188, and a
        // subblock gain of 2 takes off 16 more. Pretab applies only below band 22.
        const int pre = gi->preflag && b < 22 ? kPretab[b] : 0;
        return gi->global_gain - ((gi->scalefac[b] + pre) << (gi->scalefac_scale + 1)) -
               8 * gi->subblock_gain[gi->band_window[b]];
    }
    // The largest scalefactor a band may carry. Short bands: 15 below band 18 and 7 up to band 35.
    // Long bands: 15 below band 11 and 7 up to band 20, or, with preflag in one-granule frames, 7
    // below band 6 and 3 below band 11. All other bands: 0.
    int range_of(int b) const {
        if (gi->block_type == kBlockShort) return b < 18 ? 15 : (b < 36 ? 7 : 0);
        if (gi->preflag && state->config.granules_per_frame == 1) return b < 6 ? 7 : (b < 11 ? 3 : 0);
        return b < 11 ? 15 : (b < 21 ? 7 : 0);
    }
    std::unique_ptr<EncoderState> state;
    std::unique_ptr<GranuleInfo> gi;
    VbrGranuleContext ctx;
};

TEST_F(VbrAllocation, EveryBandLandsBetweenItsLowestAndItsWantedStep) {
    // Covers both block types, one and two granules, noise shaping 1 and 2, and a long layout
    // whose analysed band count is the smaller one.
    const Layout layouts[] = {
        {false, 2, 1, 22}, {false, 2, 2, 22}, {false, 1, 2, 22}, {false, 2, 2, 21},
        {true, 2, 1, 36},  {true, 2, 2, 39},  {true, 1, 2, 36},
    };
    // The seed is fixed, so a failing trial repeats.
    std::mt19937 rng(5);
    for (const Layout& l : layouts) {
        for (int trial = 0; trial < 300; ++trial) {
            use(l);
            const int spread = l.short_block ? 70 : 45;
            // top falls in 120..255. Each wanted step lies at most spread below it, and one random
            // band is set to top, so top is the true maximum.
            const int top = 120 + int(rng() % 136);
            int wanted[kMaxCodedBands];
            for (int& w : wanted) w = top - int(rng() % (spread + 1));
            wanted[rng() % kMaxCodedBands] = top;
            // finest is the smallest wanted step. The lowest steps are set 3 to 22 below it,
            // clamped at 0; for example, finest 100 with a draw of 7 gives 90.
            const int finest = *std::min_element(wanted, wanted + kMaxCodedBands);
            // Lowest steps a little below every wanted step, so that the
            // allocation is never forced above a wanted step by them.
            lowest_steps(std::max(0, finest - 3 - int(rng() % 20)));

            ctx.allocate(ctx, wanted, top);

            // The global gain must fit in 8 bits and each subblock gain in 3 bits.
            ASSERT_GE(gi->global_gain, 0);
            ASSERT_LE(gi->global_gain, 255);
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(gi->subblock_gain[k], 0);
                ASSERT_LE(gi->subblock_gain[k], 7);
            }
            const int bands = std::min(gi->band_count, gi->band_count_psy);
            for (int b = 0; b < bands; ++b) {
                SCOPED_TRACE(::testing::Message() << "short " << l.short_block << " granules " << l.granules
                                                  << " shaping " << l.noise_shaping << " trial " << trial
                                                  << " band " << b);
                EXPECT_GE(gi->scalefac[b], 0);
                EXPECT_LE(gi->scalefac[b], range_of(b));
                // Staying at or below the wanted step keeps the noise within the allowance;
                // staying at or above the lowest step keeps the quantized values within the
                // tables.
                EXPECT_LE(step_of(b), wanted[b]);
                EXPECT_GE(step_of(b), ctx.min_step[b]);
            }
            // scalefac_scale may be nonzero only with noise shaping 2.
            if (l.noise_shaping != 2) {
                EXPECT_EQ(gi->scalefac_scale, 0);
            }
            // Stops at the first failing trial, so that a broken allocator does not report every
            // band of every remaining trial.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST_F(VbrAllocation, ChoosesTheCheapestGainsForSimpleShapes) {
    struct Case {
        const char* what;
        bool short_block;
        int finer_by[kMaxCodedBands];  // wanted = 200 - finer_by
        int global_gain;
        int subblock_gain[3];
        int scalefac_of_band;  // scalefactor expected at `band`
        int band;
    };
    // With every lowest step at 100, the expected gains trace as follows. A band wanting 195 needs
    // scalefactor 3, because each unit lowers the step by 2 and a scalefactor of 2 would leave
    // 196. Window-1 bands wanting 184 get subblock gain 2 (200 - 16). When every band wants 184,
    // the expected result is a global gain of 184 with no subblock gains.
    const Case cases[] = {
        {"flat long block", false, {}, 200, {0, 0, 0}, 0, 0},
        {"one long band 5 steps finer", false, {0, 0, 0, 5}, 200, {0, 0, 0}, 3, 3},
        {"flat short block", true, {}, 200, {0, 0, 0}, 0, 0},
        {"short window 1 16 steps finer",
         true,
         {0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0,
          0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0},
         200,
         {0, 2, 0},
         0,
         1},
        {"every short window 16 steps finer",
         true,
         {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
          16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
         184,
         {0, 0, 0},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Noise shaping 2 allows scalefac_scale, yet every case here expects neither it nor
        // preflag.
        use({c.short_block, 2, 2, c.short_block ? 39 : 22});
        lowest_steps(100);
        int wanted[kMaxCodedBands];
        for (int j = 0; j < kMaxCodedBands; ++j) wanted[j] = 200 - c.finer_by[j];
        // top is the largest wanted step: 200, or 184 when every band is finer.
        const int top = *std::max_element(wanted, wanted + kMaxCodedBands);
        ctx.allocate(ctx, wanted, top);
        EXPECT_EQ(gi->global_gain, c.global_gain);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(gi->subblock_gain[k], c.subblock_gain[k]) << "window " << k;
        EXPECT_EQ(gi->scalefac[c.band], c.scalefac_of_band);
        EXPECT_EQ(gi->scalefac_scale, 0);
        EXPECT_EQ(gi->preflag, 0);
    }
}

}  // namespace
}  // namespace vorn
