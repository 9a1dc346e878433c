// encoder_init_params, step by step: the caller's parameters become the
// configuration every stage reads, the values in use are written back into
// the record, and the stages are set up in a fixed order.
#include "config/param_resolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/psy_setup.h"
#include "bitstream/bitstream.h"
#include "config/encoder_state.h"
#include "config/filter_edges.h"
#include "config/messages.h"
#include "config/presets.h"
#include "config/rate_choice.h"
#include "config/rate_tables.h"
#include "config/standard_tables.h"
#include "input/output_measurement.h"
#include "input/replaygain.h"
#include "quantize/quantizer.h"
#include "tags/id3_stream.h"
#include "tags/xing.h"

namespace vorn {

namespace {

// The highest bitrate check_free_format tries when it searches for the lowest usable free-format
// rate.
constexpr int kFreeFormatMaxKbps = 640;
// copy_rates refuses an output rate above this many times the input rate; e.g. 8000 Hz in allows
// at most 1,024,000 Hz out.
constexpr int kMaxResampleFactor = 128;
constexpr int kBytesPerKbpsNumerator = 72000;
constexpr float kPeHistoryPerGranuleChannel = 700.0f;
constexpr int kGranuleRateLimit = 24000;  // one granule per frame at or below it
// Output rates below this take the six extra rows in set_band_tables and the lower maximum VBR
// index in resolve_bitrate_limits.
constexpr int kMpeg25Below = 16000;
// Above this output rate the VBR modes set sfb21_coded; CBR and ABR always clear it.
constexpr int kSfb21CodedAbove = 44000;

// Quality switches b0..b5 by algorithm quality 0..9.
struct QualitySwitches {
    int noise_shaping, substep, amplification, shaping_stop, huffman_search, exhaustive;
};
// One row per algorithm quality. apply_quality_switches reads 8 from the row of 7, and clamps
// anything outside 0..9 to row 9.
constexpr QualitySwitches kQualitySwitches[10] = {
    {1, 2, 2, 1, 1, 1}, {1, 2, 2, 1, 1, 0}, {1, 2, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 1, 0},
    {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
};

// Header plus side information bytes by version and coded channels.
constexpr int kSideInfoBytes[2][2] = {{13, 21}, {21, 36}};  // [version][stereo]
// Added to the side-information size in set_band_tables when error protection is on.
constexpr int kCrcBytes = 2;

// Masking adjustments packed in psy_tuning_flags: 6-bit signed quarter dB.
constexpr int kSafeJointFlag = 2;
// Bit offsets of the four 6-bit fields that packed_adjust_db reads; bits 0 and 1 below them hold
// other flags, bit 1 being kSafeJointFlag.
constexpr int kBassShift = 2;
constexpr int kAltoShift = 8;
constexpr int kTrebleShift = 14;
constexpr int kSfb21Shift = 20;
constexpr float kMaskAdjustStepDb = 0.25f;

// Whole bytes of a frame, truncated; e.g. version 1, 128 kbit/s at 44100 Hz gives 2 * 72000 * 128
// / 44100 = 417.
int frame_bytes(int version, int kbps, int out_rate) {
    return (version + 1) * kBytesPerKbpsNumerator * kbps / out_rate;
}


// Marks the state and refuses impossible rates and channel counts.
bool check_rates_and_channels(const EncoderParams& p, EncoderState& s) {
    // The marker is written before any check, so the state carries it even when this or a later
    // step fails; initialised stays 0 until resolve_parameters completes.
    s.magic = kEncoderMagic;
    s.initialised = 0;
    // Only mono or stereo input passes. Output rate 0 is let through here; any other rate must be
    // in the rate table.
    if (p.input_rate <= 0 || (p.input_channels != 1 && p.input_channels != 2)) return false;
    int version = 0;
    return p.output_rate == 0 || rate_index_of(p.output_rate, version) >= 0;
}

// The state keeps its own callbacks; the vector set is chosen once here.
void copy_callbacks_and_choose_vectors(const EncoderParams& p, EncoderState& s) {
    s.config.vbr_strict_min = p.vbr_strict_min;
    // report_message and report_error read these copies, so the errors of later steps such as
    // copy_rates reach the caller's callbacks only because this step runs early.
    s.message_channel = {p.message_callback, p.message_user_callback.callback, p.message_user_callback.user};
    s.debug_channel = {p.debug_callback, p.debug_user_callback.callback, p.debug_user_callback.user};
    s.error_channel = {p.error_callback, p.error_user_callback.callback, p.error_user_callback.user};
    s.cpu_features = detect_vector_features(p.vector_set, p.cpu_feature_mask);
    s.vectors.id = choose_vector_set(p.vector_set, s.cpu_features);
}

// Header fields and the channel layout; mid/side forcing needs joint stereo.
void resolve_header_and_channels(EncoderParams& p, EncoderConfig& c) {
    c.vbr = p.vbr_mode;
    c.error_protection = p.error_protection;
    c.copyright = p.copyright;
    c.original = p.original;
    c.emphasis = p.emphasis;
    c.source_channels = p.input_channels;
    // Mono input always codes mono, and the forced mode is written back into the caller's record.
    if (p.input_channels == 1) p.mode = kModeMono;
    // Any mode other than mono, including one not yet set, codes two channels.
    c.coded_channels = p.mode == kModeMono ? 1 : 2;
    // Mid/side forcing is cleared, in the record too, unless the mode is joint stereo.
    if (p.mode != kModeJointStereo) p.force_mid_side = 0;
    c.force_mid_side = p.force_mid_side;
}

// Rates and filters into the configuration; resampling is limited to 128x up.
bool copy_rates(const EncoderParams& p, EncoderState& s) {
    EncoderConfig& c = s.config;
    c.no_reservoir = p.no_reservoir;
    c.lowpass_freq = p.lowpass_freq;
    c.highpass_freq = p.highpass_freq;
    c.input_rate = p.input_rate;
    c.output_rate = p.output_rate;
    // Widened to long long so that 128 times a large input rate cannot overflow int.
    if (static_cast<long long>(c.output_rate) > static_cast<long long>(kMaxResampleFactor) * c.input_rate) {
        report_error(s, "Error: an input sample rate of %d Hz cannot be resampled to %d Hz, more than %d times as high\n",
                     c.input_rate, c.output_rate, kMaxResampleFactor);
        return false;
    }
    // e.g. 22050 Hz gives one granule per frame, 32000 Hz gives two.
    c.granules_per_frame = c.output_rate <= kGranuleRateLimit ? 1 : 2;
    return true;
}

// MPEG version of the output rate and the bitrate index of the first frame.
void resolve_version_and_bitrate_index(EncoderParams& p, EncoderState& s) {
    EncoderConfig& c = s.config;
    c.sample_rate_code = rate_index_of(p.output_rate, c.version);
    // VBR and ABR start at index 1 and free format uses index 0; CBR snaps the requested rate to
    // the nearest table bitrate and writes it back into the record.
    if (c.vbr != kRateCbr) {
        s.bitrate_index = 1;
    } else if (c.free_format) {
        s.bitrate_index = 0;
    } else {
        p.cbr_bitrate = nearest_bitrate(p.cbr_bitrate, c.version, p.output_rate);
        s.bitrate_index = bitrate_index_of(p.cbr_bitrate, c.version, p.output_rate);
    }
}

// Band tables of the output rate, side-information size and the PE history.
void set_band_tables(EncoderState& s) {
    const EncoderConfig& c = s.config;
    // Three rates per version, plus six rows further on for output rates under 16 kHz.
    const int row = c.version * 3 + c.sample_rate_code + (c.output_rate < kMpeg25Below ? 6 : 0);
    const StandardBandEdges& edges = kScalefacBandEdges[row];
    std::memcpy(s.sfb.l, edges.long_edges, sizeof s.sfb.l);
    std::memcpy(s.sfb.s, edges.short_edges, sizeof s.sfb.s);
    // Splits the last long band (edges 21 to 22) and the last short band (12 to 13) into six equal
    // parts, truncated; e.g. edges 342 and 418 would give a step of 76 / 6 = 12 and parts 342,
    // 354, ..., 402.
    for (int k = 0; k < 6; ++k) {
        s.sfb.sfb21_parts[k] = s.sfb.l[21] + k * ((s.sfb.l[22] - s.sfb.l[21]) / 6);
        s.sfb.sfb12_parts[k] = s.sfb.s[12] + k * ((s.sfb.s[13] - s.sfb.s[12]) / 6);
    }
    // The seventh entries close the parts at the end of the granule: 576 long-block lines and 192
    // short-block lines.
    s.sfb.sfb21_parts[6] = 576;
    s.sfb.sfb12_parts[6] = 192;
    // Uses the version, coded channels and error protection set by earlier steps;
    // check_free_format reads the result.
    s.config.side_info_bytes =
        kSideInfoBytes[c.version][c.coded_channels == 2 ? 1 : 0] + (c.error_protection ? kCrcBytes : 0);
    // Every PE history slot starts at 700 per granule and channel, e.g. 2800 for two granules and
    // two channels.
    const float pe = kPeHistoryPerGranuleChannel * static_cast<float>(c.granules_per_frame * c.coded_channels);
    std::fill(std::begin(s.pe_history), std::end(s.pe_history), pe);
}

// Implicit presets and the quality limits of each rate-control mode.
void apply_mode_preset(EncoderParams& p, EncoderState& s) {
    const EncoderConfig& c = s.config;
    // Preset number from VBR quality: quality 0 gives 500, quality 4 gives 460.
    const int vbr_preset = 500 - 10 * p.vbr_quality;
    if (is_new_vbr(c.vbr)) {
        if (p.buffer_constraint < 0) p.buffer_constraint = 2;
        if (p.temporal_masking < 0) p.temporal_masking = 0;
        use_preset(p, vbr_preset, false);
        // Algorithm quality for new VBR: below 5 becomes 0, above 7 becomes 7; e.g. 3 gives 0, 6
        // stays 6, 9 gives 7.
        p.quality = p.quality < 5 ? 0 : std::min(p.quality, 7);
        s.sfb21_coded = c.output_rate > kSfb21CodedAbove ? 1 : 0;
    } else if (c.vbr == kRateVbrOld) {
        use_preset(p, vbr_preset, false);
        s.sfb21_coded = c.output_rate > kSfb21CodedAbove ? 1 : 0;
        // Old VBR: an unset quality becomes 3, and anything above 6 is lowered to 6.
        p.quality = p.quality < 0 ? 3 : std::min(p.quality, 6);
    } else {
        s.sfb21_coded = 0;
        if (p.quality < 0) p.quality = 3;
        // CBR and ABR use quality 4 at least, so an unset value becomes 3 and then 4.
        p.quality = std::max(p.quality, 4);
        // CBR picks its preset by its own bitrate, copied into the mean-bitrate field that
        // use_preset is given.
        if (c.vbr == kRateCbr) p.abr_mean_kbps = p.cbr_bitrate;
        use_preset(p, p.abr_mean_kbps, false);
        p.vbr_mode = c.vbr;
    }
}

// Bitrate limits of VBR and ABR, snapped to the table of the output rate.
bool resolve_bitrate_limits(EncoderParams& p, EncoderState& s) {
    EncoderConfig& c = s.config;
    // The masking adjustments are copied even for CBR, which returns right after.
    s.masking_adjust = p.masking_adjust;
    s.masking_adjust_short = p.masking_adjust_short;
    if (c.vbr == kRateCbr) return true;
    c.vbr_min_index = 1;
    // Default bounds when no limit is given: index 1 up to 8 below 16 kHz, or up to 14 otherwise.
    c.vbr_max_index = c.output_rate < kMpeg25Below ? 8 : 14;
    if (p.vbr_min_kbps != 0) {
        p.vbr_min_kbps = nearest_bitrate(p.vbr_min_kbps, c.version, c.output_rate);
        c.vbr_min_index = bitrate_index_of(p.vbr_min_kbps, c.version, c.output_rate);
    }
    if (p.vbr_max_kbps != 0) {
        p.vbr_max_kbps = nearest_bitrate(p.vbr_max_kbps, c.version, c.output_rate);
        c.vbr_max_index = bitrate_index_of(p.vbr_max_kbps, c.version, c.output_rate);
    }
    // The kbps fields are rewritten from the table whether or not they were set, so the record
    // reports the bounds in use.
    const int* row = kBitrateTableKbps[bitrate_row(c.version, c.output_rate)];
    p.vbr_min_kbps = row[c.vbr_min_index];
    p.vbr_max_kbps = row[c.vbr_max_index];
    if (c.vbr_max_index < c.vbr_min_index) {
        report_error(s, "Error: the minimum bitrate of %d kbps is above the maximum of %d kbps\n", p.vbr_min_kbps,
                     p.vbr_max_kbps);
        return false;
    }
    // The check above ensures min <= max, which std::clamp requires; e.g. a mean of 400 with
    // bounds 32..320 becomes 320.
    p.abr_mean_kbps = std::clamp(p.abr_mean_kbps, p.vbr_min_kbps, p.vbr_max_kbps);
    return true;
}

// Rate-control values into the configuration.
void copy_rate_control(const EncoderParams& p, EncoderConfig& c) {
    // Runs after the preset and the limit snapping, so the configuration holds their final values
    // for check_free_format and apply_quality_switches.
    c.preset = p.preset;
    c.write_vbr_tag = p.write_vbr_tag;
    c.substep_mode = p.substep_mode;
    c.noise_shaping = p.noise_shaping;
    c.subblock_gain = p.subblock_gain;
    c.huffman_search = p.huffman_search;
    c.cbr_bitrate = p.cbr_bitrate;
    c.abr_mean_kbps = p.abr_mean_kbps;
    c.compression_ratio = p.compression_ratio;
}

// A free-format frame must leave room for audio beside its side information.
bool check_free_format(const EncoderState& s) {
    const EncoderConfig& c = s.config;
    if (!c.free_format) return true;
    // Audio bits per granule: frame bits less side-information bits, split over the granules.
    const auto audio_bits = [&c](int kbps) {
        return (8 * frame_bytes(c.version, kbps, c.output_rate) - 8 * c.side_info_bytes) / c.granules_per_frame;
    };
    constexpr int kMinAudioBits = 8;
    // Passes when the requested rate leaves at least one byte per granule; otherwise the loop
    // looks upward from 8 kbit/s for the first rate that does, only to name it in the message.
    if (audio_bits(c.cbr_bitrate) >= kMinAudioBits) return true;
    int lowest = 0;
    for (int k = 8; k < kFreeFormatMaxKbps && lowest == 0; ++k) {
        if (audio_bits(k) >= kMinAudioBits) lowest = k;
    }
    // 640 itself lies outside the loop and is tried last.
    if (lowest == 0 && audio_bits(kFreeFormatMaxKbps) >= kMinAudioBits) lowest = kFreeFormatMaxKbps;
    if (lowest != 0) {
        report_error(s,
                     "Error: a free format stream at %d Hz with %d channel(s) cannot be encoded at %d kbit/s - a "
                     "frame that size has no room for audio beside its own side information. The lowest usable "
                     "bitrate here is %d kbit/s.\n",
                     c.output_rate, c.coded_channels, c.cbr_bitrate, lowest);
    } else {
        report_error(s,
                     "Error: a free format stream at %d Hz with %d channel(s) cannot be encoded at any bitrate "
                     "this format allows.\n",
                     c.output_rate, c.coded_channels);
    }
    return false;
}

// Noise-shaping and search switches by algorithm quality.
void apply_quality_switches(EncoderParams& p, EncoderState& s) {
    EncoderConfig& c = s.config;
    // Quality 8 uses the row of 7.
    if (p.quality == 8) p.quality = 7;
    // Through unsigned, a negative quality becomes a large value and clamps to row 9 like anything
    // above 9.
    const unsigned row = static_cast<unsigned>(p.quality) > 9u ? 9u : static_cast<unsigned>(p.quality);
    const QualitySwitches& q = kQualitySwitches[row];
    if (q.noise_shaping) {
        // Noise shaping is only switched on when it is off, so a value such as 2 from
        // encoder_set_sfscale stays; an unset subblock gain (-1) becomes 1.
        if (c.noise_shaping == 0) c.noise_shaping = 1;
        if (c.subblock_gain == -1) c.subblock_gain = 1;
    } else {
        c.noise_shaping = 0;
    }
    // The table fills substep only when the caller left it 0; the state keeps its own copy.
    if (q.substep != 0 && c.substep_mode == 0) c.substep_mode = q.substep;
    s.substep_mode = c.substep_mode;
    const bool vbr = c.vbr == kRateVbrNew || c.vbr == kRateVbrOld || c.vbr == kRateVbrDefault;
    // Shaping amplification applies only to the VBR modes; ABR and CBR get 0.
    c.shaping_amplification = vbr ? q.amplification : 0;
    c.shaping_stop = q.shaping_stop;
    c.huffman_search = q.huffman_search;
    // Quality 7 under new VBR marks exhaustive search -1 instead of taking the table value.
    c.exhaustive_gain_search = (p.quality == 7 && is_new_vbr(c.vbr)) ? -1 : q.exhaustive;
}

// ATH auto-adjustment, short blocks and the defaults of unset tunings.
void resolve_psy_tunings(EncoderParams& p, EncoderState& s) {
    EncoderConfig& c = s.config;
    if (p.athaa_type < 0) p.athaa_type = 3;
    s.ath.adjust_mode = p.athaa_type;
    // Sensitivity in dB becomes a power ratio: 10 gives 0.1, 0 gives 1.
    s.ath.athaa_gain = std::pow(10.0f, -p.athaa_sensitivity / 10.0f);

    if (p.short_blocks == -1) p.short_blocks = kShortBlocksAllowed;
    // In stereo and joint stereo, allowed short blocks become coupled between the channels; forced
    // or dispensed settings stay as they are.
    if (p.short_blocks == kShortBlocksAllowed && (p.mode == kModeStereo || p.mode == kModeJointStereo)) {
        p.short_blocks = kShortBlocksCoupled;
    }
    c.short_blocks = p.short_blocks;

    // Negative means unset; the defaults are written back into the record.
    if (p.noise_measure_long < 0) p.noise_measure_long = 1;
    if (p.noise_measure_short < 0) p.noise_measure_short = 0;
    if (p.mid_side_fix < 0.0f) p.mid_side_fix = 0.0f;
    // Bit 0 of the tuning flags is always set.
    p.psy_tuning_flags |= 1;
    if (p.ath_type < 0) p.ath_type = 4;
    if (p.ath_curve < 0.0f) p.ath_curve = 4.0f;
    p.interchannel_ratio = std::max(0.0f, p.interchannel_ratio);
    if (p.temporal_masking < 0) p.temporal_masking = 1;

    c.interchannel_ratio = p.interchannel_ratio;
    c.mid_side_fix = p.mid_side_fix;
    // The ATH shift is the negated lowering in dB, with its power factor; e.g. ath_lower 3 gives
    // -3 dB and a factor of about 0.5.
    c.ath_shift_db = -p.ath_lower;
    c.ath_shift_factor = std::pow(10.0f, 0.1f * c.ath_shift_db);
    c.ath_curve = p.ath_curve;
    c.ath_type = p.ath_type;
    c.ath_only = p.ath_only;
    c.ath_short = p.ath_short;
    c.no_ath = p.no_ath;
    c.noise_measure_long = p.noise_measure_long;
    c.noise_measure_short = p.noise_measure_short;
    c.temporal_masking = p.temporal_masking;
    // Safe joint holds the flag bit itself (2 when set) and only in joint stereo; c.mode is
    // already final here.
    c.safe_joint = c.mode == kModeJointStereo ? (p.psy_tuning_flags & kSafeJointFlag) : 0;
}

// A 6-bit two's-complement field of the tuning flags, in dB.
float packed_adjust_db(int flags, int shift) {
    // e.g. field 8 gives 2 dB, while field 63 becomes -1 and gives -0.25 dB.
    int v = (flags >> shift) & 0x3F;
    if (v >= 32) v -= 64;
    return static_cast<float>(v) * kMaskAdjustStepDb;
}

// Per-band masking adjustments and the input mixing matrix.
void set_masking_adjust_and_matrix(const EncoderParams& p, EncoderConfig& c) {
    c.mask_adjust_bass_db = packed_adjust_db(p.psy_tuning_flags, kBassShift);
    c.mask_adjust_alto_db = packed_adjust_db(p.psy_tuning_flags, kAltoShift);
    c.mask_adjust_treble_db = packed_adjust_db(p.psy_tuning_flags, kTrebleShift);
    // The sfb21 field is added on top of the treble adjustment rather than standing alone.
    c.mask_adjust_sfb21_db = packed_adjust_db(p.psy_tuning_flags, kSfb21Shift) + c.mask_adjust_treble_db;

    // Diagonal gains are the overall scale times each channel's scale.
    c.channel_matrix[0][0] = p.scale * p.scale_left;
    c.channel_matrix[0][1] = 0.0f;
    c.channel_matrix[1][0] = 0.0f;
    c.channel_matrix[1][1] = p.scale * p.scale_right;
    if (c.source_channels == 2 && c.coded_channels == 1) {
        // Downmix: the one coded channel is the mean of both weighted inputs.
        c.channel_matrix[0][0] = 0.5f * (c.channel_matrix[0][0] + c.channel_matrix[1][0]);
        // With the off-diagonals zero, this is half of each input's gain, e.g. 0.5 and 0.5 when
        // all scales are 1; the second row is cleared.
        c.channel_matrix[0][1] = 0.5f * (c.channel_matrix[0][1] + c.channel_matrix[1][1]);
        c.channel_matrix[1][0] = 0.0f;
        c.channel_matrix[1][1] = 0.0f;
    }
}

// CBR frames of a fractional byte length alternate padding.
void set_padding(EncoderState& s) {
    const EncoderConfig& c = s.config;
    // Remainder of the frame-size division, in long long; e.g. version 1, 128 kbit/s, 44100 Hz:
    // 18432000 % 44100 = 42300. VBR and ABR keep 0.
    const int rest = c.vbr == kRateCbr
                         ? static_cast<int>(static_cast<long long>(c.version + 1) * kBytesPerKbpsNumerator *
                                            c.cbr_bitrate % c.output_rate)
                         : 0;
    s.padding_step = rest;
    s.padding_accumulator = rest;
}

// Frame-size limit and the measurement switches.
void set_frame_limits_and_measurement(const EncoderParams& p, EncoderConfig& c) {
    c.max_frame_bits = max_frame_bits_for_constraint(c, p.buffer_constraint);
    c.replaygain_analysis = p.replaygain_analysis;
    c.measure_output = p.measure_output;
    // Peak measurement follows output measurement.
    c.measure_peak = p.measure_output ? 1 : 0;
}

}  // namespace

void start_output_stream(const EncoderParams& p, EncoderState& s) {
    // Each stream, first or restarted, counts frames and fills the histograms from zero and clears
    // the peak.
    s.frame_number = 0;
    // With auto_tags the encoder writes the ID3 tags itself: ID3v2 leads the
    // stream, before the Xing/Info placeholder; ID3v1 follows the flush.
    s.config.write_id3_auto = p.auto_tags != 0 ? 1 : 0;
    if (s.config.write_id3_auto) put_id3v2_into_stream(p, s);
    std::memset(s.bitrate_stereo_counts, 0, sizeof s.bitrate_stereo_counts);
    std::memset(s.bitrate_block_counts, 0, sizeof s.bitrate_block_counts);
    s.peak_sample = 0.0f;
    // A failed seek-table allocation only shortens the tag; the stream goes on.
    if (s.config.write_vbr_tag) (void)vbr_tag_init(s);
}

int resolve_parameters(EncoderParams& p, EncoderState& s) {
    EncoderConfig& c = s.config;
    // Steps run in dependency order, each reading what earlier ones resolved; a -1 from any of
    // them stops the rest.
    if (!check_rates_and_channels(p, s)) return -1;
    copy_callbacks_and_choose_vectors(p, s);
    resolve_header_and_channels(p, c);
    resolve_rate_and_lowpass(p, c);
    if (!copy_rates(p, s)) return -1;
    // An unset mode becomes joint stereo only after the channel-layout step, which already counted
    // it as two coded channels.
    if (p.mode == kModeNotSet) p.mode = kModeJointStereo;
    c.mode = p.mode;
    // The filter edges read the rates and lowpass resolved just above.
    set_filter_edges(s, p.lowpass_width, p.highpass_width);
    resolve_version_and_bitrate_index(p, s);
    if (bitstream_init(s) != 0) return -1;
    set_band_tables(s);
    apply_mode_preset(p, s);
    if (!resolve_bitrate_limits(p, s)) return -1;
    copy_rate_control(p, c);
    if (!check_free_format(s)) return -1;
    apply_quality_switches(p, s);
    resolve_psy_tunings(p, s);
    set_masking_adjust_and_matrix(p, c);
    set_padding(s);
    start_output_stream(p, s);
    quantizer_init(s);
    if (psy_init(p, s) != 0) return -1;
    set_frame_limits_and_measurement(p, c);
    // Every output rate is one the analyzer knows, so its set-up cannot fail here.
    if (c.replaygain_analysis) (void)replaygain_init(s.replaygain, c.output_rate, s.vectors.id);
    // The output decoder is started only for output measurement outside decode mode; if it fails,
    // encoder_init_params releases it.
    if (c.measure_output && !p.decode_mode && !start_output_decoder(s)) return -1;
    // Set last, so initialised is 1 only after every step has succeeded.
    s.initialised = 1;
    return 0;
}

}  // namespace vorn
