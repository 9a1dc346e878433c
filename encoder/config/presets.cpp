/*
 * Turns a preset number into tuning values written into EncoderParams. use_preset sorts the
 * number: shortcuts 1000..1007 become a VBR preset, except 1003, which becomes the 320 kbps ABR
 * preset with the mode then switched to CBR. Numbers 410..500 in steps of 10 go to use_vbr_preset
 * and 8..320 go to use_abr_preset; anything else clears p.preset and changes nothing more. The VBR
 * path blends two adjacent table rows by the caller's fractional quality, and the ABR path takes
 * the row of the nearest bitrate class. Most writes pass through set_unless_chosen, so enforce
 * decides whether values the caller already set survive, and when params carry a state both paths
 * also write its config.
 */
#include "config/presets.h"

#include <algorithm>
#include <cmath>

#include "config/encoder_state.h"
#include "config/rate_tables.h"

namespace vorn {

namespace {

// One row per whole VBR quality; every initializer below lists values in this field order, so a
// new field has to be added to each row in the same position.
struct VbrPresetRow {
    int vbr_quality;
    int noise_measure_long;
    int noise_measure_short;
    int experimental_y;
    float switch_threshold_lrm;
    float switch_threshold_s;
    float masking_adjust;
    float masking_adjust_short;
    float ath_lower;
    float ath_curve;
    float athaa_sensitivity;
    float interchannel_ratio;
    int safe_joint;
    int sfb21_adjust;
    float mid_side_fix;
    float psy_minval;
    float ath_reference_level_db;
};

constexpr int kVbrPresetRows = 11;  // row 10 only ends the interpolation from row 9

// For the new VBR modes.
constexpr VbrPresetRow kVbrPresetsNew[kVbrPresetRows] = {
    {0, 9, 9, 0, 4.2f, 25, -6.8f, -6.8f, 7.1f, 1, 0, 0, 2, 31, 1, 5, 100},
    {1, 9, 9, 0, 4.2f, 25, -4.8f, -4.8f, 5.4f, 1.4f, -1, 0, 2, 27, 1.122f, 5, 98},
    {2, 9, 9, 0, 4.2f, 25, -2.6f, -2.6f, 3.7f, 2, -3, 0, 2, 23, 1.288f, 5, 97},
    {3, 9, 9, 1, 4.2f, 25, -1.6f, -1.6f, 2, 2, -5, 0, 2, 18, 1.479f, 5, 96},
    {4, 9, 9, 1, 4.2f, 25, 0, 0, 0, 2, -8, 0, 2, 12, 1.698f, 5, 95},
    {5, 9, 9, 1, 4.2f, 25, 1.3f, 1.3f, -6, 3.5f, -11, 0, 2, 8, 1.95f, 5, 94.2f},
    {6, 9, 9, 1, 4.5f, 100, 2.2f, 2.3f, -12, 6, -14, 0, 2, 4, 2.239f, 3, 93.9f},
    {7, 9, 9, 1, 4.8f, 200, 2.7f, 2.7f, -18, 9, -17, 0, 2, 0, 2.57f, 1, 93.6f},
    {8, 9, 9, 1, 5.3f, 300, 2.8f, 2.8f, -21, 10, -23, 0.0002f, 0, 0, 2.951f, 0, 93.3f},
    {9, 9, 9, 1, 6.6f, 300, 2.8f, 2.8f, -23, 11, -25, 0.0006f, 0, 0, 3.388f, 0, 93.3f},
    {10, 9, 9, 1, 25, 300, 2.8f, 2.8f, -25, 12, -27, 0.0025f, 0, 0, 3.5f, 0, 93.3f},
};

// For old VBR and every other mode that reaches a VBR preset.
constexpr VbrPresetRow kVbrPresetsOld[kVbrPresetRows] = {
    {0, 9, 9, 0, 5.2f, 125, -4.2f, -6.3f, 4.8f, 1, 0, 0, 2, 21, 0.97f, 5, 100},
    {1, 9, 9, 0, 5.3f, 125, -3.6f, -5.6f, 4.5f, 1.5f, 0, 0, 2, 21, 1.35f, 5, 100},
    {2, 9, 9, 0, 5.6f, 125, -2.2f, -3.5f, 2.8f, 2, 0, 0, 2, 21, 1.49f, 5, 100},
    {3, 9, 9, 1, 5.8f, 130, -1.8f, -2.8f, 2.6f, 3, -4, 0, 2, 20, 1.64f, 5, 100},
    {4, 9, 9, 1, 6, 135, -0.7f, -1.1f, 1.1f, 3.5f, -8, 0, 2, 0, 1.79f, 5, 100},
    {5, 9, 9, 1, 6.4f, 140, 0.5f, 0.4f, -7.5f, 4, -12, 0.0002f, 0, 0, 1.95f, 5, 100},
    {6, 9, 9, 1, 6.6f, 145, 0.67f, 0.65f, -14.7f, 6.5f, -19, 0.0004f, 0, 0, 2.3f, 5, 100},
    {7, 9, 9, 1, 6.6f, 145, 0.8f, 0.75f, -19.7f, 8, -22, 0.0006f, 0, 0, 2.7f, 5, 100},
    {8, 9, 9, 1, 6.6f, 145, 1.2f, 1.15f, -27.5f, 10, -23, 0.0007f, 0, 0, 0, 5, 100},
    {9, 9, 9, 1, 6.6f, 145, 1.6f, 1.6f, -36, 11, -25, 0.0008f, 0, 0, 0, 5, 100},
    {10, 9, 9, 1, 6.6f, 145, 2, 2, -36, 12, -25, 0.0008f, 0, 0, 0, 5, 100},
};

// Tuning for one bitrate class; rows follow kBitrateClassKbps, so the index from
// nearest_bitrate_class picks the row, and initializers follow this field order.
struct AbrPresetRow {
    int noise_measure_long;
    int noise_measure_short;
    int safe_joint;
    float mid_side_fix;
    float switch_threshold_lrm;
    float switch_threshold_s;
    float scale_factor;
    float masking_adjust;
    float ath_lower;
    float ath_curve;
    float interchannel_ratio;
    int sfscale;
};

// One row per bitrate class.
constexpr AbrPresetRow kAbrPresets[kBitrateClassCount] = {
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -30, 11, 0.0012f, 1},     // 8
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -25, 11, 0.001f, 1},      // 16
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -20, 11, 0.001f, 1},      // 24
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -15, 11, 0.001f, 1},      // 32
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -10, 11, 0.0009f, 1},     // 40
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -10, 11, 0.0009f, 1},     // 48
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -6, 11, 0.0008f, 1},      // 56
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -2, 11, 0.0008f, 1},      // 64
    {9, 9, 0, 0, 6.6f, 145, 0.95f, 0, 0, 8, 0.0007f, 1},        // 80
    {9, 9, 0, 2.5f, 6.6f, 145, 0.95f, 0, 1, 5.5f, 0.0006f, 1},  // 96
    {9, 9, 0, 2.25f, 6.6f, 145, 0.95f, 0, 2, 4.5f, 0.0005f, 1}, // 112
    {9, 9, 0, 1.95f, 6.4f, 140, 0.95f, 0, 3, 4, 0.0002f, 1},    // 128
    {9, 9, 1, 1.79f, 6, 135, 0.95f, -2, 5, 3.5f, 0, 1},         // 160
    {9, 9, 1, 1.49f, 5.6f, 125, 0.97f, -4, 7, 3, 0, 0},         // 192
    {9, 9, 1, 1.25f, 5.2f, 125, 0.98f, -6, 9, 2, 0, 0},         // 224
    {9, 9, 1, 0.97f, 5.2f, 125, 1, -8, 10, 1, 0, 0},            // 256
    {9, 9, 1, 0.9f, 5.2f, 125, 1, -10, 12, 0, 0, 0},            // 320
};

