// Frames given by the caller: "ID=value" texts in ISO-8859-1, UTF-8 or
// UTF-16, text frames by ID, and comments with language and description.
#include <cstring>
#include <string_view>

#include "encoder/encoder.h"
#include "tags/id3_frames.h"
#include "tags/id3_handle.h"

namespace vorn {
namespace {

constexpr size_t kIdLength = 4;
constexpr uint32_t kTcon = id3_frame_id("TCON");

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }
bool is_empty(const uint16_t* text) { return text == nullptr || text[0] == 0; }

// Frames whose content ID3v1 also holds, in a field of its own.
bool id3v1_has_field(uint32_t frame_id) {
    constexpr uint32_t kFieldFrames[] = {id3_frame_id("TIT2"), id3_frame_id("TPE1"), id3_frame_id("TALB"),
                                         id3_frame_id("TYER"), id3_frame_id("TRCK"), kTcon,
                                         id3_frame_id("COMM")};
    for (const uint32_t id : kFieldFrames) {
        if (id == frame_id) return true;
    }
    return false;
}

// Applies a value by frame class; a frame set this way is only of use in an
// ID3v2 tag.
int set_field_value(Id3Tag& tag, uint32_t frame_id, const Id3Text& value) {
    const int result = set_frame_by_class(tag, frame_id, value);
    if (result == 0) tag.tag_flags |= kId3Changed | kId3AddV2;
    return result;
}

// Splits "ID=value" given as bytes; the ID's value, or 0 when malformed.
uint32_t split_id(std::string_view text, std::string_view& value) {
    if (text.size() <= kIdLength || text[kIdLength] != '=') return 0;
    value = text.substr(kIdLength + 1);
    return parse_frame_id(text.substr(0, kIdLength));
}

// A text frame by ID, with the frame classes of the "ID=value" setters.
int set_text_by_id(EncoderParams* handle, const char* id, bool text_empty, Id3Text (*make)(const void*),
                   const void* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    const uint32_t frame_id = id == nullptr ? 0 : parse_frame_id(id);
    if (frame_id == 0) return kId3Malformed;
    if (text_empty) return 0;
    return guard_allocation([&] {
        const int result = set_frame_by_class(*tag, frame_id, make(text));
        // The ID3v1 fields are set by their own setters (the front end sets
        // both); any other frame only an ID3v2 tag can carry.
        if (result == 0) tag->tag_flags |= id3v1_has_field(frame_id) ? kId3Changed : kId3Changed | kId3AddV2;
        return result;
    });
}

Id3Text make_utf8(const void* text) { return utf8_text(static_cast<const char*>(text)); }
Id3Text make_utf16(const void* text) { return utf16_text(static_cast<const uint16_t*>(text)); }

// The three language letters of a comment, or null for the tag's default.
const char* comment_language(const char* language, char (&out)[kId3LanguageBytes]) {
    if (is_empty(language)) return nullptr;
    const size_t n = strnlen(language, kId3LanguageBytes);
    for (size_t i = 0; i < kId3LanguageBytes; ++i) out[i] = i < n ? language[i] : ' ';
    return out;
}

int set_comment_frame(EncoderParams* handle, const char* language, const Id3Text& description,
                      const Id3Text& text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    char lang[kId3LanguageBytes];
    store_frame(*tag, id3_frame_id("COMM"), comment_language(language, lang), true, description, text);
    tag->tag_flags |= kId3Changed | kId3AddV2;
    return 0;
}

}  // namespace
}  // namespace vorn

using namespace vorn;

extern "C" {

int encoder_id3_set_frame_text(EncoderParams* handle, const char* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    std::string_view value;
    const uint32_t frame_id = split_id(text, value);
    if (frame_id == 0) return kId3Malformed;
    return guard_allocation([&] {
        // A genre name written by this setter follows the tag's text encoding.
        const Id3Text v = frame_id == kTcon ? field_text(*tag, value) : latin1_text(value);
        return set_field_value(*tag, frame_id, v);
    });
}

int encoder_id3_set_frame_text_utf8(EncoderParams* handle, const char* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    std::string_view value;
    const uint32_t frame_id = split_id(text, value);
    if (frame_id == 0) return kId3Malformed;
    return guard_allocation([&] { return set_field_value(*tag, frame_id, utf8_text(value)); });
}

int encoder_id3_set_frame_text_utf16(EncoderParams* handle, const uint16_t* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    return guard_allocation([&] {
        // units[0] is the mark; the ID takes units 1..4 and "=" unit 5.
        const Id3Text whole = utf16_text(text);
        const std::u16string& u = whole.units;
        if (u.size() <= kIdLength + 1 || u[kIdLength + 1] != u'=') return kId3Malformed;
        std::string id;
        for (size_t i = 1; i <= kIdLength; ++i) id.push_back(u[i] < 0x80 ? static_cast<char>(u[i]) : '?');
        const uint32_t frame_id = parse_frame_id(id);
        if (frame_id == 0) return kId3Malformed;
        Id3Text value = empty_text(Id3Encoding::kUtf16);
        value.units.append(u, kIdLength + 2);
        return set_field_value(*tag, frame_id, value);
    });
}

int encoder_id3_set_text_utf8(EncoderParams* handle, const char* id, const char* text) {
    return set_text_by_id(handle, id, is_empty(text), make_utf8, text);
}

int encoder_id3_set_text_utf16(EncoderParams* handle, const char* id, const uint16_t* text) {
    return set_text_by_id(handle, id, is_empty(text), make_utf16, text);
}

int encoder_id3_set_comment_u8(EncoderParams* handle, const char* language, const char* description,
                               const char* text) {
    if (tag_of(handle) == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    return guard_allocation([&] {
        return set_comment_frame(handle, language, utf8_text(description == nullptr ? "" : description),
                                 utf8_text(text));
    });
}

int encoder_id3_set_comment_u16(EncoderParams* handle, const char* language, const uint16_t* description,
                                const uint16_t* text) {
    if (tag_of(handle) == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    return guard_allocation(
        [&] { return set_comment_frame(handle, language, utf16_text(description), utf16_text(text)); });
}

}  // extern "C"
