// The token loop of the option parser: file names, short option clusters,
// numbers, VORNOPT merging and the completion of the set-up.
#include "frontend/options.h"

#include <strings.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/console.h"
#include "frontend/id3_calls.h"
#include "frontend/option_parser.h"
#include "frontend/output_name.h"
#include "frontend/usage.h"

namespace vorn {
namespace {

// Values handed to encoder_set_mode; complete_setup compares the encoder's mode with kModeMono to
// choose the number of input channels.
constexpr int kModeStereo = 0;
constexpr int kModeJoint = 1;
constexpr int kModeDual = 2;
constexpr int kModeMono = 3;
// -v and -V switch to kVbrModeDefault only while the mode is still kVbrModeCbr, so a VBR mode
// chosen earlier is kept.
constexpr int kVbrModeCbr = 0;
constexpr int kVbrModeDefault = 4;
constexpr int kQualityFast = 7;
constexpr int kQualityHigh = 2;
constexpr int kSilentShort = 5;
// Bounds for the -b bitrate that complete_setup enforces when free format is on.
constexpr int kFreeFormatMinKbps = 8;
constexpr int kFreeFormatMaxKbps = 640;

// The same six characters that isspace accepts in the "C" locale, tested directly on the char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Splits the VORNOPT text at whitespace. A double quote at the start of a token runs it to the
// next quote, or to the end when none follows, so `-V 2 "my song.wav"` gives -V, 2 and my
// song.wav. A quote inside a word does not group: `a"b c"` gives a"b and c". There is no escaping,
// and "" yields an empty token.
std::vector<std::string> split_option_text(const std::string& text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size()) break;
        size_t end;
        if (text[i] == '"') {
            ++i;
            end = text.find('"', i);
            if (end == std::string::npos) end = text.size();
            tokens.push_back(text.substr(i, end - i));
            // Steps past the closing quote; for an unterminated quote, i is already at the end and
            // the loop stops.
            i = end < text.size() ? end + 1 : end;
        } else {
            end = i;
            while (end < text.size() && !is_space(text[end])) ++end;
            tokens.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return tokens;
}

// Takes the extension from the last dot, and only when that dot comes after the last slash:
// "dir.v2/track" has no extension and gives kInputUnknown. The comparison ignores case, so
// "Song.MP3" gives kInputMpegAnyLayer, while "a.mp3.bak" looks only at ".bak".
int32_t input_format_from_name(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kInputUnknown;
    const char* ext = name.c_str() + dot;
    struct Entry {
        const char* ext;
        int32_t format;
    };
    static constexpr Entry kTable[] = {
        {".wav", kInputWave},        {".wave", kInputWave},        {".aif", kInputAiff},
        {".aiff", kInputAiff},       {".aifc", kInputAiff},        {".raw", kInputRaw},
        {".mp1", kInputMpegAnyLayer}, {".mp2", kInputMpegAnyLayer}, {".mp3", kInputMpegAnyLayer},
        {".mpg", kInputMpegAnyLayer}, {".ogg", kInputOggVorbis},
    };
    for (const Entry& entry : kTable) {
        if (strcasecmp(ext, entry.ext) == 0) return entry.format;
    }
    return kInputUnknown;
}

// Maps the level onto a niceness for the calling process: below 2 gives 19, 3 or 4 gives -10, and
// 2 or anything above 4 gives 0. When setpriority fails, for example because lowering niceness
// needs privileges, only a warning is printed and the program carries on.
void set_priority(int level) {
    // Niceness stands in for the priority classes: idle, normal, high.
    constexpr int kNiceLow = 19;
    constexpr int kNiceNormal = 0;
    constexpr int kNiceHigh = -10;
    int nice_value = kNiceNormal;
    const char* text = "Normal";
    if (level < 2) {
        nice_value = kNiceLow;
        text = "Low";
    } else if (level == 3 || level == 4) {
        nice_value = kNiceHigh;
        text = "High";
    }
    if (setpriority(PRIO_PROCESS, 0, nice_value) != 0) {
        error_printf("WARNING: could not set the process priority to %s\n", text);
        return;
    }
    console_printf("==> Priority set to %s.\n", text);
}

int parse_command_line(EncoderParams* handle, FrontendOptions& options, int argc, char** argv,
                       CommandLineNames& names) {
    // argv[0] is read below, so an empty vector is refused first.
    if (argc <= 0) {
        error_printf("the argument list is empty\n");
        return kParseFailed;
    }
    std::vector<std::string> args;
    args.emplace_back(argv[0]);
    // VORNOPT tokens go after the program name and before the real arguments. Options are applied
    // in order, so a command-line option that sets the same value as one from VORNOPT is applied
    // later and wins.
    if (const char* env = std::getenv("VORNOPT")) {
        for (std::string& token : split_option_text(env)) args.push_back(std::move(token));
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_options(handle, options, args, names);
}

int parse_options(EncoderParams* handle, FrontendOptions& options, const std::vector<std::string>& args,
                  CommandLineNames& names) {
    OptionParser parser(handle, options, args, names);
    return parser.run();
}

OptionParser::OptionParser(EncoderParams* handle, FrontendOptions& options, const std::vector<std::string>& args,
                           CommandLineNames& names)
    : handle_(handle), options_(options), args_(args), names_(names),
      program_(args.empty() ? "vorn" : args[0].c_str()) {}

// Each run starts from fresh options and names. Batch mode is detected before the loop because
// take_file_name and the "-" handling branch on it.
int OptionParser::run() {
    options_ = FrontendOptions{};
    names_ = CommandLineNames{};
    names_.batch.enabled = asks_for_batch(args_);
    id3_reset(handle_);
    // One file takes as many threads as help it (0); in batch mode the jobs
    // already keep every core busy, one thread each. --threads overrides.
    encoder_set_threads(handle_, names_.batch.enabled ? 1 : 0);
    // index_ is advanced before a token is handled, so at that point it names the following
    // argument; value-taking handlers consume it by advancing index_ again.
    for (index_ = 1; index_ < args_.size();) {
        const std::string& token = args_[index_++];
        int result = kParseContinue;
        // Only the first "--" ends the options; a later "--" reaches take_file_name as a file
        // name.
        if (token == "--" && !options_ended_) {
            options_ended_ = true;
        } else if (token == "-" && names_.batch.enabled) {
            names_.batch.inputs.push_back(token);
            input_given_ = true;
        } else if (token == "-") {
            if (names_.input.empty()) {
                names_.input = "-";
                input_given_ = true;
            } else if (names_.output.empty()) {
                names_.output = "-";
            }
        } else if (options_ended_ || token.empty() || token[0] != '-') {
            result = take_file_name(token);
        } else if (token[1] == '-') {
            result = take_long_option(token.substr(2));
        } else {
            result = take_short_cluster(token);
        }
        if (result != kParseContinue) return result;
    }
    // Unusable numbers are reported as they occur while parsing continues, so every bad value is
    // shown before the parse fails here.
    if (value_error_) return kParseFailed;
    if (!input_given_) {
        console_printf("%s", short_usage_text(program_).c_str());
        return kParseFailed;
    }
    return complete_setup();
}

// Names are routed in this order: every name goes to the batch list in batch mode, then to the
// nogap list (capped at kMaxNogapInputs) in nogap mode; otherwise the first becomes the input, the
// second the output, and a third fails.
int OptionParser::take_file_name(const std::string& name) {
    if (name.size() >= size_t(kMaxNameLength)) {
        error_printf("input/output file name too long (limit %d): %s\n", kMaxNameLength, name.c_str());
        return kParseFailed;
    }
    input_given_ = true;
    if (names_.batch.enabled) {
        names_.batch.inputs.push_back(name);
        return kParseContinue;
    }
    if (nogap_mode_) {
        if (names_.nogap_inputs.size() >= size_t(kMaxNogapInputs)) {
            error_printf(
                "Error: 'nogap option'.  Calling program does not allow nogap option, or\n"
                "you have exceeded maximum number of input files for the nogap option\n");
            return kParseFailed;
        }
        names_.nogap_inputs.push_back(name);
        return kParseContinue;
    }
    if (names_.input.empty()) {
        names_.input = name;
    } else if (names_.output.empty()) {
        names_.output = name;
    } else {
        error_printf("%s: excess arg %s\n", program_, name.c_str());
        return kParseFailed;
    }
    return kParseContinue;
}

void OptionParser::report_unusable(const char* text, const char* option) {
    error_printf("Error: '%s' is not a usable value for '%s'\n", text, option);
    value_error_ = true;
}

// The missing-value case returns false so that the caller consumes nothing and the next argument
// stays unused. strtol stops at the first non-digit, so "128k" reads as 128. Out of range means
// beyond ±1000000. An unusable value returns true with value 0: the caller consumes it and applies
// 0, and run() later fails through value_error_.
bool OptionParser::read_int(const char* text, const char* option, int& value) {
    if (text[0] == '\0') {
        error_printf("WARNING: argument missing for '%s'\n", option);
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    // A value that holds no number at all is as unusable as one out of range.
    if (end == text || errno == ERANGE || parsed > long(kNumberLimit) || parsed < -long(kNumberLimit)) {
        report_unusable(text, option);
        value = 0;
        return true;
    }
    value = int(parsed);
    return true;
}

// strtod accepts forms such as "1e3" (1000) as well as "inf" and "nan"; isfinite rejects the last
// two, and the same ±1000000 limit applies.
bool OptionParser::read_real(const char* text, const char* option, double& value) {
    if (text[0] == '\0') {
        error_printf("WARNING: argument missing for '%s'\n", option);
        return false;
    }
    char* end = nullptr;
    double parsed = std::strtod(text, &end);
    if (end == text || !std::isfinite(parsed) || std::fabs(parsed) > kNumberLimit) {
        report_unusable(text, option);
        value = 0.0;
        return true;
    }
    value = parsed;
    return true;
}

// Values below khz_limit are scaled from kHz. With a limit of 100, "44.1" becomes 44100 while
// "22050" stays 22050; lround then rounds to the nearest Hz.
bool OptionParser::read_frequency(const char* text, const char* option, double khz_limit, int& hz) {
    double value = 0.0;
    if (!read_real(text, option, value)) return false;
    if (value < khz_limit) value *= 1000.0;
    hz = int(std::lround(value));
    return true;
}

// Handles each letter after '-' as a short option, so flags stack, as in "-hS". A letter that
// takes a value takes the rest of the token when letters follow it, so "-b128" works but "-bS"
// reads "S" as an unusable bitrate. Only a value-taking letter at the end of the cluster takes the
// next argument, as in "-hb 128".
int OptionParser::take_short_cluster(const std::string& token) {
    for (size_t pos = 1; pos < token.size(); ++pos) {
        const char letter = token[pos];
        const bool attached = pos + 1 < token.size();
        const std::string attached_text = attached ? token.substr(pos + 1) : std::string();
        const bool has_next = index_ < args_.size();
        // An option with a value takes the rest of the token or else the next
        // argument; taking it ends the cluster.
        const char* value = attached ? attached_text.c_str() : (has_next ? args_[index_].c_str() : "");
        const std::string option_name = std::string("-") + letter;
        bool value_used = false;
        // Advances index_ only for a value taken from the next argument. An attached value is
        // handled by the break after the switch.
        auto consume = [&]() {
            value_used = true;
            if (!attached && has_next) ++index_;
        };
        int n = 0;
        double real = 0.0;
        switch (letter) {
            case '?':
                print_long_help(handle_, stdout, program_, false);
                return kParseTextPrinted;
            // Unlike -m m, this marks a downmix: complete_setup then keeps 2 input channels
            // instead of 1.
            case 'a':
                encoder_set_mode(handle_, kModeMono);
                downmix_given_ = true;
                break;
            // One value sets both the CBR bitrate and the VBR minimum.
            case 'b':
                if (read_int(value, option_name.c_str(), n)) {
                    consume();
                    encoder_set_cbr_bitrate(handle_, n);
                    encoder_set_vbr_min_kbps(handle_, n);
                }
                break;
            case 'B':
                if (read_int(value, option_name.c_str(), n)) {
                    consume();
                    encoder_set_vbr_max_kbps(handle_, n);
                }
                break;
            case 'c':
                encoder_set_copyright(handle_, 1);
                break;
            // These only warn, and the parse continues.
            case 'd':
            case 'k':
                error_printf("WARNING: -%c is obsolete.\n", letter);
                break;
            case 'e':
                // The value is consumed before it is checked. An empty value has '\0' as its first
                // character, so it falls to the error branch.
                consume();
                // Only the first character counts: "-e 50" selects 1 and "-e nonsense" selects 0.
                switch (value[0]) {
                    case 'n': encoder_set_emphasis(handle_, 0); break;
                    case '5': encoder_set_emphasis(handle_, 1); break;
                    case 'c': encoder_set_emphasis(handle_, 3); break;
                    default:
                        error_printf("%s: -e emp must be n/5/c not %s\n", program_, value);
                        return kParseFailed;
                }
                break;
            case 'f':
                encoder_set_quality(handle_, kQualityFast);
                break;
            case 'F':
                encoder_set_vbr_strict_min(handle_, 1);
                break;
            case 'h':
                encoder_set_quality(handle_, kQualityHigh);
                break;
            case 'm':
                consume();
                switch (value[0]) {
                    case 's': encoder_set_mode(handle_, kModeStereo); break;
                    case 'j':
                    case 'a':
                        encoder_set_mode(handle_, kModeJoint);
                        encoder_set_force_mid_side(handle_, 0);
                        break;
                    case 'f':
                        encoder_set_mode(handle_, kModeJoint);
                        encoder_set_force_mid_side(handle_, 1);
                        break;
                    case 'd': encoder_set_mode(handle_, kModeDual); break;
                    case 'm': encoder_set_mode(handle_, kModeMono); break;
                    // Mono with one channel's scale set to 2.0 and the other's to 0.0; 'r' below
                    // mirrors it.
                    case 'l':
                        encoder_set_mode(handle_, kModeMono);
                        encoder_set_scale_left(handle_, 2.0f);
                        encoder_set_scale_right(handle_, 0.0f);
                        break;
                    case 'r':
                        encoder_set_mode(handle_, kModeMono);
                        encoder_set_scale_left(handle_, 0.0f);
                        encoder_set_scale_right(handle_, 2.0f);
                        break;
                    default:
                        error_printf("%s: -m mode must be s/d/f/j/m/l/r not %s\n", program_, value);
                        return kParseFailed;
                }
                break;
            case 'o':
                encoder_set_original(handle_, 0);
                break;
            case 'p':
                encoder_set_error_protection(handle_, 1);
                break;
            case 'q':
                if (read_int(value, option_name.c_str(), n)) {
                    consume();
                    encoder_set_quality(handle_, n);
                }
                break;
            case 'r':
                options_.input_format = kInputRaw;
                break;
            case 's':
                if (read_real(value, option_name.c_str(), real)) {
                    consume();
                    // Values up to 192 are taken as kHz: "44.1" gives 44100 and "192" gives
                    // 192000, while "193" stays 193 Hz.
                    const int hz = int(std::lround(real <= 192.0 ? real * 1000.0 : real));
                    options_.input_samplerate = hz;
                    encoder_set_input_rate(handle_, hz);
                }
                break;
            case 'S':
                options_.silent = kSilentShort;
                break;
            case 't':
                encoder_set_write_vbr_tag(handle_, 0);
                options_.no_wav_header = 1;
                break;
            case 'T':
                // keep_xing_with_nogap_ stops complete_setup from switching the VBR tag back off
                // in nogap mode.
                encoder_set_write_vbr_tag(handle_, 1);
                keep_xing_with_nogap_ = true;
                options_.no_wav_header = 0;
                break;
            case 'v':
                if (encoder_get_vbr_mode(handle_) == kVbrModeCbr) encoder_set_vbr_mode(handle_, kVbrModeDefault);
                break;
            case 'V':
                if (read_real(value, option_name.c_str(), real)) {
                    consume();
                    if (encoder_get_vbr_mode(handle_) == kVbrModeCbr) encoder_set_vbr_mode(handle_, kVbrModeDefault);
                    encoder_set_vbr_quality_float(handle_, float(real));
                }
                break;
            case 'x':
                options_.swap_bytes = 1;
                break;
            case 'X': {
                int first = 0;
                int second = 0;
                if (std::sscanf(value, "%d,%d", &first, &second) >= 1) consume();
                break;
            }
            case 'Y':
                encoder_set_experimental_y(handle_, 1);
                break;
            // The value is optional: "-Z 3" or "-Z -3" takes the number, while "-Z foo" sets 1 and
            // leaves "foo" as the next argument. Because nothing is consumed when no number is
            // found, "-Zh" acts as -Z followed by -h.
            case 'Z': {
                char* end = nullptr;
                long z = std::strtol(value, &end, 10);
                if (end != value) {
                    consume();
                    encoder_set_experimental_z(handle_, int(z));
                } else {
                    encoder_set_experimental_z(handle_, 1);
                }
                break;
            }
            default:
                error_printf("%s: unrecognized option -%c\n", program_, letter);
                return kParseFailed;
        }
        // A consumed attached value used the rest of the token, so the scan stops here. An
        // attached value that was not consumed, as with -Z, lets the loop go on to the following
        // letters.
        if (value_used && attached) break;
    }
    return kParseContinue;
}

// Runs once after the loop. The batch checks come first, and later steps rely on the final input
// and output names and on the encoder settings made by the options.
int OptionParser::complete_setup() {
    if (check_batch_setup() != kParseContinue) return kParseFailed;
    const bool decode = encoder_get_decode_mode(handle_) != 0;
    if (decode && !names_.nogap_inputs.empty()) {
        error_printf("combination of nogap and decode not supported!\n");
        return kParseFailed;
    }
    // In decode mode the byte swap requested with -x applies to the output instead of the input.
    if (decode) {
        options_.output_swap_bytes = options_.swap_bytes;
        options_.swap_bytes = 0;
    }
    // File names are kept as given: the file system is case-sensitive, so
    // the name found is the name given.
    if (names_.input == "-" && options_.silent == 0) options_.silent = 1;
    // An output name is derived only for a single input with no output given. Input from stdin
    // goes to stdout; otherwise the output name comes from the input name, out_dir and ".wav" or
    // ".mp3", and output_derived records that it was derived.
    if (names_.output.empty() && names_.nogap_inputs.empty() && !names_.batch.enabled) {
        if (names_.input == "-") {
            names_.output = "-";
        } else if (make_output_name(names_.input, names_.out_dir, decode ? ".wav" : ".mp3", names_.output) != 0) {
            return kParseFailed;
        } else {
            names_.output_derived = true;
        }
    }
    if (!replaygain_refused_) encoder_set_replaygain_analysis(handle_, 1);
    // nogap mode turns the VBR tag off unless -T asked for it.
    if (nogap_mode_ && encoder_get_write_vbr_tag(handle_) && !keep_xing_with_nogap_) {
        console_printf("Note: Disabling VBR Xing/Info tag since it interferes with --nogap\n");
        encoder_set_write_vbr_tag(handle_, 0);
    }
    // A format set by -r or another option stays. In batch or nogap mode, or for "-", the input
    // name has no extension, so the result is kInputUnknown.
    if (options_.input_format == kInputUnknown) options_.input_format = input_format_from_name(names_.input);
    const bool mono = encoder_get_mode(handle_) == kModeMono;
    // For example, "-m m" gives 1 input channel, while "-a" (mono with downmix) gives 2, as does
    // any stereo mode.
    encoder_set_input_channels(handle_, mono && !downmix_given_ ? 1 : 2);
    // With free format on, a bitrate left outside 8 to 640 kbps, including one never set, fails
    // the parse.
    if (encoder_get_free_format(handle_)) {
        const int kbps = encoder_get_cbr_bitrate(handle_);
        if (kbps < kFreeFormatMinKbps || kbps > kFreeFormatMaxKbps) {
            error_printf(
                "For free format, specify a bitrate between 8 and 640 kbps\n"
                "with the -b <bitrate> option. The lowest one that can\n"
                "be used depends on the sample rate and the number of\n"
                "channels; the encoder reports it if the choice is too low.\n");
            return kParseFailed;
        }
    }
    return kParseContinue;
}

}  // namespace vorn
