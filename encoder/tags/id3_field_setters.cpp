// The ISO-8859-1 fields that both tag versions carry: title, artist, album,
// year, comment, track and genre.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/encoder.h"
#include "tags/id3_frames.h"
#include "tags/id3_handle.h"

namespace vorn {
namespace {

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The leading decimal number of a text (0 when there is none), limited to int.
long decimal_value(const char* text) {
    // With errno reset, strtol's leading-number rule reads "1999-05" as 1999 and "abc" as 0; the
    // clamp keeps a long that overflows int in range.
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    return std::clamp(value, long{INT_MIN}, long{INT_MAX});
}

// Stores the ID3v1 copy and the frame of the same text.
int set_v1_field(EncoderParams* handle, const char* text, std::string Id3Tag::*field, const char (&frame_id)[5]) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    // Null or empty text is accepted and changes nothing.
    if (is_empty(text)) return 0;
    return guard_allocation([&] {
        // The copy is made before the frame is stored, so a failed allocation here leaves the tag
        // untouched.
        std::string copy(text);
        store_frame(*tag, id3_frame_id(frame_id), nullptr, false, Id3Text{}, field_text(*tag, text));
        tag->*field = std::move(copy);
        tag->tag_flags |= kId3Changed;
        return 0;
    });
}

}  // namespace
}  // namespace vorn

using namespace vorn;

extern "C" {

int encoder_id3_set_title(EncoderParams* handle, const char* text) {
    return set_v1_field(handle, text, &Id3Tag::title, "TIT2");
}

int encoder_id3_set_artist(EncoderParams* handle, const char* text) {
    return set_v1_field(handle, text, &Id3Tag::artist, "TPE1");
}

int encoder_id3_set_album(EncoderParams* handle, const char* text) {
    return set_v1_field(handle, text, &Id3Tag::album, "TALB");
}

int encoder_id3_set_comment(EncoderParams* handle, const char* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    return guard_allocation([&] {
        std::string copy(text);
        const Id3Text value = field_text(*tag, text);
        // The comment is stored with a description that is empty in the value's own encoding, so
        // it replaces the comment with an empty description in the effective language.
        store_frame(*tag, id3_frame_id("COMM"), nullptr, true, empty_text(value.encoding), value);
        tag->comment = std::move(copy);
        tag->tag_flags |= kId3Changed;
        return 0;
    });
}

int encoder_id3_set_year(EncoderParams* handle, const char* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    return guard_allocation([&] {
        // The TYER frame is stored whatever the text says, but the ID3v1 year changes only for a
        // leading number above 0, capped at kId3MaxYear, so "0" or "n/a" keeps the old year.
        store_frame(*tag, id3_frame_id("TYER"), nullptr, false, Id3Text{}, field_text(*tag, text));
        const long year = decimal_value(text);
        if (year > 0) {
            tag->year = static_cast<int>(std::min(year, long{kId3MaxYear}));
            tag->tag_flags |= kId3Changed;
        }
        return 0;
    });
}

int encoder_id3_set_track(EncoderParams* handle, const char* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    return guard_allocation([&] {
        store_frame(*tag, id3_frame_id("TRCK"), nullptr, false, Id3Text{}, field_text(*tag, text));
        int result = 0;
        const long track = decimal_value(text);
        // A track outside 1 to kId3MaxTrack cannot go in ID3v1: the frame is still stored, a v2
        // tag is requested and kId3Malformed is returned.
        if (track >= 1 && track <= kId3MaxTrack) {
            tag->track = static_cast<int>(track);
            tag->tag_flags |= kId3Changed;
        } else {
            tag->tag_flags |= kId3Changed | kId3AddV2;
            result = kId3Malformed;
        }
        // A total ("3/12") only fits ID3v2.
        const char* slash = std::strchr(text, '/');
        // "3/12" requests a v2 tag; "3/" does not, since nothing follows the slash.
        if (slash != nullptr && slash[1] != '\0') tag->tag_flags |= kId3AddV2;
        return result;
    });
}

int encoder_id3_set_genre(EncoderParams* handle, const char* text) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    if (is_empty(text)) return 0;
    // The name is put into the tag's text encoding before set_genre_value looks it up.
    return guard_allocation([&] { return set_genre_value(*tag, field_text(*tag, text)); });
}

}  // extern "C"