// Preset 500 is table row 0 and 410 is row 9, one row per step of 10: use_vbr_preset takes d =
// (500 - number) / 10, so 460 gives d = 4.
constexpr int kVbrPresetBest = 500;
constexpr int kVbrPresetWorst = 410;
constexpr int kVbrPresetStep = 10;
constexpr int kAbrPresetLowest = 8;
constexpr int kAbrPresetHighest = 320;
constexpr int kShortcutFirst = 1000;
constexpr int kShortcutLast = 1007;
constexpr int kShortcutInsane = 1003;
// The safe-joint flag is ORed into psy_tuning_flags; the sfb21 value occupies six bits from bit
// 20, and the mask tests whether any of them is already set.
constexpr int kSafeJointFlag = 2;
constexpr int kSfb21Shift = 20;
constexpr int kSfb21Mask = 0x3F << kSfb21Shift;
// ABR psy_minval is the class bitrate over 320 times this, so 128 kbps gives 2.0 and 320 kbps
// gives 5.0.
constexpr float kPsyMinvalPerClass = 5.0f;

// Accepts 410, 420 .. 500; 455 fails because (500 - 455) % 10 is 5, and 400 fails the lower bound.
bool is_vbr_preset(int number) {
    return number >= kVbrPresetWorst && number <= kVbrPresetBest && (kVbrPresetBest - number) % kVbrPresetStep == 0;
}

