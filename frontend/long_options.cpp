// The long options of the command line, in groups by what they set.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "frontend/console.h"
#include "frontend/id3_calls.h"
#include "frontend/option_parser.h"
#include "frontend/usage.h"

namespace vorn {
namespace {

// Values passed to encoder_set_vbr_mode. Note that --vbr-mtrh passes kVbrModeDefault.
constexpr int kVbrModeCbr = 0;
constexpr int kVbrModeNew = 1;
constexpr int kVbrModeOld = 2;
constexpr int kVbrModeAbr = 3;
constexpr int kVbrModeDefault = 4;
constexpr int kPresetR3mix = 1000;
// --abr keeps its mean between 8 and 320 kbps, and a value above 7999 is read as bits per second.
constexpr int kAbrMinKbps = 8;
constexpr int kAbrMaxKbps = 320;
constexpr int kAbrBitsPerSecondFrom = 7999;
// --gain is clamped to -20..+12 dB before it becomes a scale factor.
constexpr double kGainMinDb = -20.0;
constexpr double kGainMaxDb = 12.0;
// Thresholds handed to read_frequency: 50 for --lowpass, and 16 for --highpass and both widths.
constexpr double kLowpassKhzBelow = 50.0;
constexpr double kFilterKhzBelow = 16.0;
constexpr int kFilterMinHz = 1;  // 0.001 kHz, rounded
constexpr int kFilterMaxHz = 50000;
// --vector names are cut to this many characters.
constexpr size_t kMaxVectorNameLength = 30;
// The values --quiet, --silent, --brief and --verbose store in options_.silent.
constexpr int kSilentQuiet = 10;
constexpr int kSilentSilent = 9;
constexpr int kSilentBrief = -5;
constexpr int kSilentVerbose = -10;
// Results of encoder_set_vector_set that get their own messages. Any other nonzero result is
// reported as an unknown name.
constexpr int kVectorNotInBuild = -3;
constexpr int kVectorNotOnCpu = -4;

// Case-insensitive, so option names match in any letter case.
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool any_of_names(const std::string& name, std::initializer_list<const char*> list) {
    for (const char* candidate : list) {
        if (same(name, candidate)) return true;
    }
    return false;
}

// Resample frequencies by their integer kHz part.
int resample_rate_for(double khz) {
    // Only the integer part selects a rate: 44.1 and 44.9 both give 44100, and 22.05 gives 22050.
    // Any other value gives 0.
    switch (int(khz)) {
        case 8: return 8000;
        case 11: return 11025;
        case 12: return 12000;
        case 16: return 16000;
        case 22: return 22050;
        case 24: return 24000;
        case 32: return 32000;
        case 44: return 44100;
        case 48: return 48000;
        default: return 0;
    }
}

}  // namespace

// Past the last argument this returns an empty string, so an option at the end of the command line
// sees "".
const char* OptionParser::next_value() const { return index_ < args_.size() ? args_[index_].c_str() : ""; }

// Groups are asked in this order, each returning kNotThisGroup for names it does not know, and the
// first other result ends the search. --preset and --alt-preset are tried after every group. A
// name nobody takes fails with a message.
int OptionParser::take_long_option(const std::string& name) {
    int (OptionParser::*groups[])(const std::string&) = {
        &OptionParser::long_encoding, &OptionParser::long_replaygain_and_filters, &OptionParser::long_files,
        &OptionParser::long_id3,      &OptionParser::long_console,               &OptionParser::long_developer,
        &OptionParser::long_vector,   &OptionParser::long_batch,
    };
    for (auto group : groups) {
        int result = (this->*group)(name);
        if (result != kNotThisGroup) return result;
    }
    if (same(name, "preset") || same(name, "alt-preset")) return long_preset();
    error_printf("%s: unrecognized option --%s\n", program_, name.c_str());
    return kParseFailed;
}

int OptionParser::long_encoding(const std::string& name) {
    const std::string option = "--" + name;
    const char* value = next_value();
    double real = 0.0;
    int n = 0;
    if (same(name, "resample")) {
        if (read_real(value, option.c_str(), real)) {
            use_value();
            // A value of 1000 or more is taken as Hz, so 44100 becomes 44.1 and then 44100. An
            // unlisted frequency prints a message, 0 is passed to the encoder, and parsing
            // continues.
            if (real >= 1000.0) real /= 1000.0;
            int hz = resample_rate_for(real);
            if (hz == 0) error_printf("Illegal resample frequency: %.3f kHz\n", real);
            encoder_set_output_rate(handle_, hz);
        }
    } else if (same(name, "vbr-old")) {
        encoder_set_vbr_mode(handle_, kVbrModeOld);
    } else if (same(name, "vbr-new")) {
        encoder_set_vbr_mode(handle_, kVbrModeNew);
    } else if (same(name, "vbr-mtrh")) {
        encoder_set_vbr_mode(handle_, kVbrModeDefault);
    } else if (same(name, "cbr")) {
        encoder_set_vbr_mode(handle_, kVbrModeCbr);
    } else if (same(name, "abr")) {
        if (read_int(value, option.c_str(), n)) {
            use_value();
            // Rounded to kbps: 128000 becomes (128000 + 500) / 1000 = 128, and 8000 becomes 8. A
            // value of 7999 is left as is and clamped to 320.
            if (n > kAbrBitsPerSecondFrom) n = (n + 500) / 1000;
            encoder_set_vbr_mode(handle_, kVbrModeAbr);
            encoder_set_abr_mean_kbps(handle_, std::clamp(n, kAbrMinKbps, kAbrMaxKbps));
        }
    } else if (same(name, "r3mix")) {
        encoder_set_preset(handle_, kPresetR3mix);
    } else if (same(name, "nores")) {
        encoder_set_no_reservoir(handle_, 1);
    } else if (same(name, "strictly-enforce-ISO")) {
        encoder_set_buffer_constraint(handle_, 1);
    } else if (same(name, "buffer-constraint")) {
        // The value is consumed before it is checked, and the three names are compared
        // case-sensitively.
        use_value();
        int constraint = -1;
        if (std::strcmp(value, "default") == 0) constraint = 0;
        if (std::strcmp(value, "strict") == 0) constraint = 1;
        if (std::strcmp(value, "maximum") == 0) constraint = 2;
        if (constraint < 0) {
            error_printf("unknown buffer constraint '%s'\n", value);
            return kParseFailed;
        }
        encoder_set_buffer_constraint(handle_, constraint);
    } else if (any_of_names(name, {"scale", "scale-l", "scale-r"})) {
        if (read_real(value, option.c_str(), real)) {
            use_value();
            // The option name picks the setter. A nonzero result goes to report_unusable, and
            // parsing continues.
            int refused = same(name, "scale")     ? encoder_set_scale(handle_, float(real))
                          : same(name, "scale-l") ? encoder_set_scale_left(handle_, float(real))
                                                  : encoder_set_scale_right(handle_, float(real));
            if (refused != 0) report_unusable(value, option.c_str());
        }
    } else if (same(name, "gain")) {
        if (read_real(value, option.c_str(), real)) {
            use_value();
            real = std::clamp(real, kGainMinDb, kGainMaxDb);
            // Decibels become an amplitude factor, 10^(dB/20): +6 dB gives about 1.995, -20 dB
            // gives 0.1 and +12 dB about 3.98. This uses the same setter as --scale.
            encoder_set_scale(handle_, float(std::pow(10.0, real * 0.05)));
        }
    } else if (same(name, "freeformat")) {
        encoder_set_free_format(handle_, 1);
    } else if (same(name, "comp")) {
        if (read_real(value, option.c_str(), real)) {
            use_value();
            // Ratios below 1 fail the parse.
            if (real < 1.0) {
                error_printf("Must specify compression ratio >= 1.0\n");
                return kParseFailed;
            }
            encoder_set_compression_ratio(handle_, float(real));
        }
    } else if (same(name, "athaa-sensitivity")) {
        if (read_real(value, option.c_str(), real)) {
            use_value();
            encoder_set_athaa_sensitivity(handle_, float(real));
        }
    } else {
        return kNotThisGroup;
    }
    return kParseContinue;
}

int OptionParser::long_replaygain_and_filters(const std::string& name) {
    const std::string option = "--" + name;
    const char* value = next_value();
    int hz = 0;
    if (same(name, "replaygain-fast")) {
        encoder_set_replaygain_analysis(handle_, 1);
    } else if (same(name, "replaygain-accurate")) {
        // --replaygain-accurate turns on output measuring too, as --clipdetect does.
        encoder_set_measure_output(handle_, 1);
        encoder_set_replaygain_analysis(handle_, 1);
    } else if (same(name, "noreplaygain")) {
        encoder_set_replaygain_analysis(handle_, 0);
        // Besides turning the analysis off, the refusal is remembered in replaygain_refused_.
        replaygain_refused_ = true;
    } else if (same(name, "clipdetect")) {
        options_.clip_report = 1;
        encoder_set_measure_output(handle_, 1);
    } else if (same(name, "replaygain-id3v2")) {
        options_.replaygain_id3v2 = 1;
    } else if (same(name, "lowpass") || same(name, "highpass")) {
        const bool low = same(name, "lowpass");
        if (read_frequency(value, option.c_str(), low ? kLowpassKhzBelow : kFilterKhzBelow, hz)) {
            use_value();
            // A negative value skips the range check and passes -1 to the setter. Otherwise the
            // converted frequency must lie in 1..50000 Hz.
            if (std::strtod(value, nullptr) < 0.0) {
                hz = -1;
            } else if (hz < kFilterMinHz || hz > kFilterMaxHz) {
                error_printf(low ? "Must specify lowpass with --lowpass freq, freq >= 0.001 kHz\n"
                                 : "Must specify highpass with --highpass freq, freq >= 0.001 kHz\n");
                return kParseFailed;
            }
            if (low) {
                encoder_set_lowpass_freq(handle_, hz);
            } else {
                encoder_set_highpass_freq(handle_, hz);
            }
        }
    } else if (same(name, "lowpass-width") || same(name, "highpass-width")) {
        const bool low = same(name, "lowpass-width");
        if (read_frequency(value, option.c_str(), kFilterKhzBelow, hz)) {
            use_value();
            if (hz < kFilterMinHz || hz > kFilterMaxHz) {
                error_printf(low ? "Must specify lowpass width with --lowpass-width freq, freq >= 0.001 kHz\n"
                                 : "Must specify highpass width with --highpass-width freq, freq >= 0.001 kHz\n");
                return kParseFailed;
            }
            if (low) {
                encoder_set_lowpass_width(handle_, hz);
            } else {
                encoder_set_highpass_width(handle_, hz);
            }
        }
    } else {
        return kNotThisGroup;
    }
    return kParseContinue;
}

int OptionParser::long_files(const std::string& name) {
    const std::string option = "--" + name;
    const char* value = next_value();
    int n = 0;
    if (same(name, "signed") || same(name, "unsigned")) {
        // --signed stores 1 and --unsigned 0, just as --big-endian stores 1 and --little-endian 0
        // below.
        options_.signedness = same(name, "signed") ? 1 : 0;
    } else if (same(name, "bitwidth")) {
        if (read_int(value, option.c_str(), n)) {
            use_value();
            options_.bit_width = n;
        }
    } else if (same(name, "little-endian") || same(name, "big-endian")) {
        options_.big_endian = same(name, "big-endian") ? 1 : 0;
    } else if (same(name, "swap-channel")) {
        options_.swap_channels = 1;
    } else if (same(name, "ignorelength")) {
        options_.ignore_length = 1;
    } else if (same(name, "mp1input")) {
        options_.input_format = kInputMpegLayer1;
    } else if (same(name, "mp2input")) {
        options_.input_format = kInputMpegLayer2;
    } else if (same(name, "mp3input")) {
        options_.input_format = kInputMpegLayer3;
    } else if (same(name, "decode")) {
        encoder_set_decode_mode(handle_, 1);
    } else if (same(name, "decode-mp3delay")) {
        if (read_int(value, option.c_str(), n)) {
            use_value();
            options_.mp3_delay = n;
            // mp3_delay_set tells an explicit delay of 0 apart from no option at all.
            options_.mp3_delay_set = 1;
        }
    } else if (same(name, "flush")) {
        options_.flush_output = 1;
    } else if (same(name, "preserve-modtime")) {
        options_.preserve_modtime = 1;
    } else if (same(name, "nogap")) {
        nogap_mode_ = true;
    } else if (same(name, "nogaptags")) {
        keep_xing_with_nogap_ = true;
    } else if (same(name, "nogapout") || same(name, "out-dir")) {
        // Both names set names_.out_dir. The value is consumed even when it is refused.
        use_value();
        const size_t length = std::strlen(value);
        // The name must be shorter than kMaxNameLength, so a value of exactly that length fails.
        if (length >= size_t(kMaxNameLength)) {
            error_printf("%s: %s argument length (%d) exceeds limit (%d)\n", program_, option.c_str(), int(length),
                         kMaxNameLength);
            return kParseFailed;
        }
        names_.out_dir = value;
    } else {
        return kNotThisGroup;
    }
    return kParseContinue;
}

int OptionParser::long_console(const std::string& name) {
    const std::string option = "--" + name;
    const char* value = next_value();
    int n = 0;
    double real = 0.0;
    if (same(name, "nohist")) {
        options_.show_histogram = 0;
    } else if (same(name, "quiet")) {
        // --quiet and --silent also set the batch verbosity, whereas --brief and --verbose change
        // only options_.silent.
        options_.silent = kSilentQuiet;
        names_.batch.verbosity = BatchVerbosity::kQuiet;
    } else if (same(name, "silent")) {
        options_.silent = kSilentSilent;
        names_.batch.verbosity = BatchVerbosity::kSilent;
    } else if (same(name, "brief")) {
        options_.silent = kSilentBrief;
    } else if (same(name, "verbose")) {
        options_.silent = kSilentVerbose;
    } else if (same(name, "priority")) {
        if (read_int(value, option.c_str(), n)) {
            use_value();
            set_priority(n);
        }
    } else if (same(name, "disptime")) {
        if (read_real(value, option.c_str(), real)) {
            use_value();
            options_.display_interval = float(real);
        }
    } else if (same(name, "version") || same(name, "license")) {
        fputs(version_and_licence_text().c_str(), stdout);
        return kParseTextPrinted;
    } else if (same(name, "help") || same(name, "usage")) {
        // The next argument picks the text by its first three letters in any case, as in --help
        // id3 or --help dev, and it is not consumed. Without a match, or at the end of the command
        // line, the general help is printed.
        if (strncasecmp(value, "id3", 3) == 0) {
            fputs(id3_help_text().c_str(), stdout);
        } else if (strncasecmp(value, "dev", 3) == 0) {
            fputs(dev_help_text().c_str(), stdout);
        } else {
            fputs(general_help_text(handle_, program_).c_str(), stdout);
        }
        return kParseTextPrinted;
    } else if (same(name, "longhelp") || same(name, "?")) {
        print_long_help(handle_, stdout, program_, same(name, "?"));
        return kParseTextPrinted;
    } else {
        return kNotThisGroup;
    }
    return kParseContinue;
}

int OptionParser::long_developer(const std::string& name) {
    // Developer switches are accepted with a warning and change nothing. The names in kWithValue
    // also consume the next argument, which is an empty string at the end of the command line.
    static constexpr const char* kSwitches[] = {"noshort", "short",      "allshort", "notemp",  "no-preset-tune",
                                                "sfscale", "noath",      "athonly",  "athshort", "nspsytune",
                                                "nssafejoint"};
    static constexpr const char* kWithValue[] = {
        "interch",    "temporal-masking", "nsmsfix",      "ns-bass",  "ns-alto",   "ns-treble",
        "ns-sfb21",   "tune",             "shortthreshold", "maskingadjust", "maskingadjustshort",
        "athcurve",   "substep",          "sbgain",       "athlower", "athtype",   "athaa-type",
        "debug-file"};
    for (const char* candidate : kSwitches) {
        if (same(name, candidate)) {
            error_printf("WARNING: ignoring developer-only switch --%s\n", name.c_str());
            return kParseContinue;
        }
    }
    for (const char* candidate : kWithValue) {
        if (same(name, candidate)) {
            const char* value = next_value();
            use_value();
            error_printf("WARNING: ignoring developer-only switch --%s %s\n", name.c_str(), value);
            return kParseContinue;
        }
    }
    return kNotThisGroup;
}

int OptionParser::long_vector(const std::string& name) {
    if (same(name, "vector")) {
        const char* value = next_value();
        use_value();
        // For example, "SSE2" becomes "sse2". The cut to kMaxVectorNameLength happens before
        // lowercasing.
        std::string lowered(value, std::min(std::strlen(value), kMaxVectorNameLength));
        for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
        const int result = encoder_set_vector_set(handle_, lowered.c_str());
        if (result == 0) {
            // vector_given_ makes any later --noasm leave this choice alone.
            vector_given_ = true;
            return kParseContinue;
        }
        if (result == kVectorNotInBuild) {
            error_printf("Error: this build has no '%s' vector routines.\n", lowered.c_str());
        } else if (result == kVectorNotOnCpu) {
            error_printf("Error: this processor cannot run the '%s' vector routines.\n", lowered.c_str());
        } else {
            error_printf("Error: '%s' is not a set of vector routines.\n", lowered.c_str());
        }
        // Whatever the cause, the failure ends with the list of vector sets this build offers.
        error_printf("       this build offers: %s\n", vector_set_list().c_str());
        return kParseFailed;
    }
    if (same(name, "threads")) {
        int count = 0;
        // A value read_int rejects is left in place, and the option succeeds without setting
        // threads. A count the encoder refuses fails the parse.
        if (read_int(next_value(), "--threads", count)) {
            use_value();
            if (encoder_set_threads(handle_, count) != 0) {
                error_printf("Error: --threads takes a number of threads, 1 or more (0: as many as help)\n");
                return kParseFailed;
            }
        }
        return kParseContinue;
    }
    if (same(name, "noasm")) {
        const char* value = next_value();
        use_value();
        // Values are compared exactly and case-sensitively. "sse" selects none unless --vector
        // came first. "avx2" selects sse2 only if neither --vector nor "--noasm sse" came first,
        // so "--noasm avx2" after "--noasm sse" does not replace none.
        if (std::strcmp(value, "sse") == 0) {
            error_printf("WARNING: --noasm sse is deprecated, use --vector none instead\n");
            if (!vector_given_) {
                encoder_set_vector_set(handle_, "none");
                noasm_none_given_ = true;
            }
        } else if (std::strcmp(value, "avx2") == 0) {
            error_printf("WARNING: --noasm avx2 is deprecated, use --vector sse2 instead\n");
            if (!vector_given_ && !noasm_none_given_) encoder_set_vector_set(handle_, "sse2");
        } else {
            // Any other value is consumed, warned about and ignored.
            error_printf("WARNING: --noasm %s is deprecated and selects nothing; see --vector\n", value);
        }
        return kParseContinue;
    }
    return kNotThisGroup;
}

}  // namespace vorn
