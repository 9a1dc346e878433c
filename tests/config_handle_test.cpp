// The encoder handle: setter acceptance rules, clamping setters, invalid
// handles, lifecycle, vector sets, status and version texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "config/encoder_params.h"
#include "config/encoder_state.h"
#include "config/vector_routines.h"
#include "encoder/encoder.h"
#include "support/encoder_handle.h"

namespace {

using vorn::test::Handle;

// Creates a fresh handle through encoder_create and wraps it in Handle; the check only records a
// failure and does not stop the test, so the caller still receives whatever encoder_create
// returned.
Handle make_handle() {
    Handle h(encoder_create());
    EXPECT_NE(h, nullptr);
    return h;
}

// Non-finite inputs shared by the float setter cases and the vbr quality tests; each setter case
// that passes one of these expects it to be rejected.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- integer setters with an acceptance rule ----

struct IntSetterCase {
    // Becomes the test's name suffix through the lambda at the end of the instantiation, so it
    // must be unique in the list and hold only letters, digits and underscores.
    const char* name;
    int (*set)(EncoderParams*, int);
    // A pointer to member, so a single test body can read back whichever int field the setter is
    // meant to write, through ->* on the handle's record.
    int EncoderParams::*field;
    int value;
    // Decides both the expected return code (0 when accepted, -1 when rejected) and whether the
    // field must end up equal to value or to its value before the call.
    bool accepted;
};

class IntSetterTest : public ::testing::TestWithParam<IntSetterCase> {};

// Reads the field before calling the setter, so a rejection is checked as leaving the created
// default in place and not only as returning -1; e.g. channels_3 expects -1 and input_channels
// still 2, the default pinned in CreateGivesDocumentedDefaults.
TEST_P(IntSetterTest, AcceptsOrLeavesFieldUnchanged) {
    const IntSetterCase& c = GetParam();
    Handle h = make_handle();
    const int before = h.get()->*c.field;
    EXPECT_EQ(c.set(h.get(), c.value), c.accepted ? 0 : -1);
    EXPECT_EQ(h.get()->*c.field, c.accepted ? c.value : before);
}

// Each case pins one edge of a setter's acceptance rule. output_rate accepts 0, 8000, 11025 and
// 48000 but rejects 44000, which lies between accepted rates, so that rule is not a plain range.
// ath_type accepts -1 through 5 and rejects -2 and 6. lowpass, abr, noise_measure_long and gapless
// accept any value, even negative ones.
INSTANTIATE_TEST_SUITE_P(
    Rules, IntSetterTest,
    ::testing::Values(
        IntSetterCase{"channels_1", encoder_set_input_channels, &EncoderParams::input_channels, 1, true},
        IntSetterCase{"channels_3", encoder_set_input_channels, &EncoderParams::input_channels, 3, false},
        IntSetterCase{"channels_0", encoder_set_input_channels, &EncoderParams::input_channels, 0, false},
        IntSetterCase{"input_rate_1", encoder_set_input_rate, &EncoderParams::input_rate, 1, true},
        IntSetterCase{"input_rate_0", encoder_set_input_rate, &EncoderParams::input_rate, 0, false},
        IntSetterCase{"input_rate_neg", encoder_set_input_rate, &EncoderParams::input_rate, -8000, false},
        IntSetterCase{"output_rate_0", encoder_set_output_rate, &EncoderParams::output_rate, 0, true},
        IntSetterCase{"output_rate_8000", encoder_set_output_rate, &EncoderParams::output_rate, 8000, true},
        IntSetterCase{"output_rate_11025", encoder_set_output_rate, &EncoderParams::output_rate, 11025, true},
        IntSetterCase{"output_rate_48000", encoder_set_output_rate, &EncoderParams::output_rate, 48000, true},
        IntSetterCase{"output_rate_44000", encoder_set_output_rate, &EncoderParams::output_rate, 44000, false},
        IntSetterCase{"output_rate_96000", encoder_set_output_rate, &EncoderParams::output_rate, 96000, false},
        IntSetterCase{"mode_0", encoder_set_mode, &EncoderParams::mode, 0, true},
        IntSetterCase{"mode_3", encoder_set_mode, &EncoderParams::mode, 3, true},
        IntSetterCase{"mode_5", encoder_set_mode, &EncoderParams::mode, 5, false},
        IntSetterCase{"mode_neg", encoder_set_mode, &EncoderParams::mode, -1, false},
        IntSetterCase{"vbr_mode_4", encoder_set_vbr_mode, &EncoderParams::vbr_mode, 4, true},
        IntSetterCase{"vbr_mode_5", encoder_set_vbr_mode, &EncoderParams::vbr_mode, 5, false},
        IntSetterCase{"emphasis_3", encoder_set_emphasis, &EncoderParams::emphasis, 3, true},
        IntSetterCase{"emphasis_4", encoder_set_emphasis, &EncoderParams::emphasis, 4, false},
        IntSetterCase{"emphasis_1", encoder_set_emphasis, &EncoderParams::emphasis, 1, true},
        // 2 is the reserved value of the header's emphasis field.
        IntSetterCase{"emphasis_2", encoder_set_emphasis, &EncoderParams::emphasis, 2, false},
        IntSetterCase{"constraint_0", encoder_set_buffer_constraint, &EncoderParams::buffer_constraint, 0, true},
        IntSetterCase{"constraint_3", encoder_set_buffer_constraint, &EncoderParams::buffer_constraint, 3, false},
        IntSetterCase{"ath_type_neg1", encoder_set_ath_type, &EncoderParams::ath_type, -1, true},
        IntSetterCase{"ath_type_5", encoder_set_ath_type, &EncoderParams::ath_type, 5, true},
        IntSetterCase{"ath_type_6", encoder_set_ath_type, &EncoderParams::ath_type, 6, false},
        IntSetterCase{"ath_type_neg2", encoder_set_ath_type, &EncoderParams::ath_type, -2, false},
        IntSetterCase{"vbr_tag_0", encoder_set_write_vbr_tag, &EncoderParams::write_vbr_tag, 0, true},
        IntSetterCase{"vbr_tag_2", encoder_set_write_vbr_tag, &EncoderParams::write_vbr_tag, 2, false},
        IntSetterCase{"free_format_1", encoder_set_free_format, &EncoderParams::free_format, 1, true},
        IntSetterCase{"free_format_2", encoder_set_free_format, &EncoderParams::free_format, 2, false},
        IntSetterCase{"temporal_0", encoder_set_temporal_masking, &EncoderParams::temporal_masking, 0, true},
        IntSetterCase{"temporal_neg", encoder_set_temporal_masking, &EncoderParams::temporal_masking, -1, false},
        IntSetterCase{"strict_min_2", encoder_set_vbr_strict_min, &EncoderParams::vbr_strict_min, 2, false},
        IntSetterCase{"lowpass_any", encoder_set_lowpass_freq, &EncoderParams::lowpass_freq, -12345, true},
        IntSetterCase{"abr_any", encoder_set_abr_mean_kbps, &EncoderParams::abr_mean_kbps, 5000, true},
        IntSetterCase{"noise_long_any", encoder_set_noise_measure_long, &EncoderParams::noise_measure_long, 77,
                      true},
        IntSetterCase{"gapless_any", encoder_set_gapless_count, &EncoderParams::gapless_count, -3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- float setters ----

struct FloatSetterCase {
    const char* name;
    int (*set)(EncoderParams*, float);
    float EncoderParams::*field;
    // An accepted value is compared with EXPECT_EQ, so the stored float must equal the literal
    // exactly; every accepted literal here is an exactly representable float.
    float value;
    bool accepted;
};

class FloatSetterTest : public ::testing::TestWithParam<FloatSetterCase> {};

TEST_P(FloatSetterTest, AcceptsOrLeavesFieldUnchanged) {
    const FloatSetterCase& c = GetParam();
    Handle h = make_handle();
    const float before = h.get()->*c.field;
    EXPECT_EQ(c.set(h.get(), c.value), c.accepted ? 0 : -1);
    if (c.accepted) {
        EXPECT_EQ(h.get()->*c.field, c.value);
    } else {
        EXPECT_EQ(h.get()->*c.field, before);
    }
}

// The cases show the float setters refusing NaN and infinity of either sign. scale accepts exactly
// -4096 and 4096 and rejects 4096.5 and -4097, and scale_right rejects 5000. interchannel_ratio
// accepts 0 and 1 and rejects 1.01 and -0.5. ath_curve and masking_adjust take any finite value,
// even 1e30 or -50.
INSTANTIATE_TEST_SUITE_P(
    Rules, FloatSetterTest,
    ::testing::Values(FloatSetterCase{"scale_4096", encoder_set_scale, &EncoderParams::scale, 4096.0f, true},
                      FloatSetterCase{"scale_neg4096", encoder_set_scale, &EncoderParams::scale, -4096.0f, true},
                      FloatSetterCase{"scale_above", encoder_set_scale, &EncoderParams::scale, 4096.5f, false},
                      FloatSetterCase{"scale_below", encoder_set_scale, &EncoderParams::scale, -4097.0f, false},
                      FloatSetterCase{"scale_inf", encoder_set_scale, &EncoderParams::scale, kInf, false},
                      FloatSetterCase{"scale_nan", encoder_set_scale, &EncoderParams::scale, kNaN, false},
                      FloatSetterCase{"left_nan", encoder_set_scale_left, &EncoderParams::scale_left, kNaN, false},
                      FloatSetterCase{"right_5000", encoder_set_scale_right, &EncoderParams::scale_right, 5000.0f,
                                      false},
                      FloatSetterCase{"ratio_inf", encoder_set_compression_ratio,
                                      &EncoderParams::compression_ratio, kInf, false},
                      FloatSetterCase{"ratio_8", encoder_set_compression_ratio, &EncoderParams::compression_ratio,
                                      8.0f, true},
                      FloatSetterCase{"ath_lower_nan", encoder_set_ath_lower, &EncoderParams::ath_lower, kNaN,
                                      false},
                      FloatSetterCase{"ath_curve_nan", encoder_set_ath_curve, &EncoderParams::ath_curve, kNaN,
                                      false},
                      FloatSetterCase{"ath_curve_inf", encoder_set_ath_curve, &EncoderParams::ath_curve, kInf,
                                      false},
                      FloatSetterCase{"ath_curve_huge", encoder_set_ath_curve, &EncoderParams::ath_curve, 1e30f,
                                      true},
                      FloatSetterCase{"athaa_inf", encoder_set_athaa_sensitivity,
                                      &EncoderParams::athaa_sensitivity, -kInf, false},
                      FloatSetterCase{"icr_0", encoder_set_interchannel_ratio, &EncoderParams::interchannel_ratio,
                                      0.0f, true},
                      FloatSetterCase{"icr_1", encoder_set_interchannel_ratio, &EncoderParams::interchannel_ratio,
                                      1.0f, true},
                      FloatSetterCase{"icr_above", encoder_set_interchannel_ratio,
                                      &EncoderParams::interchannel_ratio, 1.01f, false},
                      FloatSetterCase{"icr_neg", encoder_set_interchannel_ratio, &EncoderParams::interchannel_ratio,
                                      -0.5f, false},
                      FloatSetterCase{"icr_nan", encoder_set_interchannel_ratio, &EncoderParams::interchannel_ratio,
                                      kNaN, false},
                      FloatSetterCase{"masking_any", encoder_set_masking_adjust, &EncoderParams::masking_adjust,
                                      -50.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The setter takes a double while the getter returns a float; 2.5 is exact in both types, so the
// float comparison holds. The last check shows the two refused non-finite calls left the earlier
// 2.5 in place.
TEST(HandleSetters, MidSideFixTakesFiniteDoublesOnly) {
    Handle h = make_handle();
    EXPECT_EQ(encoder_set_mid_side_fix(h.get(), 2.5), 0);
    EXPECT_FLOAT_EQ(encoder_get_mid_side_fix(h.get()), 2.5f);
    EXPECT_EQ(encoder_set_mid_side_fix(h.get(), std::numeric_limits<double>::infinity()), -1);
    EXPECT_EQ(encoder_set_mid_side_fix(h.get(), std::nan("")), -1);
    EXPECT_FLOAT_EQ(encoder_get_mid_side_fix(h.get()), 2.5f);
}

// ---- clamping setters ----

TEST(HandleSetters, QualityClampsAndAlwaysSucceeds) {
    // in is the setter's argument and stored is what the getter reports afterwards.
    struct Case {
        int in, stored;
    };
    // Each case uses a fresh handle so that a value stored by an earlier case cannot hide a clamp.
    // The setter returns 0 even out of range and clamps to 0..9: 12 stores 9 and -5 stores 0.
    for (const Case c : {Case{12, 9}, Case{-5, 0}, Case{0, 0}, Case{9, 9}, Case{5, 5}}) {
        Handle h = make_handle();
        EXPECT_EQ(encoder_set_quality(h.get(), c.in), 0) << c.in;
        EXPECT_EQ(encoder_get_quality(h.get()), c.stored) << c.in;
    }
}

// Out-of-range input is clamped and stored just as with quality, but here the call still returns
// -1: 12 returns -1 yet stores 9, and -1 returns -1 and stores 0.
TEST(HandleSetters, VbrQualityIntegerClampsAndClearsFraction) {
    struct Case {
        int in, result, stored;
    };
    for (const Case c : {Case{12, -1, 9}, Case{-1, -1, 0}, Case{3, 0, 3}, Case{9, 0, 9}, Case{0, 0, 0}}) {
        Handle h = make_handle();
        // Sets the fraction to 0.5 first, so that every case shows the integer setter zeroing
        // vbr_quality_frac, after which the float getter equals the stored integer exactly.
        ASSERT_EQ(encoder_set_vbr_quality_float(h.get(), 5.5f), 0);
        EXPECT_EQ(encoder_set_vbr_quality(h.get(), c.in), c.result) << c.in;
        EXPECT_EQ(encoder_get_vbr_quality(h.get()), c.stored) << c.in;
        EXPECT_EQ(h->vbr_quality_frac, 0.0f) << c.in;
        EXPECT_EQ(encoder_get_vbr_quality_float(h.get()), static_cast<float>(c.stored)) << c.in;
    }
}

TEST(HandleSetters, VbrQualityFloatSplitsIntoIntegerAndFraction) {
    struct Case {
        float in;
        int result, whole;
        float frac;
    };
    for (const Case c : {Case{3.25f, 0, 3, 0.25f}, Case{0.0f, 0, 0, 0.0f}, Case{9.999f, 0, 9, 0.999f},
                         Case{12.0f, -1, 9, 0.999f}, Case{-2.0f, -1, 0, 0.0f}}) {
        Handle h = make_handle();
        EXPECT_EQ(encoder_set_vbr_quality_float(h.get(), c.in), c.result) << c.in;
        EXPECT_EQ(encoder_get_vbr_quality(h.get()), c.whole) << c.in;
        // A tolerance is used because the remainder is computed in float; 9.999f minus 9 does not
        // come out exactly as 0.999f.
        EXPECT_NEAR(h->vbr_quality_frac, c.frac, 1e-4f) << c.in;
        EXPECT_NEAR(encoder_get_vbr_quality_float(h.get()), static_cast<float>(c.whole) + c.frac, 1e-4f);
    }
}

// 2.5 is stored as whole 2 and fraction 0.5. Both non-finite calls return -1 and leave that split
// untouched, so 2.5 still reads back.
TEST(HandleSetters, VbrQualityFloatRejectsNonFiniteWithoutChange) {
    Handle h = make_handle();
    ASSERT_EQ(encoder_set_vbr_quality_float(h.get(), 2.5f), 0);
    EXPECT_EQ(encoder_set_vbr_quality_float(h.get(), kNaN), -1);
    EXPECT_EQ(encoder_set_vbr_quality_float(h.get(), kInf), -1);
    EXPECT_FLOAT_EQ(encoder_get_vbr_quality_float(h.get()), 2.5f);
}

// Every bitrate in the cases is stored as given and returns 0. Anything above 320 also sets
// no_reservoir to 1, while 320 and 0 leave it at 0 on a fresh handle.
TEST(HandleSetters, CbrBitrateAboveTopDisablesReservoir) {
    struct Case {
        int kbps, no_reservoir;
    };
    for (const Case c : {Case{448, 1}, Case{321, 1}, Case{320, 0}, Case{0, 0}}) {
        Handle h = make_handle();
        EXPECT_EQ(encoder_set_cbr_bitrate(h.get(), c.kbps), 0);
        EXPECT_EQ(encoder_get_cbr_bitrate(h.get()), c.kbps);
        EXPECT_EQ(h->no_reservoir, c.no_reservoir) << c.kbps;
    }
}

// The argument is not stored as given: 7 gives noise_shaping 2 and 0 gives 1. The second call
// shows that a later call overwrites the mode set by the earlier one.
TEST(HandleSetters, SfscaleStoresNoiseShapingMode) {
    Handle h = make_handle();
    EXPECT_EQ(encoder_set_sfscale(h.get(), 7), 0);
    EXPECT_EQ(h->noise_shaping, 2);
    EXPECT_EQ(encoder_set_sfscale(h.get(), 0), 0);
    EXPECT_EQ(h->noise_shaping, 1);
}

// ---- short-block setters: the sequence matters ----

TEST(HandleSetters, ShortBlockSetterSequences) {
    // One setter call on the case's handle, with its argument and the return code it must produce.
    struct Step {
        int (*set)(EncoderParams*, int);
        int value;
        int result;
    };
    // The steps run in order on one fresh handle, and expected is short_blocks after the last
    // step.
    struct Case {
        const char* name;
        std::initializer_list<Step> steps;
        int expected;
    };
    const auto disallow = encoder_set_disallow_short_blocks;
    const auto only = encoder_set_only_short_blocks;
    // Traced from the fresh value -1: disallow 1 gives 2, disallow 0 gives 0, only 1 gives 3. only
    // 0 turns 3 into 0 but leaves -1 as -1 and 2 as 2. A refused argument (2 for disallow, -1 for
    // only) returns -1 and keeps whatever value was there before.
    const Case cases[] = {
        {"disallow", {{disallow, 1, 0}}, 2},
        {"allow", {{disallow, 0, 0}}, 0},
        {"only", {{only, 1, 0}}, 3},
        {"only off keeps unset", {{only, 0, 0}}, -1},
        {"only then off", {{only, 1, 0}, {only, 0, 0}}, 0},
        {"disallow then only off", {{disallow, 1, 0}, {only, 0, 0}}, 2},
        {"disallow rejects 2", {{disallow, 2, -1}}, -1},
        {"only rejects -1", {{only, 1, 0}, {only, -1, -1}}, 3},
    };
    for (const Case& c : cases) {
        Handle h = make_handle();
        // Each step's return is checked with the case name attached, so a failure points at its
        // sequence.
        for (const Step& s : c.steps) EXPECT_EQ(s.set(h.get(), s.value), s.result) << c.name;
        EXPECT_EQ(h->short_blocks, c.expected) << c.name;
    }
}

// ---- defaults and invalid handles ----

TEST(HandleLifecycle, CreateGivesDocumentedDefaults) {
    // Pins what create sets up, including the internal state that is allocated with the record but
    // not yet initialised, and its preset intake and quantizer fields. Any change to these
    // defaults must be matched here.
    Handle h = make_handle();
    // A fresh handle reports the largest unsigned 32-bit value as its expected sample count.
    EXPECT_EQ(encoder_get_expected_samples(h.get()), 0xFFFFFFFFu);
    EXPECT_EQ(encoder_get_input_channels(h.get()), 2);
    EXPECT_EQ(encoder_get_input_rate(h.get()), 44100);
    EXPECT_EQ(encoder_get_output_rate(h.get()), 0);
    EXPECT_EQ(encoder_get_quality(h.get()), -1);
    EXPECT_EQ(encoder_get_mode(h.get()), 4);
    EXPECT_EQ(encoder_get_vbr_quality(h.get()), 4);
    EXPECT_EQ(encoder_get_abr_mean_kbps(h.get()), 128);
    EXPECT_EQ(encoder_get_write_vbr_tag(h.get()), 1);
    EXPECT_EQ(encoder_get_noise_measure_long(h.get()), -1);
    EXPECT_FLOAT_EQ(encoder_get_ath_curve(h.get()), -1.0f);
    EXPECT_FLOAT_EQ(encoder_get_interchannel_ratio(h.get()), -1.0f);
    // -1 is the value that "auto" stores in SetterNames. A mask of 3 is the one
    // FeatureMaskGatesTests shows permitting every feature test.
    EXPECT_EQ(h->vector_set, -1);
    EXPECT_EQ(h->cpu_feature_mask, 3);
    // Both callbacks are present from creation, so reporting works without the caller installing
    // any.
    EXPECT_NE(h->message_callback, nullptr);
    EXPECT_NE(h->error_callback, nullptr);
    ASSERT_NE(h->state, nullptr);
    EXPECT_EQ(h->state->initialised, 0);
    EXPECT_EQ(h->state->intake.pending_samples, 1728);
    EXPECT_EQ(h->state->intake.frame_buffer_fill, 528);
    EXPECT_EQ(h->state->quantizer.last_gain[1], 180);
    EXPECT_EQ(h->state->quantizer.gain_step[0], 4);
    EXPECT_FLOAT_EQ(h->state->noclip_scale, -1.0f);
    EXPECT_FLOAT_EQ(h->state->mask_lowering, 1.0f);
}

// Two invalid handles are tried: null, and a zeroed record whose magic is 0, the same magic that a
// closed record shows in CloseOfCallerOwnedRecordKeepsRecord. Every setter and init refuses them
// with -1, and the getters return neutral values.
TEST(HandleLifecycle, InvalidHandleResults) {
    EncoderParams closed_record{};  // not owned: close must not free it
    closed_record.owned = 0;
    closed_record.magic = 0;
    for (EncoderParams* bad : {static_cast<EncoderParams*>(nullptr), &closed_record}) {
        EXPECT_EQ(encoder_set_input_rate(bad, 48000), -1);
        EXPECT_EQ(encoder_set_quality(bad, 3), -1);
        EXPECT_EQ(encoder_set_vbr_quality(bad, 3), -1);
        EXPECT_EQ(encoder_set_scale(bad, 2.0f), -1);
        EXPECT_EQ(encoder_set_only_short_blocks(bad, 1), -1);
        EXPECT_EQ(encoder_set_preset(bad, 128), -1);
        EXPECT_EQ(encoder_set_vector_set(bad, "auto"), -1);
        EXPECT_EQ(encoder_get_input_rate(bad), 0);
        // Unlike the other getters, the mode getter on an invalid handle returns 4, the same as a
        // fresh handle's default mode, and not 0.
        EXPECT_EQ(encoder_get_mode(bad), 4);
        EXPECT_EQ(encoder_get_scale(bad), 0.0f);
        EXPECT_EQ(encoder_get_vbr_quality_float(bad), 0.0f);
        EXPECT_EQ(encoder_get_expected_samples(bad), 0u);
        EXPECT_EQ(encoder_init_params(bad), -1);
        // Restart on an invalid handle reports -3, the code StatusTexts describes as "not set up".
        EXPECT_EQ(encoder_restart_stream(bad), -3);
        EXPECT_EQ(encoder_get_frame_samples(bad), 0);
        // Closing an invalid handle returns 0, whereas closing a valid handle that was never
        // initialised returns -3.
        EXPECT_EQ(encoder_close(bad), 0);
    }
}

// Before encoder_init_params, every derived getter returns 0 and restart refuses with -3.
TEST(HandleLifecycle, GettersBeforeInitReportNothing) {
    Handle h = make_handle();
    EXPECT_EQ(encoder_get_mpeg_version(h.get()), 0);
    EXPECT_EQ(encoder_get_start_delay(h.get()), 0);
    EXPECT_EQ(encoder_get_frame_samples(h.get()), 0);
    EXPECT_EQ(encoder_get_frame_estimate(h.get()), 0);
    EXPECT_EQ(encoder_get_max_input_samples(h.get(), 147456), 0);
    EXPECT_EQ(encoder_restart_stream(h.get()), -3);
    // The array is filled with 77 so the check can show that the bitrate-count getter writes
    // nothing before initialisation.
    int counts[14];
    std::fill(std::begin(counts), std::end(counts), 77);
    encoder_get_bitrate_counts(h.get(), counts);
    EXPECT_EQ(counts[0], 77);  // untouched
}

// The state's marker is written by initialisation (even one that fails), so
// only a handle that was never initialised closes with -3; every close
// releases everything (the sanitizer build reports a leak otherwise).
TEST(HandleLifecycle, CloseResultFollowsStateMarker) {
    struct Case {
        const char* name;
        // Brings a newly created record into one lifecycle state. Its return value is ignored,
        // because only the result of close is under test.
        int (*prepare)(EncoderParams*);
        int close_result;
    };
    const Case cases[] = {
        {"never_initialised", [](EncoderParams*) { return 0; }, -3},
        {"failed_init",
         [](EncoderParams* h) {
             // Writing the field directly bypasses the channel setter, which rejects 3 (see
             // channels_3), so init receives a value it refuses.
             h->input_channels = 3;
             return encoder_init_params(h);
         },
         0},
        {"initialised", [](EncoderParams* h) { return encoder_init_params(h); }, 0},
    };
    for (const Case& c : cases) {
        // A raw pointer is used instead of Handle because close is the call under test and must
        // run exactly once.
        EncoderParams* h = encoder_create();
        ASSERT_NE(h, nullptr);
        c.prepare(h);
        EXPECT_EQ(encoder_close(h), c.close_result) << c.name;
    }
}

TEST(HandleLifecycle, CloseWithMissingStateReportsAndStillFreesRecord) {
    EncoderParams* h = encoder_create();
    ASSERT_NE(h, nullptr);
    // The state is freed by hand so that close finds none. Setting the pointer to null keeps close
    // from touching freed memory. After close, h must not be used again.
    delete h->state;
    h->state = nullptr;
    // The sanitizer build reports a leak if the record is not freed here.
    EXPECT_EQ(encoder_close(h), -3);
}

// With owned cleared, close still clears the record's magic and state but leaves the record itself
// allocated; from then on every setter refuses it, and the test frees the record itself.
TEST(HandleLifecycle, CloseOfCallerOwnedRecordKeepsRecord) {
    EncoderParams* created = encoder_create();
    ASSERT_NE(created, nullptr);
    created->owned = 0;
    EXPECT_EQ(encoder_close(created), -3);  // never initialised
    EXPECT_EQ(created->magic, 0u);
    EXPECT_EQ(created->state, nullptr);
    EXPECT_EQ(encoder_set_quality(created, 2), -1);  // closed: invalid from now on
    delete created;
}

// ---- vector sets ----

TEST(VectorSets, SetterNames) {
    struct Case {
        const char* name;
        int result;
        // Each case starts from 0, so a refused name shows up as vector_set still being 0.
        int stored;  // expected vector_set afterwards (start value 0)
    };
    // The avx2 and avx512 cases depend on the running CPU: where the set is supported it is stored
    // as 2 or 3; otherwise the call returns -4 and vector_set stays 0.
    const bool avx2 = vorn::cpu_has_avx2();
    const bool avx512 = vorn::cpu_has_avx512();
    // Names match only in exact lowercase. "AUTO", "sse", the empty string and null all return -2.
    // "neon" returns -3, distinct from the -2 of the other refused names.
    const Case cases[] = {
        {"auto", 0, -1},
        {"none", 0, 0},
        {"sse2", 0, 1},
        {"avx2", avx2 ? 0 : -4, avx2 ? 2 : 0},
        {"avx512", avx512 ? 0 : -4, avx512 ? 3 : 0},
        {"AUTO", -2, 0},
        {"sse", -2, 0},
        {"", -2, 0},
        {"neon", -3, 0},
        {nullptr, -2, 0},
    };
    for (const Case& c : cases) {
        Handle h = make_handle();
        h->vector_set = 0;
        EXPECT_EQ(encoder_set_vector_set(h.get(), c.name), c.result) << (c.name ? c.name : "null");
        EXPECT_EQ(h->vector_set, c.stored) << (c.name ? c.name : "null");
    }
}

// The public list has three entries, numbered 0..2, and any index outside that gives null.
// vorn::vector_set_name uses the stored vector_set numbering instead, where 0 is "none" and 2 is
// "avx2", and it falls back to "none" rather than null for 42.
TEST(VectorSets, EnumerationAndNames) {
    ASSERT_EQ(encoder_get_vector_set_count(), 3);
    EXPECT_STREQ(encoder_get_vector_set_name(0), "sse2");
    EXPECT_STREQ(encoder_get_vector_set_name(1), "avx2");
    EXPECT_STREQ(encoder_get_vector_set_name(2), "avx512");
    EXPECT_EQ(encoder_get_vector_set_name(3), nullptr);
    EXPECT_EQ(encoder_get_vector_set_name(-1), nullptr);
    EXPECT_STREQ(vorn::vector_set_name(0), "none");
    EXPECT_STREQ(vorn::vector_set_name(2), "avx2");
    EXPECT_STREQ(vorn::vector_set_name(42), "none");
}

// With the automatic choice (-1), the highest bit set in the feature mask decides: 0b111 gives 3,
// 0b011 gives 2, 0b001 gives 1 and no bits give 0. An explicit choice is returned unchanged even
// when wider features are present.
TEST(VectorSets, AutomaticChoicePicksWidestAvailable) {
    using vorn::choose_vector_set;
    EXPECT_EQ(choose_vector_set(-1, 0b111), 3);
    EXPECT_EQ(choose_vector_set(-1, 0b011), 2);
    EXPECT_EQ(choose_vector_set(-1, 0b001), 1);
    EXPECT_EQ(choose_vector_set(-1, 0), 0);
    EXPECT_EQ(choose_vector_set(1, 0b111), 1);  // an explicit choice stands
    EXPECT_EQ(choose_vector_set(0, 0b111), 0);
}

TEST(VectorSets, FeatureMaskGatesTests) {
    using vorn::detect_vector_features;
    EXPECT_EQ(detect_vector_features(0, 3), 0u);   // "none": no tests at all
    EXPECT_EQ(detect_vector_features(-1, 0), 0u);  // tests not permitted
    // A permission mask of 1 allows only the SSE2 test. A mask of 3 adds the AVX bits, which
    // follow the running CPU, and no mask on this path ever reports NEON.
    EXPECT_EQ(detect_vector_features(-1, 1), vorn::kFeatureSse2);
    const uint32_t all = detect_vector_features(-1, 3);
    EXPECT_EQ((all & vorn::kFeatureAvx2) != 0, vorn::cpu_has_avx2());
    EXPECT_EQ((all & vorn::kFeatureAvx512) != 0, vorn::cpu_has_avx512());
    EXPECT_EQ(all & vorn::kFeatureNeon, 0u);
}

// The upper-case copy writes at most size-1 characters and always terminates the result: with 4
// bytes, avx512 becomes AVX, and a null source gives an empty string.
TEST(VectorSets, UpperCaseCopyAndFeatureText) {
    char buf[8];
    vorn::vector_set_name_upper("avx512", buf, sizeof buf);
    EXPECT_STREQ(buf, "AVX512");
    vorn::vector_set_name_upper("avx512", buf, 4);
    EXPECT_STREQ(buf, "AVX");
    vorn::vector_set_name_upper(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");

    char text[64];
    vorn::cpu_feature_text(text, sizeof text);
    // The feature text joins names with ", " and starts with SSE2, followed by the AVX names only
    // when the CPU has them.
    std::string expected = "SSE2";
    if (vorn::cpu_has_avx2()) expected += ", AVX2";
    if (vorn::cpu_has_avx512()) expected += ", AVX512";
    EXPECT_EQ(std::string(text), expected);
    // "SSE2" needs 5 bytes; with 5 the list holds it and nothing more.
    vorn::cpu_feature_text(text, 5);
    EXPECT_STREQ(text, "SSE2");
    // With 4 bytes there is no room for SSE2 and its terminator, and the result is empty rather
    // than a cut-off name.
    vorn::cpu_feature_text(text, 4);
    EXPECT_STREQ(text, "");
}

// ---- texts and tables ----

TEST(HandleTexts, StatusTexts) {
    // Each known status has its own text, and unknown codes such as -5, and also 0, fall back to
    // the generic failure text. As a status, -1 means the output buffer is too small, while
    // setters use the same -1 to mean a refused value.
    EXPECT_STREQ(encoder_status_text(-1), "the output buffer is too small");
    EXPECT_STREQ(encoder_status_text(-3), "the encoder is not set up");
    EXPECT_STREQ(encoder_status_text(-13), "the encoder could not fit a frame into its bits");
    EXPECT_STREQ(encoder_status_text(-14),
                 "the input holds a sample that is not a number, is infinite, or is more than 4096 times full scale");
    EXPECT_STREQ(encoder_status_text(-5), "the encoder failed");
    EXPECT_STREQ(encoder_status_text(0), "the encoder failed");
}

TEST(HandleTexts, VersionTexts) {
    EXPECT_STREQ(encoder_version_text(), "4.1");
    EXPECT_STREQ(encoder_version_short_text(), "4.1");
    // The tag text must be exactly 8 characters, padded with a trailing space, which the length
    // check pins separately.
    EXPECT_STREQ(encoder_tag_version_text(), "VORN4.1 ");
    EXPECT_EQ(std::strlen(encoder_tag_version_text()), 8u);
    // The version macros and the runtime text must agree, both as the full string and as
    // major.minor built from the numbers.
    EXPECT_STREQ(VORN_VERSION_STRING, encoder_version_text());
    EXPECT_EQ(std::to_string(VORN_VERSION_MAJOR) + "." + std::to_string(VORN_VERSION_MINOR), encoder_version_text());
    // The width text follows the pointer size of the build under test.
    EXPECT_STREQ(encoder_build_width_text(), sizeof(void*) == 8 ? "64bits" : "32bits");
    EXPECT_GT(std::strlen(encoder_home_text()), 0u);
}

// The first argument selects a row and the second an index within it. Rows 0..2 and index 14 are
// valid; row 3, index 15 or 16, and any negative argument return -1. Row 2 accepts index 8 but
// refuses 9, so the rows differ in length.
TEST(HandleTexts, BitrateTableEntry) {
    EXPECT_EQ(encoder_get_bitrate_table_entry(1, 9), 128);
    EXPECT_EQ(encoder_get_bitrate_table_entry(1, 14), 320);
    EXPECT_EQ(encoder_get_bitrate_table_entry(0, 14), 160);
    EXPECT_EQ(encoder_get_bitrate_table_entry(2, 8), 64);
    EXPECT_EQ(encoder_get_bitrate_table_entry(2, 9), -1);
    EXPECT_EQ(encoder_get_bitrate_table_entry(1, 15), -1);
    EXPECT_EQ(encoder_get_bitrate_table_entry(3, 1), -1);
    EXPECT_EQ(encoder_get_bitrate_table_entry(1, 16), -1);
    EXPECT_EQ(encoder_get_bitrate_table_entry(-1, 1), -1);
    EXPECT_EQ(encoder_get_bitrate_table_entry(1, -1), -1);
}

}  // namespace
