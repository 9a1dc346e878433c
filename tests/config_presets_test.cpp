// Presets: valid numbers, explicit application with overwriting, implicit
// application at initialisation that fills only unset values, interpolation
// by the fractional VBR quality, and the shortcuts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "config/encoder_params.h"
#include "config/encoder_state.h"
#include "config/presets.h"
#include "encoder/encoder.h"
#include "support/encoder_handle.h"

namespace {

using vorn::test::Handle;

// Stands in for both callbacks: it drops every formatted message and reports zero characters
// written, so rejected presets and init messages stay out of the test output.
int silent(const char*, va_list) { return 0; }

// Makes a fresh encoder with its error and message callbacks silenced. EXPECT_NE is used because
// gtest's ASSERT macros only work in functions returning void, so a null handle is reported but is
// still returned to the caller.
Handle make_handle() {
    Handle h(encoder_create());
    EXPECT_NE(h, nullptr);
    encoder_set_error_callback(h.get(), silent);
    encoder_set_message_callback(h.get(), silent);
    return h;
}

// Each case gives the number passed, the expected return and the expected stored preset. Rejected
// numbers (7, 321, 400, 455, 1008, 9000) return -1, leave preset at 0, and must not have touched
// vbr_mode or masking_adjust. Accepted plain numbers such as 8, 320, 410 and 500 return
// themselves. Numbers from 1000 up resolve to another preset, e.g. 1000 gives 470 and 1003 gives
// 320.
TEST(PresetNumbers, ValidityAndResultOfExplicitPresets) {
    struct Case {
        int number, result, preset;
    };
    const Case cases[] = {
        {455, -1, 0},  {9000, -1, 0}, {7, -1, 0},     {1008, -1, 0},  {400, -1, 0},   {321, -1, 0},
        {8, 8, 8},     {320, 320, 320}, {410, 410, 410}, {500, 500, 500}, {1000, 470, 470}, {1001, 480, 480},
        {1002, 500, 500}, {1003, 320, 320}, {1004, 480, 480}, {1005, 500, 500}, {1006, 460, 460},
        {1007, 460, 460},
    };
    for (const Case& c : cases) {
        // A fresh handle per case, so a rejected number is judged against default state rather
        // than what an earlier accepted case left behind.
        Handle h = make_handle();
        EXPECT_EQ(encoder_set_preset(h.get(), c.number), c.result) << c.number;
        EXPECT_EQ(h->preset, c.preset) << c.number;
        if (c.result == -1) {
            EXPECT_EQ(h->vbr_mode, 0) << c.number;
            EXPECT_EQ(h->masking_adjust, 0.0f) << c.number;
        }
    }
}

// Shortcut numbers also choose the VBR mode and the integer quality. 1000, 1001, 1002 and 1006
// expect mode 4 with qualities 3, 2, 0 and 4, while 1003 expects mode 0. With 1001 giving 480 at
// quality 2 and 1000 giving 470 at quality 3, the preset number tracks 500 − 10 × quality.
TEST(PresetNumbers, ShortcutsSelectVbrModeAndQuality) {
    struct Case {
        int number, vbr_mode, vbr_quality;
    };
    for (const Case c : {Case{1000, 4, 3}, Case{1001, 4, 2}, Case{1002, 4, 0}, Case{1006, 4, 4}, Case{1003, 0, 4}}) {
        Handle h = make_handle();
        encoder_set_preset(h.get(), c.number);
        EXPECT_EQ(h->vbr_mode, c.vbr_mode) << c.number;
        EXPECT_EQ(h->vbr_quality, c.vbr_quality) << c.number;
    }
}

// Masking adjust, ATH lower and the long noise measure are set first to show that the explicit
// preset 1003 replaces them with its row's values (−10, 12 and 9) instead of filling only unset
// fields. The row also puts 320 into both the CBR bitrate and the ABR mean.
TEST(ExplicitPresets, InsaneIsCbr320WithAbrRowOverwritten) {
    Handle h = make_handle();
    encoder_set_masking_adjust(h.get(), 3.0f);
    encoder_set_ath_lower(h.get(), -5.0f);
    encoder_set_noise_measure_long(h.get(), 2);
    EXPECT_EQ(encoder_set_preset(h.get(), 1003), 320);
    EXPECT_EQ(h->vbr_mode, 0);
    EXPECT_EQ(h->preset, 320);
    EXPECT_EQ(h->cbr_bitrate, 320);
    EXPECT_EQ(h->abr_mean_kbps, 320);
    EXPECT_EQ(h->noise_measure_long, 9);
    EXPECT_FLOAT_EQ(h->mid_side_fix, 0.9f);
    EXPECT_FLOAT_EQ(h->switch_threshold_lrm, 5.2f);
    EXPECT_FLOAT_EQ(h->switch_threshold_s, 125.0f);
    EXPECT_FLOAT_EQ(h->masking_adjust, -10.0f);
    EXPECT_FLOAT_EQ(h->masking_adjust_short, -11.0f);
    EXPECT_FLOAT_EQ(h->ath_lower, 12.0f);
    EXPECT_FLOAT_EQ(h->ath_curve, 0.0f);
    EXPECT_FLOAT_EQ(h->interchannel_ratio, 0.0f);
    EXPECT_FLOAT_EQ(h->scale, 1.0f);
    EXPECT_EQ(h->psy_tuning_flags & 2, 2);  // safe joint
    EXPECT_EQ(h->noise_shaping, 0);         // the 320 row does not ask for sfscale
    // psy_minval is read from the internal state's config, so applying the preset writes through
    // to the state as well as to the public parameters.
    EXPECT_FLOAT_EQ(h->state->config.psy_minval, 5.0f);
}

// Whether the ATH lower of 3.0 set here survives depends on how the preset arrives. An explicit
// encoder_set_preset(460) overwrites it with the value from the row of the current VBR mode. The
// implicit preset run by encoder_init_params keeps it in both modes.
TEST(ExplicitPresets, CallerValueOverwrittenOnlyWhenEnforced) {
    struct Case {
        const char* name;
        int vbr_mode;
        bool explicit_preset;
        float ath_lower;
    };
    // Old VBR row 4 lowers the threshold by 1.1 dB, the new VBR row 4 by 0.
    const Case cases[] = {
        {"explicit_old_vbr", 2, true, 1.1f},
        {"explicit_new_vbr", 4, true, 0.0f},
        {"implicit_old_vbr", 2, false, 3.0f},
        {"implicit_new_vbr", 4, false, 3.0f},
    };
    for (const Case& c : cases) {
        Handle h = make_handle();
        // The mode is set before the preset because it decides which table row 460 comes from: the
        // old-VBR row gives 1.1 and the new-VBR row gives 0.
        encoder_set_vbr_mode(h.get(), c.vbr_mode);
        encoder_set_ath_lower(h.get(), 3.0f);
        if (c.explicit_preset) {
            encoder_set_preset(h.get(), 460);
        } else {
            ASSERT_EQ(encoder_init_params(h.get()), 0) << c.name;
        }
        EXPECT_FLOAT_EQ(h->ath_lower, c.ath_lower) << c.name;
    }
}

// vbr_quality_float 2.5 is split into integer quality 2 and fraction 0.5, and the implicit preset
// blends the new-VBR rows around it. mid_side_fix lands at the midpoint of 1.288 and 1.479. The
// recorded preset is 480, the number of the integer row (500 − 10 × 2).
TEST(ImplicitPresets, NewVbrFractionalQualityInterpolates) {
    Handle h = make_handle();
    encoder_set_vbr_mode(h.get(), 4);
    encoder_set_vbr_quality_float(h.get(), 2.5f);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    EXPECT_NEAR(h->masking_adjust, -2.1f, 1e-5f);
    EXPECT_NEAR(h->masking_adjust_short, -2.1f, 1e-5f);
    EXPECT_NEAR(h->ath_lower, 2.85f, 1e-5f);
    EXPECT_NEAR(h->mid_side_fix, (1.288f + 1.479f) / 2, 1e-5f);
    EXPECT_EQ(h->vbr_quality, 2);
    EXPECT_FLOAT_EQ(h->vbr_quality_frac, 0.5f);
    EXPECT_EQ(h->preset, 480);
    EXPECT_EQ(h->state->config.ath_type, 5);
    // sfb21_adjust 23 + (18 - 23) x 0.5 = 20.5, truncated.
    EXPECT_EQ((h->psy_tuning_flags >> 20) & 0x3F, 20);
    EXPECT_EQ(h->psy_tuning_flags & 2, 2);
    EXPECT_NEAR(h->state->config.ath_reference_level_db, 96.5f, 1e-4f);
    EXPECT_FLOAT_EQ(h->state->config.psy_minval, 5.0f);
}

// CBR at 128 kbit/s makes init apply the ABR row for that rate without overwriting: the ath_curve
// of 7 set here is kept, while unset fields such as ath_lower and mid_side_fix are filled. The
// scale is the exception. The row's factor multiplies the scale of 2.0 set here (1.9 / 2.0 =
// 0.95), and the same 1.9 appears in channel_matrix[0][0].
TEST(ImplicitPresets, CbrAppliesAbrRowWithoutOverwriting) {
    Handle h = make_handle();
    encoder_set_cbr_bitrate(h.get(), 128);
    encoder_set_scale(h.get(), 2.0f);
    encoder_set_ath_curve(h.get(), 7.0f);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    EXPECT_FLOAT_EQ(h->scale, 1.9f);  // the row's scale factor applies always
    EXPECT_EQ(h->vbr_mode, 0);
    EXPECT_EQ(h->cbr_bitrate, 128);
    EXPECT_FLOAT_EQ(h->ath_curve, 7.0f);
    EXPECT_FLOAT_EQ(h->ath_lower, 3.0f);
    EXPECT_FLOAT_EQ(h->mid_side_fix, 1.95f);
    EXPECT_FLOAT_EQ(h->state->config.psy_minval, 2.0f);
    EXPECT_FLOAT_EQ(h->state->config.channel_matrix[0][0], 1.9f);
}

// For ABR at 192 kbit/s, the long-block masking of 1.5 set here is kept and copied into the state.
// The short-block masking, left unset, gets the row's −4.4, and the scale ends at the row's 0.97.
TEST(ImplicitPresets, AbrKeepsCallerMaskingButFillsShortMasking) {
    Handle h = make_handle();
    encoder_set_vbr_mode(h.get(), 3);
    encoder_set_abr_mean_kbps(h.get(), 192);
    encoder_set_masking_adjust(h.get(), 1.5f);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    EXPECT_FLOAT_EQ(h->masking_adjust, 1.5f);
    EXPECT_FLOAT_EQ(h->masking_adjust_short, -4.4f);
    EXPECT_FLOAT_EQ(h->scale, 0.97f);
    EXPECT_EQ(h->vbr_mode, 3);
    EXPECT_FLOAT_EQ(h->state->masking_adjust, 1.5f);
}

// use_preset is called directly with enforce false. It returns the number passed even for 448,
// which matches no row and leaves preset, masking and ATH at 0. For 440 the VBR-grid row's values
// are applied, yet vbr_mode stays 0.
TEST(PresetApplication, NumbersAboveAbrRange) {
    struct Case {
        int number;
        int preset;
        float masking_adjust;
        float ath_lower;
    };
    // 440 lies on the VBR grid (old-VBR row 6); 448 is no preset at all.
    for (const Case c : {Case{440, 440, 0.67f, -14.7f}, Case{448, 0, 0.0f, 0.0f}}) {
        Handle h = make_handle();
        EXPECT_EQ(vorn::use_preset(*h, c.number, false), c.number);
        EXPECT_EQ(h->preset, c.preset) << c.number;
        EXPECT_FLOAT_EQ(h->masking_adjust, c.masking_adjust) << c.number;
        EXPECT_FLOAT_EQ(h->ath_lower, c.ath_lower) << c.number;
        EXPECT_EQ(h->vbr_mode, 0) << c.number;
    }
}

// Free format with a CBR bitrate of 440 lies above the ABR range, so init picks the VBR row 440.
// The bitrate stays 440 and the bit reservoir is switched off.
TEST(PresetApplication, FreeFormatAboveTopBitrateUsesVbrRow) {
    Handle h = make_handle();
    encoder_set_free_format(h.get(), 1);
    encoder_set_cbr_bitrate(h.get(), 440);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    EXPECT_EQ(h->preset, 440);
    EXPECT_EQ(h->cbr_bitrate, 440);
    EXPECT_FLOAT_EQ(h->masking_adjust, 0.67f);
    EXPECT_EQ(h->state->config.no_reservoir, 1);
}

// Quality 9.5 with preset 410 (row 9) blends toward row 10. The expected switch_threshold_lrm is
// 6.6 + 18.4 × 0.5 = 15.8, and interchannel_ratio is 0.0006 + 0.0019 × 0.5 = 0.00155.
TEST(PresetApplication, InterpolatesTowardRowTen) {
    Handle h = make_handle();
    encoder_set_vbr_mode(h.get(), 4);
    encoder_set_vbr_quality_float(h.get(), 9.5f);
    vorn::use_preset(*h, 410, false);
    EXPECT_NEAR(h->switch_threshold_lrm, 6.6f + (25.0f - 6.6f) * 0.5f, 1e-4f);
    EXPECT_NEAR(h->interchannel_ratio, 0.0006f + (0.0025f - 0.0006f) * 0.5f, 1e-7f);
    EXPECT_EQ(h->vbr_quality, 9);
    EXPECT_FLOAT_EQ(h->vbr_quality_frac, 0.5f);
}

// With enforce true, the fraction 0.5 still shapes the values (masking −1.6 + 0.8 = −0.8) but is
// then reset to 0, so the handle ends at integer quality 3.
TEST(PresetApplication, EnforcedVbrPresetClearsFraction) {
    Handle h = make_handle();
    encoder_set_vbr_mode(h.get(), 4);
    encoder_set_vbr_quality_float(h.get(), 3.5f);
    vorn::use_preset(*h, 470, true);
    EXPECT_EQ(h->vbr_quality, 3);
    EXPECT_EQ(h->vbr_quality_frac, 0.0f);
    // Interpolated with the fraction read before it was cleared.
    EXPECT_NEAR(h->masking_adjust, -1.6f + 1.6f * 0.5f, 1e-5f);
}

// The reference level drops by 10·log10 of the scale's magnitude from the row's 100 dB. A scale of
// 10 gives 90, a scale of −0.1 gives 100 + 10 = 110, and 1 or 0 leave 100.
TEST(PresetApplication, ReferenceLevelFollowsScale) {
    struct Case {
        float scale, level;
    };
    // New VBR row 0 has a reference level of 100 dB.
    for (const Case c : {Case{1.0f, 100.0f}, Case{10.0f, 90.0f}, Case{-0.1f, 110.0f}, Case{0.0f, 100.0f}}) {
        Handle h = make_handle();
        encoder_set_vbr_mode(h.get(), 4);
        // The field is written directly, bypassing any setter, so the zero and negative scales
        // reach use_preset as given.
        h->scale = c.scale;
        vorn::use_preset(*h, 500, true);
        EXPECT_NEAR(h->state->config.ath_reference_level_db, c.level, 1e-4f) << c.scale;
    }
}

// use_abr_preset returns the kbps passed but keeps the stored mean within 8 to 320 (4 becomes 8,
// 400 becomes 320) and copies it into the CBR bitrate with mode 3. Low rates get psy_minval as
// their class over 64 (20 falls in class 24, giving 0.375) and noise shaping 2. At 200 and above,
// noise shaping is 0.
TEST(PresetApplication, AbrClassAndLimits) {
    struct Case {
        int kbps, mean;
        float psy_minval;
        int noise_shaping;
    };
    // 20 lies halfway between 16 and 24 and takes the upper class.
    for (const Case c : {Case{20, 20, 24.0f / 64, 2}, Case{4, 8, 8.0f / 64, 2}, Case{200, 200, 3.0f, 0},
                         Case{400, 320, 5.0f, 0}}) {
        Handle h = make_handle();
        EXPECT_EQ(vorn::use_abr_preset(*h, c.kbps, true), c.kbps);
        EXPECT_EQ(h->abr_mean_kbps, c.mean) << c.kbps;
        EXPECT_EQ(h->cbr_bitrate, c.mean) << c.kbps;
        EXPECT_EQ(h->vbr_mode, 3) << c.kbps;
        EXPECT_FLOAT_EQ(h->state->config.psy_minval, c.psy_minval) << c.kbps;
        EXPECT_EQ(h->noise_shaping, c.noise_shaping) << c.kbps;
    }
}

}  // namespace
