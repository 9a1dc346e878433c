/*
 * Writes the encoder's configuration report as text through report_message, using the resolved
 * config, the caller's parameter record and a few live state fields. report_summary is the short
 * block shown before encoding: version line, vector routines, stereo-to-mono conversion,
 * resampling, filter edges and free-format warnings. report_details prints the misc, stream format
 * and psychoacoustic sections in that fixed order. The two C entry points first check the handle
 * with initialised_state and do nothing when it yields null. The small text helpers map config
 * codes to labels and fall back to a default label for codes they do not list.
 */
#include "config/config_report.h"

#include <cmath>

#include "config/encoder_state.h"
#include "config/messages.h"
#include "config/vector_routines.h"
#include "encoder/encoder.h"
#include "input/resampler.h"

namespace vorn {

namespace {

// 256 characters plus the terminating null, which is the size passed to cpu_feature_text.
constexpr size_t kCpuFeatureTextSize = 257;  // at most 256 characters
constexpr size_t kVectorNameSize = 32;
// An output rate below 16000 Hz is reported as MPEG-2.5. side_info.cpp uses the same limit to set
// the header bit.
constexpr int kMpeg25Below = 16000;
// Free-format bitrates above this many kbps get a second warning in report_summary.
constexpr int kFreeFormatTopKbps = 320;
constexpr double kHzPerKhz = 1000.0;

// Long-block bands whose masking gain stands for the bass, alto, treble and
// sfb21 adjustments.
constexpr int kBassBand = 0;
// Indices into quantizer.long_band_gain, so that array needs at least 22 entries.
constexpr int kAltoBand = 7;
constexpr int kTrebleBand = 14;
constexpr int kSfb21Band = 21;

// Only 1 and 2 have names. Every other value, 0 included, prints as "normal".
const char* huffman_search_text(int search) {
    switch (search) {
        case 1: return "best (outside loop)";
        case 2: return "best (inside loop, slow)";
        default: return "normal";
    }
}

// For versions other than 1 the output rate decides the label: 22050 Hz gives "2" and 11025 Hz
// gives "2.5".
const char* mpeg_version_text(const EncoderConfig& c) {
    if (c.version == 1) return "1";
    return c.output_rate < kMpeg25Below ? "2.5" : "2";
}

const char* channel_mode_text(int mode) {
    switch (mode) {
        case kModeStereo: return "stereo";
        case kModeJointStereo: return "joint stereo";
        case kModeDualChannel: return "dual channel";
        case kModeMono: return "mono";
        case kModeNotSet: return "not set (error)";
        default: return "unknown (error)";
    }
}

// Null for a rate-control mode this report does not know.
const char* rate_control_text(int vbr) {
    // report_stream_format prints a fallback line when this returns null.
    switch (vbr) {
        case kRateCbr: return "constant bitrate - CBR";
        case kRateVbrNew: return "variable bitrate - VBR mt";
        case kRateVbrOld: return "variable bitrate - VBR rh";
        case kRateAbr: return "variable bitrate - ABR";
        case kRateVbrDefault: return "variable bitrate - VBR mtrh";
        default: return nullptr;
    }
}

// The "(default)" note for kRateVbrDefault wins over the free-format note. Every other mode gets
// the free-format note or nothing.
const char* rate_control_note(const EncoderConfig& c) {
    if (c.vbr == kRateVbrDefault) return "(default)";
    return c.free_format ? "(free format)" : "";
}

const char* short_blocks_text(int policy) {
    switch (policy) {
        case kShortBlocksAllowed: return "allowed";
        case kShortBlocksCoupled: return "channel coupled";
        case kShortBlocksDispensed: return "dispensed";
        case kShortBlocksForced: return "forced";
        default: return "?";
    }
}

// The flags are tested in order and the first one set wins, so no_ath hides ath_only and
// ath_short.
const char* ath_use_text(const EncoderConfig& c) {
    if (c.no_ath) return "not used";
    if (c.ath_only) return "the only masking";
    if (c.ath_short) return "the only masking for short blocks";
    return "using";
}

// Converts a power ratio to decibels: a gain of 2 gives about 3.01 dB, and a gain of 1 gives 0 dB.
double gain_db(float gain) { return 10.0 * std::log10(static_cast<double>(gain)); }

// Half the normalised edge times the output rate: the edge in Hz.
double edge_hz(float edge, int output_rate) { return 0.5 * static_cast<double>(edge) * output_rate; }

// The CPU feature line appears only when a vector set was requested and the feature text is
// non-empty. The chosen routine name is printed upper-cased in every case.
void report_vectors(const EncoderParams& p, const EncoderState& s) {
    if (p.vector_set != kVectorSetNone) {
        char features[kCpuFeatureTextSize];
        cpu_feature_text(features, sizeof features);
        if (features[0] != '\0') report_message(s, "CPU features: %s\n", features);
    }
    char name[kVectorNameSize];
    vector_set_name_upper(vector_set_name(s.vectors.id), name, sizeof name);
    report_message(s, "vector routines: %s\n", name);
}

void report_filters(const EncoderState& s) {
    const EncoderConfig& c = s.config;
    // The highpass is shown only when its end edge is positive. The lowpass is shown when either
    // of its edges is positive, and otherwise its disabled line is printed.
    if (c.highpass_end > 0.0f) {
        report_message(s, "Using polyphase highpass filter, transition band: %5.0f Hz - %5.0f Hz\n",
                       edge_hz(c.highpass_start, c.output_rate), edge_hz(c.highpass_end, c.output_rate));
    }
    if (c.lowpass_start > 0.0f || c.lowpass_end > 0.0f) {
        report_message(s, "Using polyphase lowpass filter, transition band: %5.0f Hz - %5.0f Hz\n",
                       edge_hz(c.lowpass_start, c.output_rate), edge_hz(c.lowpass_end, c.output_rate));
    } else {
        report_message(s, "polyphase lowpass filter disabled\n");
    }
}

void report_misc(const EncoderParams& p, const EncoderState& s) {
    report_message(s, "\nmisc:\n\n");
    report_message(s, "\tscaling: %g\n", static_cast<double>(p.scale));
    report_message(s, "\tch0 (left) scaling: %g\n", static_cast<double>(p.scale_left));
    report_message(s, "\tch1 (right) scaling: %g\n", static_cast<double>(p.scale_right));
    report_message(s, "\thuffman search: %s\n", huffman_search_text(s.config.huffman_search));
    report_message(s, "\texperimental Y=%d\n", p.experimental_y);
    report_message(s, "\t...\n");
}

void report_stream_format(const EncoderState& s) {
    const EncoderConfig& c = s.config;
    report_message(s, "\nstream format:\n\n");
    report_message(s, "\tMPEG-%s Layer 3\n", mpeg_version_text(c));
    report_message(s, "\t%d channel - %s\n", c.coded_channels, channel_mode_text(c.mode));
    // This reports padding as "off" for CBR and "all" for every other rate-control mode.
    report_message(s, "\tpadding: %s\n", c.vbr == kRateCbr ? "off" : "all");
    if (const char* rate_control = rate_control_text(c.vbr)) {
        report_message(s, "\t%s %s\n", rate_control, rate_control_note(c));
    } else {
        report_message(s, "\t ?? oops, some new one ?? \n");
    }
    if (c.write_vbr_tag) report_message(s, "\tusing VORN Tag\n");
    report_message(s, "\t...\n");
}

void report_psychoacoustic(const EncoderState& s) {
    const EncoderConfig& c = s.config;
    // The per-band masking gains come from the quantizer's live state, not from the dB settings in
    // config.
    const float* band_gain = s.quantizer.long_band_gain;
    report_message(s, "\npsychoacoustic:\n\n");
    report_message(s, "\tusing short blocks: %s\n", short_blocks_text(c.short_blocks));
    report_message(s, "\tsubblock gain: %d\n", c.subblock_gain);
    report_message(s, "\tadjust masking: %g dB\n", static_cast<double>(s.masking_adjust));
    report_message(s, "\tadjust masking short: %g dB\n", static_cast<double>(s.masking_adjust_short));
    report_message(s, "\tquantization comparison: %d\n", c.noise_measure_long);
    report_message(s, "\t ^ comparison short blocks: %d\n", c.noise_measure_short);
    report_message(s, "\tnoise shaping: %d\n", c.noise_shaping);
    report_message(s, "\t ^ amplification: %d\n", c.shaping_amplification);
    report_message(s, "\t ^ stopping: %d\n", c.shaping_stop);
    report_message(s, "\tATH: %s\n", ath_use_text(c));
    report_message(s, "\t ^ type: %d\n", c.ath_type);
    // The shape value is printed whatever the ATH type, always followed by the type-4 remark.
    report_message(s, "\t ^ shape: %g%s\n", static_cast<double>(c.ath_curve), " (only for type 4)");
    report_message(s, "\t ^ level adjustement: %g dB\n", static_cast<double>(c.ath_shift_db));
    report_message(s, "\t ^ adjust type: %d\n", s.ath.adjust_mode);
    report_message(s, "\t ^ adjust sensitivity power: %f\n", static_cast<double>(s.ath.athaa_gain));
    report_message(s, "\texperimental psy tunings by QUELLAN\n");
    // Each gain is converted back to dB for the four representative long-block bands.
    report_message(s, "\t   adjust masking bass=%g dB, alto=%g dB, treble=%g dB, sfb21=%g dB\n",
                   gain_db(band_gain[kBassBand]), gain_db(band_gain[kAltoBand]), gain_db(band_gain[kTrebleBand]),
                   gain_db(band_gain[kSfb21Band]));
    report_message(s, "\tusing temporal masking effect: %s\n", c.temporal_masking ? "yes" : "no");
    report_message(s, "\tinterchannel masking ratio: %g\n", static_cast<double>(c.interchannel_ratio));
    report_message(s, "\t...\n");
    report_message(s, "\n");
}

}  // namespace

// Sections appear in this order: version line, vector routines, conversion note, resampling,
// filters, free-format warnings.
void report_summary(const EncoderParams& p, const EncoderState& s) {
    const EncoderConfig& c = s.config;
    report_message(s, "VORN %s %s (%s)\n", encoder_version_text(), encoder_build_width_text(), encoder_home_text());
    report_vectors(p, s);
    // A mono encode of a two-channel source is announced as an automatic conversion.
    if (c.source_channels == 2 && c.coded_channels == 1) {
        report_message(s, "Autoconverting from stereo to mono. Setting encoding to mono mode.\n");
    }
    if (is_resampling(c)) {
        // Rates are shown in kHz, so 48000 prints as 48.
        report_message(s, "Resampling:  input %g kHz  output %g kHz\n", c.input_rate / kHzPerKhz,
                       c.output_rate / kHzPerKhz);
    }
    report_filters(s);
    if (c.free_format) {
        report_message(s, "Warning: many decoders cannot handle free format bitstreams\n");
        // This is checked only inside free format, so a CBR bitrate above 320 kbps outside free
        // format gives no warning here.
        if (c.cbr_bitrate > kFreeFormatTopKbps) {
            report_message(s,
                           "Warning: many decoders cannot handle free format bitrates >320 kbps (see documentation)\n");
        }
    }
}

void report_details(const EncoderParams& p, const EncoderState& s) {
    report_misc(p, s);
    report_stream_format(s);
    report_psychoacoustic(s);
}

}  // namespace vorn

extern "C" {

// Silently does nothing when the handle is invalid, the state is missing or the encoder is not
// initialised.
void encoder_report_summary(const EncoderParams* handle) {
    if (const vorn::EncoderState* state = vorn::initialised_state(handle)) vorn::report_summary(*handle, *state);
}

void encoder_report_details(const EncoderParams* handle) {
    if (const vorn::EncoderState* state = vorn::initialised_state(handle)) vorn::report_details(*handle, *state);
}

}  // extern "C"
