#include "frontend/id3_text.h"

#include <string>
#include <vector>

#include "frontend/id3_calls.h"
#include "frontend/text_convert.h"

namespace vorn {
namespace {

constexpr int kUnknownField = -3;

// One text in ISO-8859-1, for both tags.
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

// One text as an ID3v2 frame in UTF-16 (with byte-order mark) or UTF-8.
int set_unicode_text(EncoderParams* handle, char field, int encoding, const char* value) {
    const bool comment = field == 'c';
    const char* id = comment ? nullptr : id3_field_frame(field);
    if (encoding == kId3EncodingUtf16) {
        const std::vector<uint16_t> units = utf8_to_utf16_with_bom(value);
        if (id != nullptr) return id3_set_text_utf16(handle, id, units.data());
        if (comment) return id3_set_comment_utf16(handle, units.data());
        if (field == 'v') return id3_set_frame_text_utf16(handle, units.data());
        return kUnknownField;
    }
    if (id != nullptr) return id3_set_text_utf8(handle, id, value);
    if (comment) return id3_set_comment_utf8(handle, value);
    if (field == 'v') return id3_set_frame_text_utf8(handle, value);
    return kUnknownField;
}

}  // namespace

const char* id3_field_frame(char field) {
    switch (field) {
        case 't': return "TIT2";
        case 'a': return "TPE1";
        case 'l': return "TALB";
        case 'n': return "TRCK";
        case 'g': return "TCON";
        case 'y': return "TYER";
        case 'c': return "COMM";
        default: return nullptr;
    }
}

int set_id3_text(EncoderParams* handle, char field, int encoding, const char* value) {
    if (encoding == kId3EncodingLatin1) return set_latin1_text(handle, field, value);
    if (field == 'v') return set_unicode_text(handle, field, encoding, value);
    // Every text also reaches the ID3v1 tag. Track numbers and genres are
    // checked against ID3v1's limits only there (the ID3v2 frame takes any
    // text), so a complaint of the ID3v1 copy is the one the user must see.
    const int v1_result = set_latin1_text(handle, field, value);
    const int v2_result = set_unicode_text(handle, field, encoding, value);
    return v2_result != 0 ? v2_result : v1_result;
}

}  // namespace vorn
