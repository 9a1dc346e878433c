/*
 * Derives an output file name from an input name. The folder is either `dir` or the input's own
 * folder, and the base name is kept. A known audio extension (matched case-insensitively against a
 * fixed table) is dropped, and `new_ext` is appended. The result is rejected when it would not fit
 * in a buffer of `size` bytes.
 */
#include "frontend/output_name.h"

#include <strings.h>

#include <array>

#include "frontend/console.h"

namespace vorn {
namespace {

// The extensions of audio files, dropped from a derived name; ".oga" is the
// usual name of an Ogg FLAC file, which the program reads.
constexpr std::array<const char*, 24> kKnownExtensions = {
    ".wav", ".wave", ".aif", ".aiff", ".aifc", ".raw", ".pcm", ".mp1", ".mp2", ".mp3", ".mpg", ".mpa",
    ".ogg", ".cda",  ".au",  ".snd",  ".flac", ".wv",  ".ofr", ".tak", ".mp4", ".m4a", ".w64", ".oga"};

bool is_known_extension(const std::string& ext) {
    for (const char* known : kKnownExtensions) {
        if (strcasecmp(ext.c_str(), known) == 0) return true;
    }
    return false;
}

}  // namespace

int make_output_name(const std::string& in_name, const std::string& dir, const char* new_ext, std::string& dst,
                     size_t size) {
    std::string result;
    const size_t last_separator = in_name.rfind('/');
    const size_t base_start = last_separator == std::string::npos ? 0 : last_separator + 1;
    if (!dir.empty()) {
        result = dir;
        // A `dir` of "out" becomes "out/", so the base name is never glued onto the folder name.
        if (result.back() != '/') result += '/';
    } else if (base_start > 0) {
        result = in_name.substr(0, base_start);
    }
    size_t dot = in_name.rfind('.');
    // A dot inside the folder part is not an extension. A bare name that begins with a dot, such
    // as ".mp3", is treated as a base name with no extension.
    if (dot == std::string::npos || dot < base_start || (last_separator == std::string::npos && dot == 0)) {
        dot = std::string::npos;
    }
    const std::string base = in_name.substr(base_start, dot == std::string::npos ? std::string::npos : dot - base_start);
    const std::string ext = dot == std::string::npos ? std::string() : in_name.substr(dot);
    result += base;
    if (!ext.empty()) {
        // For "song.mp3" with `new_ext` ".mp3" and no `dir`, the extension is kept, giving
        // "song.mp3.mp3". With `dir` "out", the extension is dropped, giving "out/song.mp3".
        const bool keep = !is_known_extension(ext) || (dir.empty() && strcasecmp(ext.c_str(), new_ext) == 0);
        if (keep) result += ext;
    }
    result += new_ext;
    // The terminator needs one byte of `size`, so a `size` of 1025 allows names of at most 1024
    // bytes.
    if (result.size() >= size) {
        error_printf("error: output file name too long\n");
        return 1;
    }
    dst = result;
    return 0;
}

}  // namespace vorn
