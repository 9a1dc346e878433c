// --preset and --alt-preset: VBR profiles, average bitrates and their aliases.
#include <cstdlib>
#include <cstring>

#include "frontend/console.h"
#include "frontend/option_parser.h"
#include "frontend/usage.h"

namespace vorn {
namespace {

// The alias names are all shorter than this limit, so strncmp also compares their terminating 0
// byte and a preset word matches an alias only when it is exactly that name: "phones" does not
// match "phone".
constexpr int kVbrModeCbr = 0;
constexpr int kVbrModeDefault = 4;
constexpr int kModeMono = 3;
constexpr int kPresetInsane = 1003;
constexpr int kPresetMinKbps = 8;
constexpr int kPresetMaxKbps = 320;
constexpr size_t kAliasCompareLength = 8;

// A named average bitrate, and whether choosing it also forces mono output.
struct PresetAlias {
    const char* name;
    int kbps;
    bool mono;
};

// The matching loop does not stop at a match, so a later entry would win, but with distinct names
// at most one entry matches.
constexpr PresetAlias kAliases[] = {
    {"phone", 16, true},  {"phon+", 24, true},  {"lw", 24, true},      {"mw-eu", 24, true},
    {"sw", 24, true},     {"mw-us", 40, true},  {"voice", 56, true},   {"fm", 112, false},
    {"radio", 112, false}, {"tape", 112, false}, {"hifi", 160, false}, {"cd", 192, false},
    {"studio", 256, false},
};

struct VbrProfile {
    const char* name;
    int quality;
};

// Each profile sets this VBR quality together with the default VBR mode.
constexpr VbrProfile kVbrProfiles[] = {{"medium", 4}, {"standard", 2}, {"extreme", 0}};

}  // namespace

// Consumes words from args_ at index_: any number of "fast" and "cbr" words in any order, then the
// first other word as the preset, which stops the scan. If the arguments run out first, the preset
// stays empty and ends in the error below.
int OptionParser::long_preset() {
    bool fast = false;
    bool cbr = false;
    std::string preset;
    while (index_ < args_.size()) {
        const std::string& word = args_[index_++];
        if (word == "fast") {
            fast = true;
        } else if (word == "cbr") {
            cbr = true;
        } else {
            preset = word;
            break;
        }
    }
    // Help is printed only for a bare "help"; "fast help" or "cbr help" fall through to the error.
    if (preset == "help" && !fast && !cbr) {
        fputs((banner_text() + preset_help_text()).c_str(), stdout);
        return kParseTextPrinted;
    }
    // atoi gives the average kbps for a numeric preset ("185" gives 185) and 0 for a name. A
    // matching alias then overrides it: "cd" gives 192 without mono.
    int kbps = std::atoi(preset.c_str());
    bool mono = false;
    for (const PresetAlias& alias : kAliases) {
        if (std::strncmp(preset.c_str(), alias.name, kAliasCompareLength) == 0) {
            kbps = alias.kbps;
            mono = alias.mono;
        }
    }
    // The profiles are checked before any bitrate and ignore "fast" and "cbr", so "fast standard"
    // sets the same values as "standard".
    for (const VbrProfile& profile : kVbrProfiles) {
        if (preset == profile.name) {
            encoder_set_vbr_quality(handle_, profile.quality);
            encoder_set_vbr_mode(handle_, kVbrModeDefault);
            return kParseContinue;
        }
    }
    // "fast insane" skips this, and because atoi gives 0 for it, it ends in the error below.
    if (preset == "insane" && !fast) {
        encoder_set_preset(handle_, kPresetInsane);
        return kParseContinue;
    }
    // A positive bitrate is taken only without "fast", so "fast 192" also reaches the error. Zero,
    // a negative number and an unknown word reach it too.
    if (kbps > 0 && !fast) {
        // For example, "400" fails this check, while the alias "phone" passes with 16.
        if (kbps < kPresetMinKbps || kbps > kPresetMaxKbps) {
            error_printf("%s", banner_text().c_str());
            error_printf(
                "Error: The bitrate specified is out of the valid range for this preset\n\n"
                "When using this mode you must enter a value between \"8\" and \"320\"\n\n"
                "For further information try: \"%s --preset help\"\n",
                program_);
            return kParseFailed;
        }
        // The bitrate itself is passed as the preset. "cbr" then switches the VBR mode to CBR, and
        // a mono alias forces the mono channel mode.
        encoder_set_preset(handle_, kbps);
        if (cbr) encoder_set_vbr_mode(handle_, kVbrModeCbr);
        if (mono) encoder_set_mode(handle_, kModeMono);
        return kParseContinue;
    }
    error_printf("%s", banner_text().c_str());
    error_printf(
        "Error: You did not enter a valid profile and/or options with --preset\n\n"
        "Available profiles are:\n\n"
        "                 medium\n"
        "                 standard\n"
        "                 extreme\n"
        "                 insane\n"
        "          <cbr> (ABR Mode) - The ABR Mode is implied. To use it,\n"
        "                             simply specify a bitrate. For example:\n"
        "                             \"--preset 185\" activates this\n"
        "                             preset and uses 185 as an average kbps.\n\n");
    error_printf(
        "    Some examples:\n\n"
        " or \"%s --preset standard <input file> <output file>\"\n"
        " or \"%s --preset cbr 192 <input file> <output file>\"\n"
        " or \"%s --preset 172 <input file> <output file>\"\n"
        " or \"%s --preset extreme <input file> <output file>\"\n\n"
        "For further information try: \"%s --preset help\"\n",
        program_, program_, program_, program_, program_);
    return kParseFailed;
}

}  // namespace vorn
