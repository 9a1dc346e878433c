// ID3v2 frames: building frame strings in their encodings, the storage rule
// of the frame list, and the frame classes that decide what a value given
// for a frame ID becomes.
#pragma once

#include <cstdint>
#include <string_view>

#include "tags/id3_tag.h"

namespace vorn {

// Frame strings. utf16_text accepts units with or without a byte-order mark
// and reads them swapped when the mark is swapped (0xFFFE); the result is in
// machine order with the mark U+FEFF in front. `units` ends at its first 0.
// Like everything here they throw std::bad_alloc when memory runs out; the
// public setters turn that into kId3OutOfMemory.
Id3Text latin1_text(std::string_view bytes);
Id3Text utf8_text(std::string_view bytes);
Id3Text utf16_text(const uint16_t* units);
// An empty string of the given encoding (a lone mark for UTF-16).
Id3Text empty_text(Id3Encoding encoding);
// ISO-8859-1 bytes as the tag's field encoding: UTF-8 when the tag is
// written as version 2.4 (UTF8_V2), else ISO-8859-1 unchanged.
Id3Text field_text(const Id3Tag& tag, std::string_view latin1);
// The text without its mark as ISO-8859-1 bytes, when every character has
// one (always true for ISO-8859-1; UTF-8 is passed through as bytes, which
// suffices for the ASCII names and numbers this is used for).
bool text_as_single_bytes(const Id3Text& text, std::string& out);

// The frame ID of four characters of 0-9 or A-Z, else 0.
uint32_t parse_frame_id(std::string_view id);

// Sets the frame `frame_id` by the storage rule: for the IDs that may occur
// several times, a frame with the same language and description is reused;
// any other ID reuses its frame when present; otherwise a frame is appended.
// A null language means the tag's default.
void store_frame(Id3Tag& tag, uint32_t frame_id, const char* language, bool has_description,
                 const Id3Text& description, const Id3Text& text);

// Sets a frame from a value by the class of its ID (COMM/TXXX/WXXX take
// "description=text", TCON a genre, USER/WFED a description, PCST and the
// T and W frames a text). Returns 0, kId3Malformed, kId3NoDescription or
// kId3UnsupportedFrame. Flags other than those of a genre are left to the
// caller.
int set_frame_by_class(Id3Tag& tag, uint32_t frame_id, const Id3Text& value);

// A genre given by number or name (see id3_genres.h) into the ID3v1 genre
// and the TCON frame; `value` is used for TCON when the name is unknown.
// Returns 0, or kId3Malformed for a number beyond the list.
int set_genre_value(Id3Tag& tag, const Id3Text& value);

}  // namespace vorn
