// Tags found in an input file and their carrying into the encoder's ID3
// tags. Every reader files what it finds the way FLAC's Vorbis comments
// hold it (a field name and a UTF-8 value; names compare without regard to
// case, a field may repeat), so one mapping serves FLAC comments, WAVE INFO
// chunks and an MP3's ID3v1 tag.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/frontend_options.h"

namespace vorn {

// Picture types, the same list in FLAC's PICTURE block and ID3v2's APIC
// frame.
constexpr int kPictureOther = 0;
constexpr int kPictureFrontCover = 3;

struct SourcePicture {
    int type = kPictureOther;
    std::vector<unsigned char> data;
};

struct SourceTags {
    // Field name and value, in the order found.
    std::vector<std::pair<std::string, std::string>> fields;
    // The first front cover, and the first picture of another type (or a
    // second front cover): one of them becomes the album picture.
    std::optional<SourcePicture> front_cover;
    std::optional<SourcePicture> other_picture;
    int pictures = 0;  // pictures in the input, kept or not
};

// Files one field; an empty value is no field.
void add_source_field(SourceTags& tags, std::string_view name, std::string_view value);
// Files one picture (the bytes are copied only when it is kept).
void add_source_picture(SourceTags& tags, int type, const unsigned char* data, size_t size);

// The fields of a 128-byte ID3v1 tag ("TAG" first): texts in ISO-8859-1,
// the ID3v1.1 track number, the genre number.
constexpr size_t kId3v1Bytes = 128;
void add_id3v1_fields(SourceTags& tags, const unsigned char* tag);

// Names under which the frames set on the command line are remembered: the
// frame ID, and for COMM, TXXX and WXXX also the description.
constexpr const char* kPictureFrameKey = "APIC";
// The frame a tag option sets: field letter as in set_id3_text, value as
// given (for v, "ID=value").
std::string id3_option_frame_key(char field, const char* value);

// Sets the tags of the input on the handle, each only where the command
// line did not set the same frame. Texts go in ISO-8859-1 when that holds
// them, else in UTF-16 (UTF-8 when the tag is written in UTF-8). The album
// picture keeps the picture type it had in the source.
void carry_source_tags(EncoderParams* handle, const SourceTags& tags, const FrontendOptions& options,
                       const char* input_name);

}  // namespace vorn
