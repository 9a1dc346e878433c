// The usage and help texts.
#include "frontend/usage.h"

#include <cstdarg>
#include <cstring>

namespace vorn {
namespace {

// Banner layout uses the one-line form while the three encoder texts plus kBannerPadding stay
// under kBannerColumns. Otherwise the two-line form places the parenthesized home text so that it
// ends at column kAddressColumn + 2.
constexpr int kBannerColumns = 80;
constexpr int kBannerPadding = 16;
constexpr int kAddressColumn = 78;
// Length bound for the vector set list: a name is added only while the list stays below this many
// characters.
constexpr size_t kVectorListLimit = 128;
// Rows of the bitrate table by MPEG version.
constexpr int kRowMpeg2 = 0;
// MPEG-1 is row 1 and MPEG-2 is row 0, so kVersions below lists them out of row order.
constexpr int kRowMpeg1 = 1;
constexpr int kRowMpeg25 = 2;

// The attribute lets GCC and Clang check each call's arguments against its printf-style format
// string at compile time.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a std::string of exactly the needed length by measuring first and writing second.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // This first vsnprintf only measures, and it works on a copy. A va_list can be walked only
    // once, so the real write needs the untouched original.
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative count (a formatting error) or a count of zero yields an empty string, and the
    // second vsnprintf is skipped.
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // Size n + 1 lets vsnprintf write all n characters plus its terminating null into the string's
    // buffer.
    if (n > 0) vsnprintf(text.data(), size_t(n) + 1, fmt, args);
    va_end(args);
    return text;
}

// The usage line shared by the short usage, the general help and the first long-help page.
std::string usage_head(const char* program) {
    return format(
        "usage: %s [options] <infile> [outfile]\n\n"
        "    <infile> and/or <outfile> can be \"-\", which means stdin/stdout.\n\n",
        program);
}

// Shared by the general help and the first long-help page.
const char* kRecommended =
    "RECOMMENDED:\n"
    "    vorn -V2 input.wav output.mp3\n\n";

}  // namespace

// Builds the header that opens the short usage, the general help, the long help and the licence
// text, from three strings supplied by the encoder.
std::string banner_text() {
    const char* build = encoder_build_width_text();
    const char* version = encoder_version_text();
    const char* home = encoder_home_text();
    // Lengths are kept as int so they can be summed and used directly as a printf field width.
    const int lb = int(std::strlen(build));
    const int lv = int(std::strlen(version));
    const int lu = int(std::strlen(home));
    // Example: lengths 6, 10 and 30 give 6 + 10 + 30 + 16 = 62 < 80, so one line is used. One line
    // is also chosen when lu + 2 >= 80, because the right-aligned form's padding width
    // kAddressColumn - lu would then be 0 or less.
    const bool one_line = lb + lv + lu + kBannerPadding < kBannerColumns || lu + 2 >= kBannerColumns;
    // An empty build text drops the word and its space from the banner.
    if (one_line) {
        return lb > 0 ? format("VORN %s version %s (%s)\n\n", build, version, home)
                      : format("VORN version %s (%s)\n\n", version, home);
    }
    // %*s pads an empty string to width kAddressColumn - lu, and the home text with its
    // parentheses adds lu + 2 characters, so it ends at column 80. For example, lu = 30 gives 48
    // spaces, then 32 characters.
    return lb > 0 ? format("VORN %s version %s\n%*s(%s)\n\n", build, version, kAddressColumn - lu, "", home)
                  : format("VORN version %s\n%*s(%s)\n\n", version, kAddressColumn - lu, "", home);
}

// The program name passed in appears in the usage line and in each of the four suggested commands.
std::string short_usage_text(const char* program) {
    return banner_text() + usage_head(program) +
           format("Try:\n"
                  "     \"%s --help\"           for general usage information\n"
                  " or:\n"
                  "     \"%s --preset help\"    for information on suggested predefined settings\n"
                  " or:\n"
                  "     \"%s --longhelp\"\n"
                  "  or \"%s -?\"              for a complete options list\n\n",
                  program, program, program, program);
}

