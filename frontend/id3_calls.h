// The ID3 tag operations the front end needs from the encoder, passed on to
// its encoder_id3_* interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/encoder.h"

namespace vorn {

// Choice of tag versions and padding.
void id3_reset(EncoderParams* handle);
void id3_force_v2(EncoderParams* handle);
void id3_force_v2_utf8(EncoderParams* handle);
void id3_only_v1(EncoderParams* handle);
void id3_only_v2(EncoderParams* handle);
void id3_pad_v1_spaces(EncoderParams* handle);
void id3_pad_v2_default(EncoderParams* handle);
void id3_set_padding(EncoderParams* handle, int bytes);

// ISO-8859-1 fields of both tags; 0 on success.
int id3_set_title(EncoderParams* handle, const char* text);
int id3_set_artist(EncoderParams* handle, const char* text);
int id3_set_album(EncoderParams* handle, const char* text);
int id3_set_year(EncoderParams* handle, const char* text);
int id3_set_comment(EncoderParams* handle, const char* text);
// -1 when the track is not 1..255.
int id3_set_track(EncoderParams* handle, const char* text);
// -1 for a genre number above the list (nothing is set); -2 for a name not
// in it, which is kept for ID3v2 while ID3v1 gets "Other".
int id3_set_genre(EncoderParams* handle, const char* text);
// A frame given as "ID=value" in ISO-8859-1, UTF-8 or UTF-16 (with mark).
int id3_set_frame_text(EncoderParams* handle, const char* text);
int id3_set_frame_text_utf8(EncoderParams* handle, const char* text);
int id3_set_frame_text_utf16(EncoderParams* handle, const uint16_t* text);
// A text frame by its ID.
int id3_set_text_utf8(EncoderParams* handle, const char* id, const char* text);
int id3_set_text_utf16(EncoderParams* handle, const char* id, const uint16_t* text);
// A comment frame with the default language and an empty description.
int id3_set_comment_utf8(EncoderParams* handle, const char* text);
int id3_set_comment_utf16(EncoderParams* handle, const uint16_t* text);
// A JPEG, PNG or GIF picture; -1 when the data is not one of them.
int id3_set_album_art(EncoderParams* handle, const unsigned char* data, size_t size);
// What the picture shows (the APIC picture type, 0..20).
int id3_set_album_art_type(EncoderParams* handle, int type);
// Calls `callback` for every genre, in alphabetical order.
void id3_list_genres(void (*callback)(int number, const char* name, void* user), void* user);

// The ID3v2 tag: its size, written to buffer when it is large enough; 0
// when no tag is due.
size_t id3_render_v2(EncoderParams* handle, unsigned char* buffer, size_t size);
// The ID3v1 tag: 128 bytes, or 0 when none is due.
size_t id3_render_v1(EncoderParams* handle, unsigned char* buffer, size_t size);

}  // namespace vorn