// The VBR preset that a shortcut stands for.
int shortcut_target(int number) {
    // use_preset returns before reaching here for 1003; any number not listed, 1006 and 1007
    // included, maps to 460.
    switch (number) {
        case 1000: return 470;
        case 1001:
        case 1004: return 480;
        case 1002:
        case 1005: return 500;
        default: return 460;  // 1006, 1007
    }
}

float lerp(float a, float b, float frac) { return a + (b - a) * frac; }

// Row d interpolated toward row d + 1 by frac; int fields other than
// sfb21_adjust come from row d.
VbrPresetRow interpolate(const VbrPresetRow& a, const VbrPresetRow& b, float frac) {
    // Starting from a copy of a keeps vbr_quality, the noise measures, experimental_y and
    // safe_joint from the lower row, since they are not blended.
    VbrPresetRow r = a;
    r.switch_threshold_lrm = lerp(a.switch_threshold_lrm, b.switch_threshold_lrm, frac);
    r.switch_threshold_s = lerp(a.switch_threshold_s, b.switch_threshold_s, frac);
    r.masking_adjust = lerp(a.masking_adjust, b.masking_adjust, frac);
    r.masking_adjust_short = lerp(a.masking_adjust_short, b.masking_adjust_short, frac);
    r.ath_lower = lerp(a.ath_lower, b.ath_lower, frac);
    r.ath_curve = lerp(a.ath_curve, b.ath_curve, frac);
    r.athaa_sensitivity = lerp(a.athaa_sensitivity, b.athaa_sensitivity, frac);
    r.interchannel_ratio = lerp(a.interchannel_ratio, b.interchannel_ratio, frac);
    // The blended value is truncated toward zero: new-table rows 0 and 1 hold 31 and 27, so frac
    // 0.3 gives 29.8 and stores 29.
    r.sfb21_adjust = static_cast<int>(
        lerp(static_cast<float>(a.sfb21_adjust), static_cast<float>(b.sfb21_adjust), frac));
    r.mid_side_fix = lerp(a.mid_side_fix, b.mid_side_fix, frac);
    r.psy_minval = lerp(a.psy_minval, b.psy_minval, frac);
    r.ath_reference_level_db = lerp(a.ath_reference_level_db, b.ath_reference_level_db, frac);
    return r;
}

// Stores value when enforcing or when the field still holds unset.
template <typename T>
void set_unless_chosen(T& field, T value, T unset, bool enforce) {
    // Without enforce, a caller value equal to the sentinel counts as unset: a masking_adjust the
    // caller set to 0 is replaced, because 0 is its sentinel.
    if (enforce || field == unset) field = value;
}