// The VBR default shown is read from the handle at call time, so it matches whatever quality the
// handle holds when help is asked for. The pieces join left to right, with format results and
// literals concatenated as std::string.
std::string general_help_text(EncoderParams* handle, const char* program) {
    return banner_text() + usage_head(program) + kRecommended +
           format("OPTIONS:\n"
                  "    -b bitrate      set the bitrate, default 128 kbps\n"
                  "    -h              higher quality, but a little slower.\n"
                  "    -f              fast mode (lower quality)\n"
                  "    -V n            quality setting for VBR.  default n=%i\n"
                  "                    0=high quality,bigger files. 9.999=smaller files\n",
                  encoder_get_vbr_quality(handle)) +
           "    --preset type   type must be \"medium\", \"standard\", \"extreme\", \"insane\",\n"
           "                    or a value for an average desired bitrate and depending\n"
           "                    on the value specified, appropriate quality settings will\n"
           "                    be used.\n"
           "                    \"--preset help\" gives more info on these\n\n"
           "    --priority type  sets the process priority\n"
           "                     0,1 = Low priority\n"
           "                     2   = normal priority\n"
           "                     3,4 = High priority\n\n"
           "    --no-source-tags  do not carry the input's tags and cover into the output\n\n"
           "    --help id3      ID3 tagging related options\n\n"
           "    --longhelp      full list of options\n\n"
           "    --license       print License information\n\n"
           "BATCH MODE (many files and whole folder trees, on every core):\n"
           "    vorn --batch [options] <file or folder> ... [--out-dir <dir>]\n"
           "    vorn --batch -V2 flac/ --out-dir mp3/   turns a FLAC tree into an MP3 tree\n"
           "    --jobs, --overwrite and --shard: see --longhelp\n\n";
}

// Fixed text, returned as is for the ID3 help and also reused at the head of the sixth long-help
// page.
std::string id3_help_text() {
    return "  ID3 tag options:\n"
           "    --tt <title>    audio/song title (max 30 chars for version 1 tag)\n"
           "    --ta <artist>   audio/song artist (max 30 chars for version 1 tag)\n"
           "    --tl <album>    audio/song album (max 30 chars for version 1 tag)\n"
           "    --ty <year>     audio/song year of issue (1 to 9999)\n"
           "    --tc <comment>  user-defined text (max 30 chars for v1 tag, 28 for v1.1)\n"
           "    --tn <track[/total]>   audio/song track number and (optionally) the total\n"
           "                           number of tracks on the original recording. (track\n"
           "                           and total each 1 to 255. just the track number\n"
           "                           creates v1.1 tag, providing a total forces v2.0).\n"
           "    --tg <genre>    audio/song genre (name or number in list)\n"
           "    --ti <file>     audio/song albumArt (jpeg/png/gif file, v2.3 tag)\n"
           "    --tv <id=value> user-defined frame specified by id and value (v2.3 tag)\n"
           "                    syntax: --tv \"TXXX=description=content\"\n"
           "    --add-id3v2     force addition of version 2 tag\n"
           "    --id3v1-only    add only a version 1 tag\n"
           "    --id3v2-only    add only a version 2 tag\n"
           "    --id3v2-utf8    add following options in UTF-8 encoding (v2.4 tag)\n"
           "    --id3v2-utf16   add following options in unicode text encoding\n"
           "    --id3v2-latin1  add following options in latin-1 text encoding\n"
           "    --space-id3v1   pad version 1 tag with spaces instead of nulls\n"
           "    --pad-id3v2     same as '--pad-id3v2-size 128'\n"
           "    --pad-id3v2-size <value> adds version 2 tag, pad with extra <value> bytes\n"
           "    --genre-list    print alphabetically sorted ID3 genre list and exit\n"
           "    --ignore-tag-errors  ignore errors in values passed for tags\n"
           "    --no-source-tags  do not carry the tags and the cover picture of the input\n"
           "                    (FLAC comments and pictures, WAVE INFO, an MP3's ID3v1\n"
           "                    tag) into the output; options above win over them anyway\n\n"
           "    Note: A version 2 tag will NOT be added unless one of the input fields\n"
           "    won't fit in a version 1 tag (e.g. the title string is longer than 30\n"
           "    characters), or the '--add-id3v2' or '--id3v2-only' options are used,\n"
           "    or output is redirected to stdout.\n";
}

