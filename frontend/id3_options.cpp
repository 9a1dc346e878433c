// The ID3 tag options: text fields in the chosen encoding, track and genre
// with their ID3v1 limits, album art, and the choice of tag versions.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frontend/console.h"
#include "frontend/id3_calls.h"
#include "frontend/option_parser.h"
#include "frontend/text_convert.h"

namespace vorn {
namespace {

constexpr int kEncodingLatin1 = 1;
constexpr int kEncodingUtf16 = 2;
constexpr int kEncodingUtf8 = 3;
constexpr int kUnknownField = -3;
constexpr int kGenreNumberUnknown = -1;
constexpr int kGenreNameUnknown = -2;
constexpr int kDefaultPadding = 128;
constexpr int kMaxPadding = 128000;
// The largest picture an ID3v2 tag can hold: a tag states its size in 28
// bits, and the picture frame needs its 10-byte header, the encoding byte,
// the longest MIME type ("image/jpeg") with its terminator, the picture type
// and the empty description.
constexpr uint64_t kLargestTagBody = 0x0FFFFFFF;
constexpr uint64_t kPictureFrameOverhead = 10 + 1 + sizeof "image/jpeg" + 1 + 1;
constexpr uint64_t kLargestAlbumArt = kLargestTagBody - kPictureFrameOverhead;

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// ID3v2 frame of each text field letter.
const char* frame_id_of(char field) {
    switch (field) {
        case 't': return "TIT2";
        case 'a': return "TPE1";
        case 'l': return "TALB";
        case 'n': return "TRCK";
        case 'g': return "TCON";
        case 'y': return "TYER";
        default: return nullptr;
    }
}

void print_genre(int number, const char* name, void*) { console_printf("%3d %s\n", number, name); }

// One text option in ISO-8859-1, for both tags.
int set_latin1_text(EncoderParams* handle, char field, const char* value) {
    std::string latin1;
    if (!utf8_to_latin1(value, latin1)) return -1;
    const char* text = latin1.c_str();
    switch (field) {
        case 't': return id3_set_title(handle, text);
        case 'a': return id3_set_artist(handle, text);
        case 'l': return id3_set_album(handle, text);
        case 'y': return id3_set_year(handle, text);
        case 'c': return id3_set_comment(handle, text);
        case 'n': return id3_set_track(handle, text);
        case 'g': return id3_set_genre(handle, text);
        case 'v': return id3_set_frame_text(handle, text);
        default: return kUnknownField;
    }
}

// One text option as an ID3v2 frame in UTF-16 (encoding 2) or UTF-8.
int set_unicode_text(EncoderParams* handle, char field, int encoding, const char* value) {
    if (encoding == kEncodingUtf16) {
        const std::vector<uint16_t> units = utf8_to_utf16_with_bom(value);
        if (const char* id = frame_id_of(field)) return id3_set_text_utf16(handle, id, units.data());
        if (field == 'c') return id3_set_comment_utf16(handle, units.data());
        if (field == 'v') return id3_set_frame_text_utf16(handle, units.data());
        return kUnknownField;
    }
    if (const char* id = frame_id_of(field)) return id3_set_text_utf8(handle, id, value);
    if (field == 'c') return id3_set_comment_utf8(handle, value);
    if (field == 'v') return id3_set_frame_text_utf8(handle, value);
    return kUnknownField;
}

}  // namespace

int OptionParser::set_id3_text(char field, int encoding, const char* value) {
    if (encoding == kEncodingLatin1) return set_latin1_text(handle_, field, value);
    if (field == 'v') return set_unicode_text(handle_, field, encoding, value);
    // Every text also reaches the ID3v1 tag. Track numbers and genres are
    // checked against ID3v1's limits only there (the ID3v2 frame takes any
    // text), so a complaint of the ID3v1 copy is the one the user must see.
    const int v1_result = set_latin1_text(handle_, field, value);
    const int v2_result = set_unicode_text(handle_, field, encoding, value);
    return v2_result != 0 ? v2_result : v1_result;
}

// --tn, --tg and --tv with the messages their results call for.
int OptionParser::id3_text_option(char field, const char* value) {
    const bool chatty = options_.silent < kSilentNoWarnings;
    if (field == 'g' && value[0] == '\0') return kParseContinue;
    const int result = set_id3_text(field, id3_text_encoding_, value);
    if (result == 0) return kParseContinue;
    if (field == 'v') {
        if (chatty) error_printf("Invalid field value: '%s'. Ignored\n", value);
        return kParseContinue;
    }
    if (ignore_tag_errors_) return kParseContinue;
    if (field == 'n') {
        if (id3_version_only_ == 1) {
            if (chatty) error_printf("The track number has to be between 1 and 255 for ID3v1.\n");
            return kParseFailed;
        }
        if (id3_version_only_ != 2 && chatty) {
            error_printf("The track number has to be between 1 and 255 for ID3v1, ignored for ID3v1.\n");
        }
        return kParseContinue;
    }
    if (field == 'g') {
        if (result == kGenreNumberUnknown) {
            error_printf("Unknown ID3v1 genre number: '%s'.\n", value);
            return kParseFailed;
        }
        if (result != kGenreNameUnknown) {
            if (options_.silent < kSilentNoErrors) error_printf("Internal error.\n");
            return kParseFailed;
        }
        if (id3_version_only_ == 1) {
            error_printf("Unknown ID3v1 genre: '%s'.\n", value);
            return kParseFailed;
        }
        if (id3_version_only_ != 2 && chatty) {
            error_printf("Unknown ID3v1 genre: '%s'.  Setting ID3v1 genre to 'Other'\n", value);
        }
    }
    return kParseContinue;
}

int OptionParser::read_album_art(const char* file_name) {
    const int failed = ignore_tag_errors_ ? kParseContinue : kParseFailed;
    // Looked at before it is opened: opening a FIFO would wait for a writer.
    struct stat info;
    if (stat(file_name, &info) != 0) {
        error_printf("Could not find: '%s'.\n", file_name);
        return failed;
    }
    if (S_ISDIR(info.st_mode)) {
        error_printf("Read error: '%s'.\n", file_name);
        return failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error_printf("Cannot read the album art from '%s': it is not a regular file.\n", file_name);
        return failed;
    }
    if (uint64_t(info.st_size) > kLargestAlbumArt) {
        error_printf("Cannot store the album art from '%s' in an ID3v2 tag: it has %llu bytes, at most %llu fit.\n",
                     file_name, static_cast<unsigned long long>(info.st_size),
                     static_cast<unsigned long long>(kLargestAlbumArt));
        return failed;
    }
    FILE* file = fopen(file_name, "rb");
    if (file == nullptr) {
        error_printf("Could not find: '%s'.\n", file_name);
        return failed;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        error_printf("Cannot read the album art from '%s': its size is not known.\n", file_name);
        return failed;
    }
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size_t(size) + 1]);
    if (data == nullptr) {
        fclose(file);
        error_printf("Insufficient memory for reading the albumart.\n");
        return failed;
    }
    const size_t got = fread(data.get(), 1, size_t(size), file);
    fclose(file);
    if (got != size_t(size)) {
        error_printf("Read error: '%s'.\n", file_name);
        return failed;
    }
    if (id3_set_album_art(handle_, data.get(), size_t(size)) != 0) {
        error_printf("Unsupported image: '%s'.\nSpecify JPEG/PNG/GIF image\n", file_name);
        return failed;
    }
    return kParseContinue;
}

