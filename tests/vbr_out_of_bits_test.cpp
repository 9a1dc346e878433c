// The new VBR search's fallback for a granule over its ceiling: whatever the
// ceiling, the granule must end within it (or, when nothing fits, as coarse
// as the last bisection allows), with scalefactors that can be coded and
// quantized values the Huffman tables can hold. Also the frame search's
// handling of granules that get no ceiling at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "bitstream/huffman.h"
#include "quantize/quantizer.h"
#include "quantize/vbr_allocation.h"
#include "quantize/vbr_band_steps.h"
#include "quantize/vbr_new_loop.h"
#include "quantize/vbr_out_of_bits.h"
#include "support/quantizer_fixture.h"

namespace vorn {
namespace {

struct Case {
    const char* what;
    int output_rate;
    int block_type;
    int noise_shaping;
    float level;          // spectral line scale
    bool varied;          // allowances alternate between tight and loose bands
    float ceiling_share;  // ceiling as a share of the unconstrained bits
};

// Readies a granule whose xr is filled and whose block type is set: layout,
// |xr|^(3/4), and a search context over it with every band audible.
void prepare_search(EncoderState& state, GranuleInfo& gi, float* mag34, VbrGranuleContext& ctx) {
    init_granule(state, gi);
    gi.last_nonzero_line = kGranuleLines - 1;
    for (int b = 0; b < kMaxCodedBands; ++b) gi.energy_above_threshold[b] = 1;
    float sum = 0.0f;
    ASSERT_TRUE(prepare_mag34(state, gi, mag34, sum));
    ctx.state = &state;
    ctx.gi = &gi;
    ctx.mag34 = mag34;
    ctx.band_step_fn = band_step_search;
    ctx.allocate = gi.block_type == kBlockShort ? vbr_allocate_short : vbr_allocate_long;
}

class VbrOutOfBits : public ::testing::TestWithParam<Case> {};

TEST_P(VbrOutOfBits, GranuleEndsWithinItsCeiling) {
    const Case c = GetParam();
    auto state = test::make_quantizer_state(c.output_rate);
    state->config.noise_shaping = c.noise_shaping;
    state->config.vbr = kRateVbrDefault;
    GranuleInfo& gi = state->side_info.granule[0][0];
    gi.block_type = c.block_type;
    gi.mixed_block_flag = 0;
    std::mt19937 rng(17);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    for (int i = 0; i < kGranuleLines; ++i) {
        // Louder at low frequencies, as music is.
        gi.xr[i] = dist(rng) * c.level / (1.0f + float(i) / 40.0f);
    }
    float mag34[kGranuleLines];
    VbrGranuleContext ctx;
    prepare_search(*state, gi, mag34, ctx);
    if (HasFatalFailure()) return;
    // Tight allowances ask for fine steps that cost more than the ceiling;
    // alternating ones give the bands different steps to flatten.
    float allowed[kMaxCodedBands];
    for (int b = 0; b < kMaxCodedBands; ++b) allowed[b] = c.varied && b % 2 ? 3e5f : 1e-2f;
    band_min_steps(ctx, allowed, ctx.band_step, ctx.min_step);
    const int unconstrained = vbr_evaluate_steps(ctx, ctx.band_step);
    const int ceiling = static_cast<int>(c.ceiling_share * float(unconstrained));

    vbr_fit_to_ceiling(ctx, ceiling);

    EXPECT_EQ(ctx.allocation_failures, 0);
    EXPECT_LE(gi.part2_3_length + gi.scalefac_bits, ceiling);
    EXPECT_EQ(scalefactor_bits(*state, gi), 0);
    // The granule holds the quantization it was counted with.
    EXPECT_EQ(count_bits_quantized(*state, gi, nullptr), gi.part2_3_length);
    EXPECT_LE(*std::max_element(std::begin(gi.ix), std::end(gi.ix)), 8206);
}

// No step can bring a loud granule under a 4-bit ceiling: the last bisection
// then leaves it at the coarsest steps, for the frame loop to report.
TEST(VbrOutOfBitsNothingFits, EndsAtTheCoarsestSteps) {
    auto state = test::make_quantizer_state(44100);
    GranuleInfo& gi = state->side_info.granule[0][0];
    gi.block_type = kBlockNormal;
    gi.mixed_block_flag = 0;
    for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = (i % 2 ? 1.0f : -1.0f) * 20000.0f;
    float mag34[kGranuleLines];
    VbrGranuleContext ctx;
    prepare_search(*state, gi, mag34, ctx);
    if (HasFatalFailure()) return;
    float allowed[kMaxCodedBands];
    std::fill(std::begin(allowed), std::end(allowed), 1e-3f);
    const int top = band_min_steps(ctx, allowed, ctx.band_step, ctx.min_step);
    vbr_allocate_and_check(ctx, ctx.band_step, top);

    vbr_fit_to_ceiling(ctx, 4);

    EXPECT_GT(gi.part2_3_length, 4);
    EXPECT_EQ(gi.global_gain, 255);
    for (int b = 0; b < gi.band_count; ++b) EXPECT_EQ(gi.scalefac[b], 0) << "band " << b;
}

// A granule without a ceiling (silent, or given no bits) is coded empty even
// when its lines still hold an earlier frame's values; the frame's bits are
// those of the coded granules alone.
TEST(VbrEncodeFrame, GranulesWithoutACeilingAreCodedEmpty) {
    auto state = test::make_quantizer_state(44100);
    state->config.vbr = kRateVbrDefault;
    state->config.noise_shaping = 2;
    static float mag34[2][2][kGranuleLines];
    static float allowed[2][2][kMaxCodedBands];
    std::mt19937 rng(23);
    std::normal_distribution<float> dist(0.0f, 50.0f);
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            GranuleInfo& gi = state->side_info.granule[gr][ch];
            gi.block_type = kBlockNormal;
            gi.mixed_block_flag = 0;
            for (float& x : gi.xr) x = dist(rng);
            init_granule(*state, gi);
            for (int b = 0; b < kMaxCodedBands; ++b) gi.energy_above_threshold[b] = 1;
            float sum = 0.0f;
            ASSERT_TRUE(prepare_mag34(*state, gi, mag34[gr][ch], sum));
            std::fill(std::begin(gi.ix), std::end(gi.ix), 5);  // left over from an earlier frame
            std::fill(std::begin(allowed[gr][ch]), std::end(allowed[gr][ch]), 50.0f);
        }
    }
    const int max_bits[2][2] = {{3000, 0}, {0, 0}};

