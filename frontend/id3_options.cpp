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
#include "frontend/id3_text.h"
#include "frontend/option_parser.h"
#include "frontend/source_tags.h"

namespace vorn {
namespace {

constexpr int kGenreNumberUnknown = -1;
constexpr int kGenreNameUnknown = -2;
// Padding sizes in bytes: --pad-id3v2 records 128, and any --pad-id3v2-size value is clamped into
// 0..128000.
constexpr int kDefaultPadding = 128;
constexpr int kMaxPadding = 128000;
// The largest picture an ID3v2 tag can hold: a tag states its size in 28
// bits, and the picture frame needs its 10-byte header, the encoding byte,
// the longest MIME type ("image/jpeg") with its terminator, the picture type
// and the empty description.
constexpr uint64_t kLargestTagBody = 0x0FFFFFFF;
// With the numbers: 10 + 1 + 11 (sizeof counts the terminator) + 1 + 1 = 24 bytes, so
// kLargestAlbumArt is 268435455 - 24 = 268435431 bytes.
constexpr uint64_t kPictureFrameOverhead = 10 + 1 + sizeof "image/jpeg" + 1 + 1;
constexpr uint64_t kLargestAlbumArt = kLargestTagBody - kPictureFrameOverhead;

// Case-insensitive, so --TT matches "tt" just as --tt does.
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Callback for id3_list_genres: one genre per line, with the number right-aligned in three
// columns.
void print_genre(int number, const char* name, void*) { console_printf("%3d %s\n", number, name); }

}  // namespace

// The frame key is recorded before the setter runs, whatever the setter then returns. The setter's
// result is passed back unchanged for the callers to judge.
int OptionParser::set_id3_text(char field, int encoding, const char* value) {
    // A frame the user set is never replaced by one carried from the input.
    options_.tags.given_frames.push_back(id3_option_frame_key(field, value));
    return vorn::set_id3_text(handle_, field, encoding, value);
}

// --tn, --tg and --tv with the messages their results call for.
int OptionParser::id3_text_option(char field, const char* value) {
    // Warnings need silent below kSilentNoWarnings. The two genre errors below print at any silent
    // level.
    const bool chatty = options_.silent < kSilentNoWarnings;
    // An empty --tg value sets nothing and is accepted.
    if (field == 'g' && value[0] == '\0') return kParseContinue;
    const int result = set_id3_text(field, id3_text_encoding_, value);
    if (result == 0) return kParseContinue;
    // A rejected frame text from --tv is only warned about, even without --ignore-tag-errors.
    if (field == 'v') {
        if (chatty) error_printf("Invalid field value: '%s'. Ignored\n", value);
        return kParseContinue;
    }
    if (ignore_tag_errors_) return kParseContinue;
    if (field == 'n') {
        // id3_version_only_ is set when --id3v1-only or --id3v2-only is parsed, so only those
        // given earlier on the command line count here. With ID3v1 alone, a bad track number fails
        // the parse. With ID3v2 alone it passes without a message. With both tags, the ID3v2 frame
        // keeps it and a warning is printed.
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
        // A genre number outside the ID3v1 list fails whichever tags are written.
        if (result == kGenreNumberUnknown) {
            error_printf("Unknown ID3v1 genre number: '%s'.\n", value);
            return kParseFailed;
        }
        // Any failing result other than the two genre codes is unexpected.
        if (result != kGenreNameUnknown) {
            if (options_.silent < kSilentNoErrors) error_printf("Internal error.\n");
            return kParseFailed;
        }
        // An unknown genre name fails only with ID3v1 alone. Otherwise parsing continues, with a
        // warning when both tags are written.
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
    // Every failure below returns this, so with --ignore-tag-errors a missing or unusable picture
    // becomes a printed message and a continued parse.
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
    // The size check happens before anything is read, so a file above kLargestAlbumArt is never
    // loaded into memory.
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
    // The size is taken again from the open stream, and that value decides how much is read and
    // passed on.
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        error_printf("Cannot read the album art from '%s': its size is not known.\n", file_name);
        return failed;
    }
    // nothrow makes a failed allocation come back as null, which leads to the message below rather
    // than an exception.
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size_t(size) + 1]);
    if (data == nullptr) {
        fclose(file);
        error_printf("Insufficient memory for reading the albumart.\n");
        return failed;
    }
    const size_t got = fread(data.get(), 1, size_t(size), file);
    fclose(file);
    // A short read, such as from a file that shrank after its size was taken, fails here.
    if (got != size_t(size)) {
        error_printf("Read error: '%s'.\n", file_name);
        return failed;
    }
    // A nonzero result from the setter is reported as an unsupported image.
    if (id3_set_album_art(handle_, data.get(), size_t(size)) != 0) {
        error_printf("Unsupported image: '%s'.\nSpecify JPEG/PNG/GIF image\n", file_name);
        return failed;
    }
    // The picture key is recorded only once the encoder has accepted the image.
    options_.tags.given_frames.push_back(kPictureFrameKey);
    return kParseContinue;
}