// Fixed text that takes no handle and no program name, so it is the same on every call.
std::string dev_help_text() {
    return "    Note: Almost all of the following switches aren't available in this build!\n\n"
           "  ATH related:\n"
           "    --noath         turns ATH down to a flat noise floor\n"
           "    --athshort      ignore MASKORA for short blocks, use ATH only\n"
           "    --athonly       ignore MASKORA for long blocks, use ATH only\n"
           "    --athtype n     selects between different ATH types [0-4]\n"
           "    --athlower x    lowers ATH by x dB\n"
           "    --athaa-type n  ATH auto adjust: 0 'no' else 'loudness based'\n"
           "    --athaa-sensitivity x  activation offset in -/+ dB for ATH auto-adjustment\n\n"
           "  PSY related:\n"
           "    --short         use short blocks when appropriate\n"
           "    --noshort       do not use short blocks\n"
           "    --allshort      use only short blocks\n"
           "    --temporal-masking x   x=0 disables, x=1 enables temporal masking effect\n"
           "    --nssafejoint   M/S switching criterion\n"
           "    --nsmsfix <arg> M/S switching tuning [effective 0-3.5]\n"
           "    --interch x     adjust inter-channel masking ratio\n"
           "    --ns-bass x     adjust masking for sfbs  0 -  6 (long)  0 -  5 (short)\n"
           "    --ns-alto x     adjust masking for sfbs  7 - 13 (long)  6 - 10 (short)\n"
           "    --ns-treble x   adjust masking for sfbs 14 - 21 (long) 11 - 12 (short)\n"
           "    --ns-sfb21 x    change ns-treble by x dB for sfb21\n"
           "    --shortthreshold x,y  short block switching threshold,\n"
           "                          x for L/R/M channel, y for S channel\n"
           "    -Z [n]          always do calculate short block maskings\n"
           "  Noise Shaping related:\n"
           "    --substep n     use pseudo substep noise shaping method types 0-2\n"
           "    -X n[,m]        selects between different noise measurements\n"
           "                    n for long block, m for short. if m is omitted, m = n\n\n";
}

// Fixed text for the --preset names; unlike the other help texts it starts with a blank line
// instead of the banner.
std::string preset_help_text() {
    return "\nThe --preset switches are aliases over VORN settings.\n\n\n"
           "To activate these presets:\n\n"
           "   For VBR modes (generally highest quality):\n\n"
           "     \"--preset medium\" This preset should provide near transparency\n"
           "                             to most people on most music.\n\n"
           "     \"--preset standard\" This preset should generally be transparent\n"
           "                             to most people on most music and is already\n"
           "                             quite high in quality.\n\n"
           "     \"--preset extreme\" If you have extremely good hearing and similar\n"
           "                             equipment, this preset will generally provide\n"
           "                             slightly higher quality than the \"standard\"\n"
           "                             mode.\n\n"
           "   For CBR 320kbps (highest quality possible from the --preset switches):\n\n"
           "     \"--preset insane\"  This preset will usually be overkill for most\n"
           "                             people and most situations, but if you must\n"
           "                             have the absolute highest quality with no\n"
           "                             regard to filesize, this is the way to go.\n\n"
           "   For ABR modes (high quality per given bitrate but not as high as VBR):\n\n"
           "     \"--preset <kbps>\"  Using this preset will usually give you good\n"
           "                             quality at a specified bitrate. Depending on the\n"
           "                             bitrate entered, this preset will determine the\n"
           "                             optimal settings for that particular situation.\n"
           "                             While this approach works, it is not nearly as\n"
           "                             flexible as VBR, and usually will not attain the\n"
           "                             same level of quality as VBR at higher bitrates.\n\n"
           "The following options are also available for the corresponding profiles:\n\n"
           "   <cbr> (ABR Mode) - The ABR Mode is implied. To use it,\n"
           "                      simply specify a bitrate. For example:\n"
           "                      \"--preset 185\" activates this\n"
           "                      preset and uses 185 as an average kbps.\n\n"
           "   \"cbr\"  - If you use the ABR mode (read above) with a significant\n"
           "            bitrate such as 80, 96, 112, 128, 160, 192, 224, 256, 320,\n"
           "            you can use the \"cbr\" option to force CBR mode encoding\n"
           "            instead of the standard abr mode. ABR does provide higher\n"
           "            quality but CBR may be useful in situations such as when\n"
           "            streaming an mp3 over the internet may be important.\n\n"
           "    For example:\n\n"
           "    --preset standard <input file> <output file>\n"
           " or --preset cbr 192 <input file> <output file>\n"
           " or --preset 172 <input file> <output file>\n"
           " or --preset extreme <input file> <output file>\n\n\n"
           "A few aliases are also available for ABR mode:\n"
           "phone => 16kbps/mono        phon+/lw/mw-eu/sw => 24kbps/mono\n"
           "mw-us => 40kbps/mono        voice => 56kbps/mono\n"
           "fm/radio/tape => 112kbps    hifi => 160kbps\n"
           "cd => 192kbps               studio => 256kbps\n";
}