// Expects a number that passed is_vbr_preset; d then lies in 0..9, so d + 1 stays within the
// eleven rows.
int use_vbr_preset(EncoderParams& p, int number, bool enforce) {
    p.preset = number;
    const int d = (kVbrPresetBest - number) / kVbrPresetStep;
    // The table follows the mode already in p, so the VBR mode has to be set before the preset is
    // applied.
    const VbrPresetRow* table = is_new_vbr(p.vbr_mode) ? kVbrPresetsNew : kVbrPresetsOld;
    const float frac = p.vbr_quality_frac;
    // Example: preset 470 with frac 0.5 in the new table gives d = 3 and a masking_adjust halfway
    // between -1.6 and 0, that is -0.8.
    const VbrPresetRow row = interpolate(table[d], table[d + 1], frac);

    encoder_set_vbr_quality(&p, d);

    set_unless_chosen(p.noise_measure_long, row.noise_measure_long, -1, enforce);
    set_unless_chosen(p.noise_measure_short, row.noise_measure_short, -1, enforce);
    // Written whenever the row value is nonzero, regardless of enforce; rows 0..2 leave it alone.
    if (row.experimental_y != 0) p.experimental_y = row.experimental_y;

    set_unless_chosen(p.switch_threshold_lrm, row.switch_threshold_lrm, -1.0f, enforce);
    set_unless_chosen(p.switch_threshold_s, row.switch_threshold_s, -1.0f, enforce);
    set_unless_chosen(p.masking_adjust, row.masking_adjust, 0.0f, enforce);
    set_unless_chosen(p.masking_adjust_short, row.masking_adjust_short, 0.0f, enforce);

    // New VBR sets ATH type 5 whether or not enforce is set.
    if (is_new_vbr(p.vbr_mode)) p.ath_type = 5;

    set_unless_chosen(p.ath_lower, row.ath_lower, 0.0f, enforce);
    set_unless_chosen(p.ath_curve, row.ath_curve, -1.0f, enforce);
    set_unless_chosen(p.athaa_sensitivity, row.athaa_sensitivity, 0.0f, enforce);
    // Rows with a zero ratio leave the field untouched even when enforcing.
    if (row.interchannel_ratio > 0.0f) set_unless_chosen(p.interchannel_ratio, row.interchannel_ratio, -1.0f, enforce);

    // The safe-joint bit is only added here, never removed, and enforce has no effect on it.
    if (row.safe_joint > 0) p.psy_tuning_flags |= kSafeJointFlag;
    // The sfb21 value is placed only while its bits are all clear, so a value already there wins
    // even under enforce; 23 is stored as 23 << 20.
    if (row.sfb21_adjust > 0 && (p.psy_tuning_flags & kSfb21Mask) == 0) {
        p.psy_tuning_flags |= row.sfb21_adjust << kSfb21Shift;
    }

    set_unless_chosen(p.mid_side_fix, row.mid_side_fix, -1.0f, enforce);

    // Placed after encoder_set_vbr_quality so that, without enforce, p ends holding d and the frac
    // used for the blend.
    if (!enforce) {
        // The caller's fractional quality survives the implicit preset.
        p.vbr_quality = d;
        p.vbr_quality_frac = frac;
    }

    if (p.state != nullptr) {
        EncoderConfig& c = p.state->config;
        c.psy_minval = row.psy_minval;
        // A nonzero scale lowers the reference level by 10 log10 of its magnitude, so scale 2
        // takes 100 to about 96.99; scale 0 keeps the row value, since log10(0) is not finite.
        const float gain = std::fabs(p.scale);
        c.ath_reference_level_db =
            gain > 0.0f ? row.ath_reference_level_db - 10.0f * std::log10(gain) : row.ath_reference_level_db;
    }
    return number;
}

}  // namespace

// Any whole kbps from 8 to 320 passes, including values such as 100 that match no class exactly;
// use_abr_preset maps them to the nearest class.
bool preset_number_valid(int number) {
    return (number >= kShortcutFirst && number <= kShortcutLast) || is_vbr_preset(number) ||
           (number >= kAbrPresetLowest && number <= kAbrPresetHighest);
}

