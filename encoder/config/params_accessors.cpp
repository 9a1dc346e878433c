// The setters and getters of EncoderParams. Every one checks only the
// record's validity marker; a rejected value leaves the field unchanged. The
// plain ones come from three small macros because each needs its own C name.
#include <cmath>

#include "config/encoder_config.h"
#include "config/encoder_params.h"
#include "config/encoder_state.h"
#include "config/rate_tables.h"

namespace {

using vorn::handle_is_valid;

constexpr float kScaleLimit = 4096.0f;
constexpr int kMaxAlgorithmQuality = 9;
constexpr float kMaxVbrQuality = 9.999f;
constexpr int kCbrReservoirLimitKbps = 320;

// Stores value into field when accept(value) holds; 0 on success, else -1.
template <typename T, typename Accept>
int set_checked(EncoderParams* p, T EncoderParams::*field, T value, Accept accept) {
    // An invalid record or a refused value gives -1 and leaves the field as it was.
    if (!handle_is_valid(p) || !accept(value)) return -1;
    p->*field = value;
    return 0;
}

template <typename T>
T get_or(const EncoderParams* p, T EncoderParams::*field, T invalid) {
    // An invalid record yields the fallback the caller passes, e.g. 0 for most getters and 4 for
    // the mode.
    return handle_is_valid(p) ? p->*field : invalid;
}

// Predicates that accept every value, for fields stored without a range check.
bool any_int(int) { return true; }
bool any_float(float) { return true; }
bool is_flag(int v) { return v == 0 || v == 1; }
bool is_finite(float v) { return std::isfinite(v); }
// Finite and within plus or minus 4096; NaN and infinities fail.
bool is_scale(float v) { return std::isfinite(v) && v >= -kScaleLimit && v <= kScaleLimit; }

// Builds an inclusive range predicate; e.g. in_range(1, 2) accepts 1 and 2 only.
auto in_range(int lo, int hi) {
    return [lo, hi](int v) { return v >= lo && v <= hi; };
}

// 0 none, 1 50/15 microseconds, 3 CCITT J.17; 2 is reserved in the header
// and would make players reject or mis-play every frame.
bool is_emphasis(int v) { return v == 0 || v == 1 || v == 3; }

// One message channel takes either kind of callback; setting one clears the other.
int set_callback(EncoderParams* p, EncoderCallback EncoderParams::*plain, vorn::UserCallback EncoderParams::*with_user,
                 EncoderCallback callback, vorn::UserCallback user_callback) {
    // Both members are overwritten: plain setters pass an empty user callback and user setters
    // pass a null plain one, so at most one stays set.
    if (!handle_is_valid(p)) return -1;
    p->*plain = callback;
    p->*with_user = user_callback;
    return 0;
}

// 0 is accepted alongside every rate the table knows; the version the lookup reports is not kept.
bool is_output_rate(int hz) {
    int version = 0;
    return hz == 0 || vorn::rate_index_of(hz, version) >= 0;
}

}  // namespace

