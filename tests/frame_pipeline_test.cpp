// The frame pipeline's own per-frame arithmetic (perceptual-entropy smoothing,
// the ATH auto-adjustment, the stereo decision) and its sticky failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/ath_adjust.h"
#include "analysis/pe_smoothing.h"
#include "analysis/stereo_decision.h"
#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "pipeline/frame_encoder.h"

namespace vorn {
namespace {

// ---- perceptual-entropy smoothing ----

// With every frame at the same PE sum H the filtered history is
// H * (1 + 2 * sum of taps) = 4.530873 * H, so each PE is scaled by
// 3350 * granules * channels / (4.530873 * H).
TEST(PeSmoothing, SteadyInputIsScaledToTheTarget) {
    struct Case {
        int granules, channels;
        float pe_each;
    };
    for (const Case c : {Case{2, 2, 900.0f}, Case{1, 2, 2500.0f}, Case{2, 1, 300.0f}, Case{1, 1, 5000.0f}}) {
        const float h = c.pe_each * static_cast<float>(c.granules * c.channels);
        float history[kPeHistoryFrames];
        for (float& v : history) v = h;
        float pe[2][2] = {{c.pe_each, c.pe_each}, {c.pe_each, c.pe_each}};
        smooth_frame_pe(history, pe, c.granules, c.channels);
        const double expected = c.pe_each * 3350.0 * c.granules * c.channels / (4.530873 * h);
        for (int gr = 0; gr < c.granules; ++gr) {
            for (int ch = 0; ch < c.channels; ++ch) {
                EXPECT_NEAR(pe[gr][ch], expected, expected * 1e-5) << c.granules << "x" << c.channels;
            }
        }
        // Only the coded granules and channels are touched.
        if (c.granules == 1) {
            EXPECT_EQ(pe[1][0], c.pe_each);
        }
        if (c.channels == 1) {
            EXPECT_EQ(pe[0][1], c.pe_each);
        }
    }
}

// The new frame enters at the newest end, the oldest falls out, and the
// scaling uses the updated history (the first frames against the start value
// 700 * granules * channels).
TEST(PeSmoothing, HistoryShiftsAndFirstFramesUseTheStartValue) {
    constexpr float kStart = 700.0f * 4;
    float history[kPeHistoryFrames];
    for (float& v : history) v = kStart;
    history[0] = 123.0f;  // the oldest entry, about to drop out
    float pe[2][2] = {{1000.0f, 500.0f}, {250.0f, 250.0f}};
    smooth_frame_pe(history, pe, 2, 2);
    EXPECT_EQ(history[kPeHistoryFrames - 1], 2000.0f);
    EXPECT_EQ(history[0], kStart);

    // The filter evaluated from its definition on the updated history.
    static constexpr double kTaps[9] = {-0.1039435, -0.1892065, -0.216236, -0.155915, 3.898045e-17,
                                        0.2338725,  0.50455,    0.756825,  0.93549};
    double f = history[9];
    for (int i = 0; i < 9; ++i) f += (static_cast<double>(history[i]) + history[18 - i]) * kTaps[i];
    const double factor = 3350.0 * 4 / f;
    EXPECT_NEAR(pe[0][0], 1000.0 * factor, 1000.0 * factor * 1e-5);
    EXPECT_NEAR(pe[1][1], 250.0 * factor, 250.0 * factor * 1e-5);
}

// A history whose filtered value is not positive leaves the PE alone rather
// than dividing by zero or flipping its sign.
TEST(PeSmoothing, NonPositiveFilterLeavesPeUnchanged) {
    float history[kPeHistoryFrames] = {};
    float pe[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    smooth_frame_pe(history, pe, 2, 2);
    EXPECT_EQ(pe[0][0], 0.0f);

    for (float& v : history) v = -100.0f;
    float negative[2][2] = {{-10.0f, -10.0f}, {-10.0f, -10.0f}};
    smooth_frame_pe(history, negative, 2, 2);
    EXPECT_EQ(negative[0][0], -10.0f);
}

// ---- ATH auto-adjustment ----

struct AthCase {
    const char* name;
    int mode;
    int granules, channels;
    float loudness[2][2];  // [granule][channel]
    float gain, floor;     // before
    float athaa_gain;
    float want_gain, want_floor;
};

class AthAdjust : public ::testing::TestWithParam<AthCase> {};

TEST_P(AthAdjust, MovesGainAndFloor) {
    const AthCase& c = GetParam();
    AthState ath;
    ath.adjust_mode = c.mode;
    ath.athaa_gain = c.athaa_gain;
    ath.ath_adjust_gain = c.gain;
    ath.ath_adjust_floor = c.floor;
    adjust_ath_for_frame(ath, c.loudness, c.granules, c.channels);
    EXPECT_NEAR(ath.ath_adjust_gain, c.want_gain, std::fabs(c.want_gain) * 1e-6);
    EXPECT_NEAR(ath.ath_adjust_floor, c.want_floor, std::fabs(c.want_floor) * 1e-6);
}

// Quiet level of a frame with loudness m: 31.98 m + 0.000625.
constexpr float level(double m) { return static_cast<float>(31.98 * m + 0.000625); }

INSTANTIATE_TEST_SUITE_P(
    Frames, AthAdjust,
    ::testing::Values(
        AthCase{"Off", 0, 2, 2, {{0.5f, 0.5f}, {0.5f, 0.5f}}, 0.3f, 0.2f, 1.0f, 1.0f, 0.2f},
        // Loud frame: full ATH from unity, else back to at least the floor.
        AthCase{"LoudFromUnity", 3, 2, 2, {{0.1f, 0.1f}, {0.0f, 0.0f}}, 1.0f, 0.4f, 1.0f, 1.0f, 1.0f},
        AthCase{"LoudRaisesToFloor", 3, 2, 2, {{0.1f, 0.1f}, {0.0f, 0.0f}}, 0.5f, 0.7f, 1.0f, 0.7f, 1.0f},
        // Quiet frame: the gain descends by 0.075 L + 0.925 per frame...
        AthCase{"QuietDescends", 3, 2, 2, {{0.0f, 0.0f}, {0.0f, 0.0f}}, 1.0f, 1.0f, 1.0f,
                static_cast<float>(0.075 * level(0.0) + 0.925), level(0.0)},
        // ...but never below the frame's level.
        AthCase{"DescentStopsAtLevel", 3, 2, 2, {{0.0f, 0.0f}, {0.0f, 0.0f}}, 0.00065f, 1.0f, 1.0f, level(0.0),
                level(0.0)},
        // Ascent: straight to the level when the floor was above it...
        AthCase{"AscentToLevel", 3, 2, 2, {{0.01f, 0.01f}, {0.0f, 0.0f}}, 0.1f, 0.9f, 1.0f, level(0.01),
                level(0.01)},
        // ...else only up to the floor.
        AthCase{"AscentToFloor", 3, 2, 2, {{0.01f, 0.01f}, {0.0f, 0.0f}}, 0.1f, 0.2f, 1.0f, 0.2f, level(0.01)},
        // One channel counts twice: 0.05 alone is loud, beside a silent channel quiet.
        AthCase{"MonoCountsTwice", 3, 2, 1, {{0.05f, 0.0f}, {0.0f, 0.0f}}, 0.5f, 0.2f, 1.0f, 0.5f, 1.0f},
        AthCase{"StereoSameValueIsQuiet", 3, 2, 2, {{0.05f, 0.0f}, {0.0f, 0.0f}}, 0.9f, 0.2f, 1.0f,
                static_cast<float>(0.9 * (0.075 * level(0.025) + 0.925)), level(0.025)},
        // The louder granule of two decides; with one granule the second is ignored.
        AthCase{"SecondGranuleDecides", 3, 2, 2, {{0.0f, 0.0f}, {0.1f, 0.1f}}, 0.5f, 0.7f, 1.0f, 0.7f, 1.0f},
        AthCase{"OneGranuleIgnoresSecond", 3, 1, 2, {{0.0f, 0.0f}, {0.1f, 0.1f}}, 1.0f, 1.0f, 1.0f,
                static_cast<float>(0.075 * level(0.0) + 0.925), level(0.0)},
        // The activation gain scales the loudness: 0.1 makes a loud frame quiet.
        AthCase{"ActivationGainScales", 3, 2, 2, {{0.1f, 0.1f}, {0.0f, 0.0f}}, 0.1f, 0.9f, 0.1f, level(0.01),
                level(0.01)}),
    [](const ::testing::TestParamInfo<AthCase>& info) { return std::string(info.param.name); });

// ---- stereo decision ----

struct StereoCase {
    const char* name;
    int mode;  // 0 stereo, 1 joint stereo
    bool force_mid_side;
    int granules;
    int block_type[2][2];  // [granule][channel]
    float pe_left_right;   // of every granule and channel
    float pe_mid_side;
    int want;
};

void PrintTo(const StereoCase& c, std::ostream* os) { *os << c.name; }

class StereoDecision : public ::testing::TestWithParam<StereoCase> {};

TEST_P(StereoDecision, ChoosesMidSideOnlyWhenCheaperAndTheBlocksAgree) {
    const StereoCase& c = GetParam();
    EncoderConfig config;
    config.mode = c.mode;
    config.force_mid_side = c.force_mid_side ? 1 : 0;
    config.granules_per_frame = c.granules;
    config.coded_channels = 2;
    const float lr[2][2] = {{c.pe_left_right, c.pe_left_right}, {c.pe_left_right, c.pe_left_right}};
    const float ms[2][2] = {{c.pe_mid_side, c.pe_mid_side}, {c.pe_mid_side, c.pe_mid_side}};
    EXPECT_EQ(choose_mode_extension(config, c.block_type, lr, ms), c.want);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Frames, StereoDecision,
    ::testing::Values(
        StereoCase{"CheaperMidSide", 1, false, 2, {{0, 0}, {0, 0}}, 900.0f, 500.0f, 2},
        StereoCase{"DearerMidSide", 1, false, 2, {{0, 0}, {0, 0}}, 500.0f, 501.0f, 0},
        StereoCase{"EqualSumsChooseMidSide", 1, false, 2, {{2, 2}, {2, 2}}, 700.0f, 700.0f, 2},
        StereoCase{"NaNKeepsLeftRight", 1, false, 2, {{0, 0}, {0, 0}}, 700.0f, kNaN, 0},
        StereoCase{"NaNOnTheLeftRightSide", 1, false, 2, {{0, 0}, {0, 0}}, kNaN, 700.0f, 0},
        // Differing block types in the first or the last granule rule mid/side
        // out however much cheaper it is.
        StereoCase{"FirstGranuleBlocksDiffer", 1, false, 2, {{1, 0}, {0, 0}}, 900.0f, 1.0f, 0},
        StereoCase{"LastGranuleBlocksDiffer", 1, false, 2, {{3, 3}, {0, 2}}, 900.0f, 1.0f, 0},
        // Granule-wise differing but channel-wise equal block types are fine.
        StereoCase{"GranulesDifferChannelsAgree", 1, false, 2, {{1, 1}, {2, 2}}, 900.0f, 500.0f, 2},
        // One granule: only granule 0 counts; the second row is stale.
        StereoCase{"OneGranuleIgnoresSecond", 1, false, 1, {{2, 2}, {0, 2}}, 900.0f, 500.0f, 2},
        StereoCase{"OneGranuleBlocksDiffer", 1, false, 1, {{0, 2}, {0, 0}}, 900.0f, 500.0f, 0},
        StereoCase{"PlainStereoNever", 0, false, 2, {{0, 0}, {0, 0}}, 900.0f, 1.0f, 0},
        StereoCase{"ForcedIgnoresPeAndBlocks", 1, true, 2, {{0, 2}, {1, 3}}, 1.0f, 900.0f, 2}),
    [](const ::testing::TestParamInfo<StereoCase>& info) { return std::string(info.param.name); });

// ---- sticky failure ----

// Once a frame could not be encoded, every later frame is refused at once,
// before any state moves: no bytes, no frame counted, no padding step taken.
TEST(FrameEncoder, FailureIsStickyAndTouchesNothing) {
    EncoderParams* handle = encoder_create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(encoder_init_params(handle), 0);
    EncoderState& state = *handle->state;
    state.encode_failed = 1;
    const int accumulator = state.padding_accumulator;
    const int frames = state.frame_number;

    static float pcm[2][576 * 2 + 752] = {};
    unsigned char out[4096];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(encode_one_frame(state, pcm[0], pcm[1], out, sizeof out), ENCODER_STATUS_FRAME_DOES_NOT_FIT);
    }
    EXPECT_EQ(state.frame_number, frames);
    EXPECT_EQ(state.padding_accumulator, accumulator);
    EXPECT_EQ(state.frame_init_done, 0);

    // Through the public entry: the frame is refused and the samples stay.
    std::vector<float> block(4000, 0.25f);
    EXPECT_EQ(encoder_encode_buffer_float(handle, block.data(), block.data(), 4000, out, sizeof out),
              ENCODER_STATUS_FRAME_DOES_NOT_FIT);
    EXPECT_EQ(encoder_get_frames_encoded(handle), 0);
    EXPECT_EQ(encoder_flush(handle, out, sizeof out), ENCODER_STATUS_FRAME_DOES_NOT_FIT);
    encoder_close(handle);
}

}  // namespace
}  // namespace vorn