    const int used = vbr_new_encode_frame(*state, mag34, allowed, max_bits);

    const GranuleInfo& coded = state->side_info.granule[0][0];
    EXPECT_EQ(state->encode_failed, 0);
    EXPECT_GT(coded.part2_3_length, 0);
    EXPECT_EQ(used, coded.part2_3_length + coded.scalefac_bits);
    for (const auto& [gr, ch] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}}) {
        const GranuleInfo& gi = state->side_info.granule[gr][ch];
        EXPECT_EQ(gi.part2_3_length, 0) << gr << "/" << ch;
        EXPECT_EQ(gi.big_values, 0) << gr << "/" << ch;
        EXPECT_EQ(*std::max_element(std::begin(gi.ix), std::end(gi.ix)), 0) << gr << "/" << ch;
    }
}

// A frame of two bits whose second channel is much quieter than the first:
// sharing the frame by the square roots of what each channel used leaves the
// quiet channel nothing in the re-search, although the first pass gave it
// scalefactors. Coded empty, it must count no scalefactor bits, as its
// cleared scalefac_compress tells a decoder.
TEST(VbrEncodeFrame, AChannelLeftWithoutBitsInTheReSearchCountsNoScalefactorBits) {
    auto state = test::make_quantizer_state(22050);  // one granule: no scfsi
    state->config.vbr = kRateVbrDefault;
    state->config.noise_shaping = 2;
    static float mag34[2][2][kGranuleLines];
    static float allowed[2][2][kMaxCodedBands];
    auto prepare = [&] {
        std::mt19937 rng(29);
        std::normal_distribution<float> dist(0.0f, 1.0f);
        for (int ch = 0; ch < 2; ++ch) {
            GranuleInfo& gi = state->side_info.granule[0][ch];
            gi.block_type = kBlockNormal;
            gi.mixed_block_flag = 0;
            const float level = ch == 0 ? 2000.0f : 20.0f;
            for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = dist(rng) * level / (1.0f + float(i) / 40.0f);
            init_granule(*state, gi);
            for (int b = 0; b < kMaxCodedBands; ++b) gi.energy_above_threshold[b] = 1;
            float sum = 0.0f;
            ASSERT_TRUE(prepare_mag34(*state, gi, mag34[0][ch], sum));
            // Allowances that the quiet channel meets above its lowest steps,
            // growing with frequency: the bands get different steps, hence
            // scalefactors.
            for (int b = 0; b < kMaxCodedBands; ++b) allowed[0][ch][b] = ch == 0 ? 1e-2f : 1.0f + float(b * b);
        }
    };
    const GranuleInfo& quiet = state->side_info.granule[0][1];

    prepare();
    const int roomy[2][2] = {{4095, 4095}, {0, 0}};
    vbr_new_encode_frame(*state, mag34, allowed, roomy);
    ASSERT_GT(quiet.scalefac_bits, 0) << "the quiet channel should have scalefactors when bits are plenty";
    ASSERT_GT(quiet.part2_3_length, 0);

    prepare();
    const int tiny[2][2] = {{1, 1}, {0, 0}};
    vbr_new_encode_frame(*state, mag34, allowed, tiny);
    EXPECT_EQ(quiet.part2_3_length, 0);
    EXPECT_EQ(*std::max_element(std::begin(quiet.ix), std::end(quiet.ix)), 0);
    EXPECT_EQ(quiet.scalefac_compress, 0);
    EXPECT_EQ(quiet.scalefac_bits, 0);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(quiet.slen[p], 0) << "partition " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Ceilings, VbrOutOfBits,
    ::testing::Values(Case{"long_flatten", 44100, kBlockNormal, 2, 200.0f, true, 0.97f},
                      Case{"long_common", 44100, kBlockNormal, 2, 200.0f, false, 0.5f},
                      Case{"long_tight", 44100, kBlockNormal, 2, 200.0f, true, 0.1f},
                      Case{"long_shaping1", 44100, kBlockNormal, 1, 2000.0f, true, 0.6f},
                      Case{"start_block", 48000, kBlockStart, 2, 200.0f, true, 0.7f},
                      Case{"short_flatten", 44100, kBlockShort, 2, 200.0f, true, 0.97f},
                      Case{"short_tight", 44100, kBlockShort, 2, 200.0f, false, 0.1f},
                      Case{"mpeg2_long", 22050, kBlockNormal, 2, 200.0f, true, 0.97f},
                      Case{"mpeg2_5_short", 8000, kBlockShort, 2, 200.0f, true, 0.7f}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vorn
