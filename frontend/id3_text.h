// ID3 texts given in UTF-8, stored in the text encoding asked for: the
// fields both tags carry (title, artist, album, year, comment, track, genre)
// and any ID3v2 frame given as "ID=value". Used by the tag options and by
// the tags carried over from an input file.
#pragma once

#include "encoder/encoder.h"

namespace vorn {

// Text encodings of ID3v2 frames as the tag options choose them.
constexpr int kId3EncodingLatin1 = 1;
constexpr int kId3EncodingUtf16 = 2;
constexpr int kId3EncodingUtf8 = 3;

// Stores one UTF-8 text: field letter t (title), a (artist), l (album),
// y (year), c (comment), n (track[/total]), g (genre), or v (a frame given
// as "ID=value", ID3v2 only). In UTF-16 or UTF-8 the fields also get an
// ISO-8859-1 copy for the ID3v1 tag. Returns the setter's result; track
// numbers and genres report their ID3v1 check in every encoding; -3 for an
// unknown field letter.
int set_id3_text(EncoderParams* handle, char field, int encoding, const char* value);

// The ID3v2 frame of a field letter ("COMM" for c), or null for v and
// unknown letters.
const char* id3_field_frame(char field);

}  // namespace vorn