// The banner followed by the fixed licence notice, so the version shown comes from the same
// encoder strings as in every other help text.
std::string version_and_licence_text() {
    return banner_text() +
           "Copyright (c) the VORN authors.\n\n"
           "This library is free software; you can redistribute it and/or\n"
           "modify it under the terms of the GNU Library General Public\n"
           "License as published by the Free Software Foundation; either\n"
           "version 2 of the License, or (at your option) any later version.\n\n"
           "This library is distributed in the hope that it will be useful,\n"
           "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
           "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU\n"
           "Library General Public License for more details.\n\n"
           "You should have received a copy of the GNU Library General Public\n"
           "License along with this program. If not, see\n"
           "<https://www.gnu.org/licenses/>.\n\n"
           "The encoder's source code is available with this program.\n";
}

// Lists the selectable vector routine sets for the --vector line of the long help's last page.
std::string vector_set_list() {
    // The two fixed choices come first, whatever the encoder reports.
    std::string list = "auto, none";
    const int count = encoder_get_vector_set_count();
    for (int i = 0; i < count; ++i) {
        const char* name = encoder_get_vector_set_name(i);
        // A set whose name the encoder does not give is left out, and the loop continues with the
        // next index.
        if (name == nullptr) continue;
        // Stops at the first name that would bring the list to kVectorListLimit characters, so
        // later names are dropped even if they are shorter. Example: at 120 characters, a
        // 6-character name gives 120 + 2 + 6 = 128, which is not below 128, so the list ends
        // there.
        if (list.size() + 2 + std::strlen(name) >= kVectorListLimit) break;
        list += ", ";
        list += name;
    }
    return list;
}

// For each MPEG version, prints its three sample frequencies and the bitrates held in that
// version's row of the encoder's table.
std::string bitrate_tables_text() {
    struct Version {
        const char* name;
        int row;
        int rate_a;
        int rate_b;
        double rate_c;
        int last_index;
    };
    // Only row is passed to the encoder; the three rates are printed exactly as written here.
    // MPEG-2.5 prints eight bitrates and the other two versions print fourteen.
    static constexpr Version kVersions[] = {
        {"1", kRowMpeg1, 32, 48, 44.1, 14},
        {"2", kRowMpeg2, 16, 24, 22.05, 14},
        {"2.5", kRowMpeg25, 8, 12, 11.025, 8},
    };
    std::string text;
    for (const Version& v : kVersions) {
        // %-3s pads the name to three columns so "1", "2" and "2.5" line up, and %g prints 44.1,
        // 22.05 and 11.025 without trailing zeros.
        text += format("\nMPEG-%-3s layer III sample frequencies (kHz):  %2d  %2d  %g\nbitrates (kbps):", v.name,
                       v.rate_a, v.rate_b, v.rate_c);
        // Entries run from index 1 up to last_index, so index 0 is never printed.
        for (int i = 1; i <= v.last_index; ++i) text += format(" %2i", encoder_get_bitrate_table_entry(v.row, i));
        text += "\n";
    }
    // A blank line follows the last table.
    text += "\n";
    return text;
}