extern "C" {

// Each macro expands to functions whose C names come from the field name, e.g.
// encoder_set_input_rate and encoder_get_input_rate; getters return 0 on an invalid record.
#define VORN_INT_ACCESSORS(name, accept)                                                           \
    int encoder_set_##name(EncoderParams* p, int v) { return set_checked(p, &EncoderParams::name, v, accept); } \
    int encoder_get_##name(const EncoderParams* p) { return get_or(p, &EncoderParams::name, 0); }

// Setter only: no getter is generated for these fields.
#define VORN_INT_SETTER(name, accept) \
    int encoder_set_##name(EncoderParams* p, int v) { return set_checked(p, &EncoderParams::name, v, accept); }

#define VORN_FLOAT_ACCESSORS(name, accept)                                                             \
    int encoder_set_##name(EncoderParams* p, float v) { return set_checked(p, &EncoderParams::name, v, accept); } \
    float encoder_get_##name(const EncoderParams* p) { return get_or(p, &EncoderParams::name, 0.0f); }

// The unsigned count is stored without a range check.
int encoder_set_expected_samples(EncoderParams* p, uint32_t samples) {
    if (!handle_is_valid(p)) return -1;
    p->expected_samples = samples;
    return 0;
}
uint32_t encoder_get_expected_samples(const EncoderParams* p) { return get_or(p, &EncoderParams::expected_samples, 0u); }

VORN_INT_ACCESSORS(input_channels, in_range(1, 2))
VORN_INT_ACCESSORS(input_rate, [](int v) { return v > 0; })
VORN_INT_ACCESSORS(output_rate, is_output_rate)
VORN_FLOAT_ACCESSORS(scale, is_scale)
VORN_FLOAT_ACCESSORS(scale_left, is_scale)
VORN_FLOAT_ACCESSORS(scale_right, is_scale)
VORN_INT_ACCESSORS(write_vbr_tag, is_flag)
VORN_INT_ACCESSORS(decode_mode, is_flag)

int encoder_set_quality(EncoderParams* p, int quality) {
    if (!handle_is_valid(p)) return -1;
    // Out-of-range values are clamped rather than refused and still return 0; e.g. -3 stores 0 and
    // 12 stores 9.
    p->quality = quality < 0 ? 0 : (quality > kMaxAlgorithmQuality ? kMaxAlgorithmQuality : quality);
    return 0;
}
int encoder_get_quality(const EncoderParams* p) { return get_or(p, &EncoderParams::quality, 0); }

int encoder_set_mode(EncoderParams* p, int mode) { return set_checked(p, &EncoderParams::mode, mode, in_range(0, 4)); }
int encoder_get_mode(const EncoderParams* p) { return get_or(p, &EncoderParams::mode, 4); }

VORN_INT_ACCESSORS(force_mid_side, is_flag)
VORN_INT_ACCESSORS(free_format, is_flag)
VORN_INT_ACCESSORS(replaygain_analysis, is_flag)
VORN_INT_ACCESSORS(measure_output, is_flag)
VORN_INT_SETTER(auto_tags, any_int)
VORN_INT_SETTER(gapless_count, any_int)
VORN_INT_SETTER(gapless_index, any_int)

int encoder_set_sfscale(EncoderParams* p, int on) {
    if (!handle_is_valid(p)) return -1;
    // Overwrites noise_shaping with 2 when on and 1 when off; apply_quality_switches keeps any
    // nonzero value unless the quality row turns shaping off.
    p->noise_shaping = on != 0 ? 2 : 1;
    return 0;
}

int encoder_set_cbr_bitrate(EncoderParams* p, int kbps) {
    if (!handle_is_valid(p)) return -1;
    // The bitrate is stored unchecked and snapped to the table by resolve_parameters for CBR;
    // no_reservoir is only ever set here, never cleared.
    p->cbr_bitrate = kbps;
    // No standard frame above 320 kbit/s leaves room for a reservoir.
    if (kbps > kCbrReservoirLimitKbps) p->no_reservoir = 1;
    return 0;
}
int encoder_get_cbr_bitrate(const EncoderParams* p) { return get_or(p, &EncoderParams::cbr_bitrate, 0); }

VORN_FLOAT_ACCESSORS(compression_ratio, is_finite)
VORN_INT_SETTER(copyright, is_flag)
VORN_INT_SETTER(original, is_flag)
VORN_INT_SETTER(emphasis, is_emphasis)
VORN_INT_SETTER(error_protection, is_flag)
VORN_INT_SETTER(buffer_constraint, in_range(0, 2))
VORN_INT_SETTER(no_reservoir, is_flag)
VORN_INT_ACCESSORS(noise_measure_long, any_int)
VORN_INT_ACCESSORS(noise_measure_short, any_int)
VORN_INT_SETTER(experimental_y, any_int)
VORN_INT_SETTER(experimental_z, any_int)
VORN_INT_ACCESSORS(psy_tuning_flags, any_int)
VORN_INT_ACCESSORS(vbr_mode, in_range(0, 4))

int encoder_set_vbr_quality(EncoderParams* p, int quality) {
    if (!handle_is_valid(p)) return -1;
    // Each call clears the fractional part first. Out-of-range values are clamped and stored but
    // return -1; e.g. 15 stores 9.
    p->vbr_quality_frac = 0.0f;
    if (quality < 0) {
        p->vbr_quality = 0;
        return -1;
    }
    if (quality > kMaxAlgorithmQuality) {
        p->vbr_quality = kMaxAlgorithmQuality;
        return -1;
    }
    p->vbr_quality = quality;
    return 0;
}
int encoder_get_vbr_quality(const EncoderParams* p) { return get_or(p, &EncoderParams::vbr_quality, 0); }

int encoder_set_vbr_quality_float(EncoderParams* p, float quality) {
    // NaN and infinities are refused outright; other out-of-range values are clamped, stored and
    // reported with -1.
    if (!handle_is_valid(p) || !std::isfinite(quality)) return -1;
    int result = 0;
    if (quality < 0.0f) {
        quality = 0.0f;
        result = -1;
    } else if (quality > kMaxVbrQuality) {
        quality = kMaxVbrQuality;
        result = -1;
    }
    // Integer part and fraction are kept apart; e.g. 3.7 stores 3 and about 0.7. The 9.999 ceiling
    // keeps the integer part at 9.
    p->vbr_quality = static_cast<int>(quality);
    p->vbr_quality_frac = quality - static_cast<float>(p->vbr_quality);
    return result;
}
float encoder_get_vbr_quality_float(const EncoderParams* p) {
    // Adds the two parts back together, so 3.7 reads back as about 3.7.
    return handle_is_valid(p) ? static_cast<float>(p->vbr_quality) + p->vbr_quality_frac : 0.0f;
}

VORN_INT_ACCESSORS(abr_mean_kbps, any_int)
VORN_INT_ACCESSORS(vbr_min_kbps, any_int)
VORN_INT_ACCESSORS(vbr_max_kbps, any_int)
VORN_INT_SETTER(vbr_strict_min, is_flag)
VORN_INT_SETTER(lowpass_freq, any_int)
VORN_INT_SETTER(highpass_freq, any_int)
VORN_INT_SETTER(lowpass_width, any_int)
VORN_INT_SETTER(highpass_width, any_int)
VORN_FLOAT_ACCESSORS(masking_adjust, any_float)
VORN_FLOAT_ACCESSORS(masking_adjust_short, any_float)
VORN_INT_SETTER(ath_only, any_int)
VORN_INT_SETTER(ath_short, any_int)
VORN_INT_SETTER(no_ath, any_int)
VORN_INT_SETTER(ath_type, in_range(-1, 5))
VORN_FLOAT_ACCESSORS(ath_curve, is_finite)
VORN_FLOAT_ACCESSORS(ath_lower, is_finite)
VORN_FLOAT_ACCESSORS(athaa_sensitivity, is_finite)

int encoder_set_disallow_short_blocks(EncoderParams* p, int on) {
    if (!handle_is_valid(p) || !is_flag(on)) return -1;
    // On selects the dispensed setting; off resets to allowed even when forced was set.
    p->short_blocks = on ? vorn::kShortBlocksDispensed : vorn::kShortBlocksAllowed;
    return 0;
}

int encoder_set_only_short_blocks(EncoderParams* p, int on) {
    if (!handle_is_valid(p) || !is_flag(on)) return -1;
    if (on) {
        // On forces short blocks whatever was set before.
        p->short_blocks = vorn::kShortBlocksForced;
    } else if (p->short_blocks == vorn::kShortBlocksForced) {
        // Only undo a forced setting; a dispensed one stays.
        p->short_blocks = vorn::kShortBlocksAllowed;
    }
    return 0;
}

// Temporal masking takes only 0 or 1; the interchannel ratio after it takes only values from 0 to
// 1.
VORN_INT_SETTER(temporal_masking, is_flag)
VORN_FLOAT_ACCESSORS(interchannel_ratio, [](float v) { return v >= 0.0f && v <= 1.0f; })

int encoder_set_mid_side_fix(EncoderParams* p, double value) {
    // Taken as double, refused when not finite, then narrowed to float.
    if (!handle_is_valid(p) || !std::isfinite(value)) return -1;
    p->mid_side_fix = static_cast<float>(value);
    return 0;
}
float encoder_get_mid_side_fix(const EncoderParams* p) { return get_or(p, &EncoderParams::mid_side_fix, 0.0f); }

int encoder_set_threads(EncoderParams* p, int threads) {
    // 0 is accepted; negative counts are refused.
    return set_checked(p, &EncoderParams::threads, threads, [](int v) { return v >= 0; });
}
int encoder_get_threads(const EncoderParams* p) {
    // Once initialised, this reports the thread count the configuration holds rather than the
    // requested value.
    if (const vorn::EncoderState* s = vorn::initialised_state(p)) return s->config.threads;
    return get_or(p, &EncoderParams::threads, 0);
}

VORN_FLOAT_ACCESSORS(switch_threshold_lrm, any_float)
VORN_FLOAT_ACCESSORS(switch_threshold_s, any_float)

int encoder_set_message_callback(EncoderParams* p, EncoderCallback callback) {
    // Plain setters clear that channel's user callback by passing an empty one.
    return set_callback(p, &EncoderParams::message_callback, &EncoderParams::message_user_callback, callback, {});
}
int encoder_set_debug_callback(EncoderParams* p, EncoderCallback callback) {
    return set_callback(p, &EncoderParams::debug_callback, &EncoderParams::debug_user_callback, callback, {});
}
int encoder_set_error_callback(EncoderParams* p, EncoderCallback callback) {
    return set_callback(p, &EncoderParams::error_callback, &EncoderParams::error_user_callback, callback, {});
}

int encoder_set_message_callback_user(EncoderParams* p, EncoderUserCallback callback, void* user) {
    // User setters clear the plain callback, since forward prefers the plain one whenever both are
    // set.
    return set_callback(p, &EncoderParams::message_callback, &EncoderParams::message_user_callback, nullptr,
                        {callback, user});
}
int encoder_set_debug_callback_user(EncoderParams* p, EncoderUserCallback callback, void* user) {
    return set_callback(p, &EncoderParams::debug_callback, &EncoderParams::debug_user_callback, nullptr,
                        {callback, user});
}
int encoder_set_error_callback_user(EncoderParams* p, EncoderUserCallback callback, void* user) {
    return set_callback(p, &EncoderParams::error_callback, &EncoderParams::error_user_callback, nullptr,
                        {callback, user});
}

#undef VORN_INT_ACCESSORS
#undef VORN_INT_SETTER
#undef VORN_FLOAT_ACCESSORS

}  // extern "C"