int OptionParser::long_id3(const std::string& name) {
    if (same(name, "ignore-tag-errors")) {
        ignore_tag_errors_ = true;
        return kParseContinue;
    }
    struct TextOption {
        const char* name;
        char field;
    };
    static constexpr TextOption kTextOptions[] = {{"tt", 't'}, {"ta", 'a'}, {"tl", 'l'}, {"ty", 'y'},
                                                  {"tc", 'c'}, {"tn", 'n'}, {"tg", 'g'}, {"tv", 'v'}};
    static constexpr const char* kOthers[] = {"ti",          "pad-id3v2-size", "add-id3v2",   "id3v1-only",
                                              "id3v2-only",  "space-id3v1",    "pad-id3v2",   "id3v2-utf16",
                                              "id3v2-ucs2",  "id3v2-utf8",     "id3v2-latin1", "genre-list"};
    const TextOption* text_option = nullptr;
    for (const TextOption& option : kTextOptions) {
        if (same(name, option.name)) text_option = &option;
    }
    bool known = text_option != nullptr;
    for (const char* other : kOthers) known = known || same(name, other);
    if (!known) return kNotThisGroup;

    const char* value = next_value();
    if (text_option != nullptr) {
        use_value();
        const char field = text_option->field;
        if (field == 'n' || field == 'g' || field == 'v') return id3_text_option(field, value);
        set_id3_text(field, id3_text_encoding_, value);
    } else if (same(name, "ti")) {
        use_value();
        return read_album_art(value);
    } else if (same(name, "pad-id3v2-size")) {
        int n = 0;
        if (read_int(value, ("--" + name).c_str(), n)) {
            use_value();
            n = std::clamp(n, 0, kMaxPadding);
            id3_set_padding(handle_, n);
            options_.id3v2_padding = n;
        }
    } else if (same(name, "add-id3v2")) {
        id3_force_v2(handle_);
    } else if (same(name, "id3v1-only")) {
        id3_only_v1(handle_);
        id3_version_only_ = 1;
    } else if (same(name, "id3v2-only")) {
        id3_only_v2(handle_);
        id3_version_only_ = 2;
    } else if (same(name, "space-id3v1")) {
        id3_pad_v1_spaces(handle_);
    } else if (same(name, "pad-id3v2")) {
        id3_pad_v2_default(handle_);
        options_.id3v2_padding = kDefaultPadding;
    } else if (same(name, "id3v2-utf16") || same(name, "id3v2-ucs2")) {
        id3_text_encoding_ = kEncodingUtf16;
        id3_force_v2(handle_);
    } else if (same(name, "id3v2-utf8")) {
        id3_text_encoding_ = kEncodingUtf8;
        id3_force_v2_utf8(handle_);
    } else if (same(name, "id3v2-latin1")) {
        id3_text_encoding_ = kEncodingLatin1;
        id3_force_v2(handle_);
    } else if (same(name, "genre-list")) {
        id3_list_genres(print_genre, nullptr);
        return kParseTextPrinted;
    }
    return kParseContinue;
}

}  // namespace vorn