// Prints the full option list as seven pages, each built completely before any output starts, then
// the bitrate tables.
void print_long_help(EncoderParams* handle, FILE* stream, const char* program, bool pause) {
    // The handle is read only for the VBR default on the fourth page, and the last page carries
    // the vector set list.
    const std::string pages[] = {
        banner_text() + usage_head(program) + kRecommended +
            "OPTIONS:\n"
            "  Input options:\n"
            "    --scale <arg>   scale input (multiply PCM data) by <arg>\n"
            "    --scale-l <arg> scale channel 0 (left) input (multiply PCM data) by <arg>\n"
            "    --scale-r <arg> scale channel 1 (right) input (multiply PCM data) by <arg>\n"
            "    --swap-channel  swap L/R channels\n"
            "    --ignorelength  ignore file length in WAV header\n"
            "    --gain <arg>    apply Gain adjustment in decibels, range -20.0 to +12.0\n"
            "    --mp1input      input file is a MPEG Layer I   file\n"
            "    --mp2input      input file is a MPEG Layer II  file\n"
            "    --mp3input      input file is a MPEG Layer III file\n"
            "    --nogap <file1> <file2> <...>\n"
            "                    gapless encoding for a set of contiguous files\n"
            "    --nogapout <dir>\n"
            "                    output dir for gapless encoding (must precede --nogap)\n"
            "    --nogaptags     allow the use of VBR tags in gapless encoding\n"
            "    --out-dir <dir> output dir, must exist\n"
            "    --batch         every file name is an input: a file, or a folder searched\n"
            "                    with its subfolders for .wav .wave .aif .aiff .aifc .flac\n"
            "                    and .oga files (.mp3 .mp2 .mp1 too with --mp3input); each\n"
            "                    output is named as for one file, beside its input or in\n"
            "                    the same place below --out-dir (created as needed).\n"
            "                    An output not older than its input is skipped. --quiet\n"
            "                    prints only failures and the summary, --silent nothing\n"
            "    --jobs <n>      batch mode: files encoded at once, default one per CPU\n"
            "    --overwrite     batch mode: encode again the outputs that would be skipped\n"
            "    --shard <k/n>   batch mode: only the inputs whose place in the sorted list\n"
            "                    is k modulo n, so n machines can share one collection\n\n"
            "  Input options for RAW PCM:\n"
            "    -r              input is raw pcm\n"
            "    -s sfreq        sampling frequency of input file (kHz) - default 44.1 kHz\n"
            "    --signed        input is signed (default)\n"
            "    --unsigned      input is unsigned\n"
            "    --bitwidth w    input bit width is w (default 16)\n"
            "    -x              force byte-swapping of input\n"
            "    --little-endian input is little-endian (default)\n"
            "    --big-endian    input is big-endian\n"
            "    -a              downmix from stereo to mono file for mono encoding\n",
        "  Operational options:\n"
        "    -m <mode>       (j)oint, (s)imple, (f)orce, (d)ual-mono, (m)ono (l)eft (r)ight\n"
        "                    default is (j)\n"
        "    --preset type   type must be \"medium\", \"standard\", \"extreme\", \"insane\",\n"
        "                    or a value for an average desired bitrate\n"
        "    --comp  <arg>   choose bitrate to achieve a compression ratio of <arg>\n"
        "    --replaygain-fast   compute RG fast but slightly inaccurately (default)\n"
        "    --replaygain-accurate   compute RG more accurately and find the peak sample\n"
        "    --noreplaygain  disable ReplayGain analysis\n"
        "    --replaygain-id3v2  also write ReplayGain to the ID3v2 tag, as the\n"
        "                    REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK frames\n"
        "    --clipdetect    enable --replaygain-accurate and print a message whether\n"
        "                    clipping occurs and how far the waveform is from full scale\n"
        "    --flush         flush output stream as soon as possible\n"
        "    --preserve-modtime  give the output the input's file times\n"
        "    --freeformat    produce a free format bitstream\n"
        "    --decode        input=mp3 file, output=wav\n"
        "    -t              disable writing wav header when using --decode\n",
        "  Verbosity:\n"
        "    --disptime <arg>print progress report every arg seconds\n"
        "    -S              don't print progress report, VBR histograms\n"
        "    --nohist        disable VBR histogram display\n"
        "    --quiet         don't print anything on screen\n"
        "    --silent        don't print anything on screen, but fatal errors\n"
        "    --brief         print more useful information\n"
        "    --verbose       print a lot of useful information\n\n"
        "  Noise shaping & psycho acoustic algorithms:\n"
        "    -q <arg>        <arg> = 0...9.  Default  -q 3 \n"
        "                    -q 0:  Highest quality, very slow\n"
        "                    -q 9:  Poor quality, but fast\n"
        "    -h              Same as -q 2.\n"
        "    -f              Same as -q 7.\n",
        "  CBR (constant bitrate, the default) options:\n"
        "    -b <bitrate>    set the bitrate in kbps, default 128 kbps\n"
        "    --cbr           enforce use of constant bitrate\n\n"
        "  ABR options:\n"
        "    --abr <bitrate> specify average bitrate desired (instead of quality)\n\n"
        "  VBR options:\n" +
            format("    -V n            quality setting for VBR.  default n=%i\n", encoder_get_vbr_quality(handle)) +
            "                    0=high quality,bigger files. 9.999=smaller files\n"
            "    -v              the same as -V 4\n"
            "    --vbr-old       use old variable bitrate (VBR) routine\n"
            "    --vbr-new       use new variable bitrate (VBR) routine (default)\n"
            "    -Y              lets VORN ignore noise in sfb21, like in CBR\n"
            "    -b <bitrate>    specify minimum allowed bitrate, default  32 kbps\n"
            "    -B <bitrate>    specify maximum allowed bitrate, default 320 kbps\n"
            "    -F              strictly enforce the -b option, for use with players that\n"
            "                    do not support low bitrate mp3\n"
            "    -t              disable writing VORN Tag\n"
            "    -T              enable and force writing VORN Tag\n",
        "  MP3 header/stream options:\n"
        "    -e <emp>        de-emphasis n/5/c  (obsolete)\n"
        "    -c              mark as copyright\n"
        "    -o              mark as non-original\n"
        "    -p              error protection.  adds 16 bit checksum to every frame\n"
        "                    (the checksum is computed correctly)\n"
        "    --nores         disable the bit reservoir\n"
        "    --strictly-enforce-ISO   comply as much as possible to the ISO MPEG standard\n"
        "    --buffer-constraint <constraint> available values for constraint:\n"
        "                                     default, strict, maximum\n\n"
        "  Filter options:\n"
        "    --lowpass <freq>        frequency(kHz), lowpass filter cutoff above freq\n"
        "    --lowpass-width <freq>  frequency(kHz) - default 15% of lowpass freq\n"
        "    --highpass <freq>       frequency(kHz), highpass filter cutoff below freq\n"
        "    --highpass-width <freq> frequency(kHz) - default 15% of highpass freq\n"
        "    --resample <sfreq>  sampling frequency of output file(kHz)- default=automatic\n",
        id3_help_text() +
            "\n\nMS-Windows-specific options:\n"
            "    --priority <type>  sets the process priority:\n"
            "                         0,1 = Low priority (IDLE_PRIORITY_CLASS)\n"
            "                         2 = normal priority (NORMAL_PRIORITY_CLASS, default)\n"
            "                         3,4 = High priority (HIGH_PRIORITY_CLASS))\n"
            "    On this system the classes are process niceness values.\n\n"
            "Misc:\n"
            "    --license       print License information\n\n",
        format("  Platform specific:\n"
               "    --vector <name>     which vector routines to run: %s\n"
               "                        default is auto, the widest set this CPU has\n"
               "    --threads <n>       threads that encode one file (up to 3 help; the\n"
               "                        output is the same); default: as many as help\n"
               "    --noasm <type>      deprecated, use --vector\n",
               vector_set_list().c_str()),
    };
    // Pages go out in array order, each followed by either a pause or a blank line.
    for (const std::string& page : pages) {
        fputs(page.c_str(), stream);
        // With pause, the page is flushed so it is visible before getchar waits. getchar reads
        // standard input whatever stream the pages go to, and its result, EOF included, is
        // ignored, so a closed input only removes the wait.
        if (pause) {
            fflush(stream);
            getchar();
            fputs("\n", stream);
        } else {
            // Without a pause, two newlines leave a blank line between pages.
            fputs("\n\n", stream);
        }
    }
    // The bitrate tables follow the last page with no pause before them.
    fputs(bitrate_tables_text().c_str(), stream);
    // A final flush puts the whole help out before the caller goes on.
    fflush(stream);
}

}  // namespace vorn