// Runs id3_option and, when that handled the option, records it for apply_tag_options: first
// "--name", then the value it consumed, if the index moved past value_at. For example, "--tt Song"
// records "--tt" and "Song", while "--add-id3v2" records only itself.
int OptionParser::long_id3(const std::string& name) {
    const size_t value_at = index_;
    const int result = id3_option(name);
    if (result != kNotThisGroup) {
        options_.tags.options.push_back("--" + name);
        if (index_ > value_at) options_.tags.options.push_back(args_[value_at]);
    }
    return result;
}

// Takes each remaining token's text after its first two characters as an option name. id3_option
// consumes values itself through the index, so they are never seen as tokens here. Tokens of two
// characters or fewer are skipped. Tag errors are ignored throughout.
void OptionParser::replay_tag_options() {
    ignore_tag_errors_ = true;
    while (index_ < args_.size()) {
        const std::string& token = args_[index_++];
        if (token.size() > 2) id3_option(token.substr(2));
    }
}

// Rebuilds the handle's tags from the recorded tag options. The tags are reset first, then the
// options are parsed again on a copy whose silent is kSilentNoErrors, so silent-dependent messages
// stay quiet and the caller's const options stay as they are.
void apply_tag_options(EncoderParams* handle, const FrontendOptions& options) {
    id3_reset(handle);
    FrontendOptions scratch = options;
    scratch.silent = kSilentNoErrors;
    // A program name comes first, as on a command line, followed by the recorded options in the
    // order they were given.
    std::vector<std::string> args = {"vorn"};
    args.insert(args.end(), options.tags.options.begin(), options.tags.options.end());
    CommandLineNames names;
    OptionParser(handle, scratch, args, names).replay_tag_options();
}

// Returns kNotThisGroup for names it does not know, so take_long_option goes on to the next group.
int OptionParser::id3_option(const std::string& name) {
    if (same(name, "ignore-tag-errors")) {
        ignore_tag_errors_ = true;
        return kParseContinue;
    }
    if (same(name, "no-source-tags")) {
        options_.tags.no_source_tags = 1;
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

    // Fetched up front. Options that take no value never consume it.
    const char* value = next_value();
    if (text_option != nullptr) {
        use_value();
        const char field = text_option->field;
        // Only track, genre and frame texts have their results judged. Title, artist, album, year
        // and comment are set without checking the result.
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
        // id3_text_option judges any later --tn and --tg by this.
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
        // The encoding applies only to text options parsed after it, because set_id3_text reads it
        // at that moment. Each encoding option also forces an ID3v2 tag.
        id3_text_encoding_ = kId3EncodingUtf16;
        id3_force_v2(handle_);
    } else if (same(name, "id3v2-utf8")) {
        id3_text_encoding_ = kId3EncodingUtf8;
        options_.tags.id3v2_utf8 = 1;
        id3_force_v2_utf8(handle_);
    } else if (same(name, "id3v2-latin1")) {
        id3_text_encoding_ = kId3EncodingLatin1;
        id3_force_v2(handle_);
    } else if (same(name, "genre-list")) {
        id3_list_genres(print_genre, nullptr);
        // Reported as printed text once the list is out.
        return kParseTextPrinted;
    }
    return kParseContinue;
}

}  // namespace vorn
