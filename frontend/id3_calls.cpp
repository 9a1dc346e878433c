/*
 * Forwards each front-end tag call to the encoder's matching encoder_id3_* or render function,
 * passing the handle and arguments on and returning its result. Two calls add a step:
 * id3_set_padding clamps a negative byte count to zero before it becomes a size_t, and
 * id3_set_genre checks, after a successful set, whether the name is in the genre list.
 */
#include "frontend/id3_calls.h"

#include <algorithm>

namespace vorn {
namespace {

// The value encoder_id3_lookup_genre returns for text that names no genre, passed on by
// id3_set_genre as its own result.
constexpr int kGenreNameUnknown = -2;

}  // namespace

void id3_reset(EncoderParams* handle) { encoder_id3_reset(handle); }
void id3_force_v2(EncoderParams* handle) { encoder_id3_force_v2(handle); }
void id3_force_v2_utf8(EncoderParams* handle) { encoder_id3_force_v2_utf8(handle); }
void id3_only_v1(EncoderParams* handle) { encoder_id3_only_v1(handle); }
void id3_only_v2(EncoderParams* handle) { encoder_id3_only_v2(handle); }
void id3_pad_v1_spaces(EncoderParams* handle) { encoder_id3_pad_v1_spaces(handle); }
void id3_pad_v2_default(EncoderParams* handle) { encoder_id3_pad_v2_default(handle); }
void id3_set_padding(EncoderParams* handle, int bytes) {
    // std::max turns -5 into 0; cast directly, a negative int would wrap to a huge size_t.
    encoder_id3_set_padding(handle, static_cast<size_t>(std::max(bytes, 0)));
}

int id3_set_title(EncoderParams* handle, const char* text) { return encoder_id3_set_title(handle, text); }
int id3_set_artist(EncoderParams* handle, const char* text) { return encoder_id3_set_artist(handle, text); }
int id3_set_album(EncoderParams* handle, const char* text) { return encoder_id3_set_album(handle, text); }
int id3_set_year(EncoderParams* handle, const char* text) { return encoder_id3_set_year(handle, text); }
int id3_set_comment(EncoderParams* handle, const char* text) { return encoder_id3_set_comment(handle, text); }
int id3_set_track(EncoderParams* handle, const char* text) { return encoder_id3_set_track(handle, text); }
int id3_set_genre(EncoderParams* handle, const char* text) {
    // The encoder takes a name that is not in the list without complaint
    // (ID3v1 gets "Other", the name goes into an ID3v2 tag); the user is told.
    const int result = encoder_id3_set_genre(handle, text);
    // An error from the encoder, such as a genre number above the list, is returned as it is,
    // without the name lookup.
    if (result != 0) return result;
    // The set succeeded here: 0 for a known genre, -2 for a name the lookup does not find, which
    // stays set all the same.
    return encoder_id3_lookup_genre(text) == kGenreNameUnknown ? kGenreNameUnknown : 0;
}
int id3_set_frame_text(EncoderParams* handle, const char* text) { return encoder_id3_set_frame_text(handle, text); }
int id3_set_frame_text_utf8(EncoderParams* handle, const char* text) {
    return encoder_id3_set_frame_text_utf8(handle, text);
}
int id3_set_frame_text_utf16(EncoderParams* handle, const uint16_t* text) {
    return encoder_id3_set_frame_text_utf16(handle, text);
}
int id3_set_text_utf8(EncoderParams* handle, const char* id, const char* text) {
    return encoder_id3_set_text_utf8(handle, id, text);
}
int id3_set_text_utf16(EncoderParams* handle, const char* id, const uint16_t* text) {
    return encoder_id3_set_text_utf16(handle, id, text);
}
int id3_set_comment_utf8(EncoderParams* handle, const char* text) {
    // The two null arguments stand for the comment's language and description, so the encoder's
    // defaults apply to both.
    return encoder_id3_set_comment_u8(handle, nullptr, nullptr, text);
}
int id3_set_comment_utf16(EncoderParams* handle, const uint16_t* text) {
    return encoder_id3_set_comment_u16(handle, nullptr, nullptr, text);
}
int id3_set_album_art(EncoderParams* handle, const unsigned char* data, size_t size) {
    return encoder_id3_set_album_art(handle, data, size);
}
int id3_set_album_art_type(EncoderParams* handle, int type) { return encoder_id3_set_album_art_type(handle, type); }
// The callback and user pointer are handed to the encoder, which makes the calls.
void id3_list_genres(void (*callback)(int number, const char* name, void* user), void* user) {
    encoder_id3_list_genres(callback, user);
}

// The buffer and its size go on unchanged; since the v2 result is the tag's size even when the
// buffer is too small, a caller can learn the size first and call again with a large enough
// buffer.
size_t id3_render_v2(EncoderParams* handle, unsigned char* buffer, size_t size) {
    return encoder_render_id3v2(handle, buffer, size);
}
size_t id3_render_v1(EncoderParams* handle, unsigned char* buffer, size_t size) {
    return encoder_render_id3v1(handle, buffer, size);
}

}  // namespace vorn