// Example: 100 kbps lies between classes 96 and 112; 2 × (100 − 96) = 8 is below 16, so row 9 (96
// kbps) supplies the tuning while the mean stays 100.
int use_abr_preset(EncoderParams& p, int kbps, bool enforce) {
    const int r = nearest_bitrate_class(kbps);
    const AbrPresetRow& row = kAbrPresets[r];

    p.vbr_mode = kRateAbr;
    // The mean is clamped to 8..320, although the function returns the unclamped kbps.
    p.abr_mean_kbps = std::clamp(kbps, kAbrPresetLowest, kAbrPresetHighest);
    encoder_set_cbr_bitrate(&p, p.abr_mean_kbps);

    if (row.safe_joint > 0) p.psy_tuning_flags |= kSafeJointFlag;
    if (row.sfscale > 0) encoder_set_sfscale(&p, 1);

    set_unless_chosen(p.noise_measure_long, row.noise_measure_long, -1, enforce);
    set_unless_chosen(p.noise_measure_short, row.noise_measure_short, -1, enforce);
    set_unless_chosen(p.mid_side_fix, row.mid_side_fix, -1.0f, enforce);
    set_unless_chosen(p.switch_threshold_lrm, row.switch_threshold_lrm, -1.0f, enforce);
    set_unless_chosen(p.switch_threshold_s, row.switch_threshold_s, -1.0f, enforce);

    // The scale is multiplied on every call, so applying the 192 kbps preset twice leaves it at
    // 0.97 × 0.97 of its starting value.
    p.scale *= row.scale_factor;  // also without enforce

    const float m = row.masking_adjust;
    set_unless_chosen(p.masking_adjust, m, 0.0f, enforce);
    // The short-block value is derived, not taken from the table: a row value of -4 gives -4.4,
    // and a row value of 0 stays 0.
    set_unless_chosen(p.masking_adjust_short, m > 0.0f ? m * 0.9f : m * 1.1f, 0.0f, enforce);

    set_unless_chosen(p.ath_lower, row.ath_lower, 0.0f, enforce);
    set_unless_chosen(p.ath_curve, row.ath_curve, -1.0f, enforce);
    set_unless_chosen(p.interchannel_ratio, row.interchannel_ratio, -1.0f, enforce);

    // Uses the class bitrate, not kbps: 100 kbps uses 96, giving 96 / 320 × 5 = 1.5.
    if (p.state != nullptr) {
        p.state->config.psy_minval =
            static_cast<float>(kBitrateClassKbps[r]) / static_cast<float>(kAbrPresetHighest) * kPsyMinvalPerClass;
    }
    return kbps;
}

int use_preset(EncoderParams& p, int number, bool enforce) {
    if (number >= kShortcutFirst && number <= kShortcutLast) {
        // The 1003 shortcut applies all of the 320 kbps ABR tuning and then sets the mode to CBR,
        // so p.vbr_mode ends as CBR while the ABR fields remain.
        if (number == kShortcutInsane) {
            p.preset = kAbrPresetHighest;
            use_abr_preset(p, kAbrPresetHighest, enforce);
            p.vbr_mode = kRateCbr;
            return kAbrPresetHighest;
        }
        // The other shortcuts select the default VBR mode first, which also decides which table
        // use_vbr_preset reads.
        p.vbr_mode = kRateVbrDefault;
        number = shortcut_target(number);
    }
    if (!is_vbr_preset(number)) {
        if (number >= kAbrPresetLowest && number <= kAbrPresetHighest) {
            p.preset = number;
            return use_abr_preset(p, number, enforce);
        }
        // An unknown number clears the preset and is returned with nothing else applied.
        p.preset = 0;
        return number;
    }
    return use_vbr_preset(p, number, enforce);
}

}  // namespace vorn

// Returns -1 for a bad handle or an invalid number; otherwise applies the preset with enforce set
// and returns what use_preset returns.
extern "C" int encoder_set_preset(EncoderParams* handle, int number) {
    if (!vorn::handle_is_valid(handle) || !vorn::preset_number_valid(number)) return -1;
    // use_preset can replace this value, so shortcut 1000 ends with preset 470 and 1003 with 320.
    handle->preset = number;
    return vorn::use_preset(*handle, number, true);
}
