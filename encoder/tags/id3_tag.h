// The ID3 tag description of one encoder: the ID3v1 fields, the list of
// ID3v2 frames in the order they were first set, the picture and the choice
// of tag versions. It lives in EncoderState and owns everything it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Bits of Id3Tag::tag_flags.
constexpr uint32_t kId3Changed = 0x01;  // something was set
constexpr uint32_t kId3AddV2 = 0x02;    // an ID3v2 tag is required
constexpr uint32_t kId3V1Only = 0x04;
constexpr uint32_t kId3V2Only = 0x08;
constexpr uint32_t kId3SpaceV1 = 0x10;  // pad ID3v1 texts with blanks
constexpr uint32_t kId3PadV2 = 0x20;    // add padding_size bytes to the ID3v2 tag
constexpr uint32_t kId3Utf8V2 = 0x40;   // UTF-8 texts, tag version 2.4

constexpr int kId3GenreNone = 255;
constexpr int kId3GenreOther = 12;
constexpr int kId3GenreCount = 148;
constexpr size_t kId3DefaultPadding = 128;
constexpr size_t kId3MaxPadding = 128000;
constexpr size_t kId3v1FieldBytes = 30;
constexpr size_t kId3v1CommentWithTrackBytes = 28;
constexpr int kId3MaxTrack = 255;
constexpr int kId3MaxYear = 9999;
constexpr int kId3LanguageBytes = 3;

// Results of the setters besides 0.
constexpr int kId3Malformed = -1;
constexpr int kId3NoDescription = -7;
constexpr int kId3OutOfMemory = -254;
constexpr int kId3UnsupportedFrame = -255;

// Text encodings as written in the encoding byte of a frame.
enum class Id3Encoding : uint8_t { kLatin1 = 0, kUtf16 = 1, kUtf8 = 3 };

enum class Id3PictureType : int { kNone = 0, kJpeg = 1, kPng = 2, kGif = 3 };

// The picture types of an APIC frame run from 0 "Other" to 20 "Publisher/Studio logotype".
constexpr int kId3PictureContentOther = 0;
constexpr int kId3PictureContentLast = 20;

// One string of a frame. ISO-8859-1 and UTF-8 are kept as bytes; UTF-16 as
// 16-bit units in the machine's order, always starting with the byte-order
// mark U+FEFF, so that the tag can write every UTF-16 string little-endian
// with the mark FF FE whatever order the caller gave. The one exception is
// the empty text of a USER frame, which holds nothing at all.
struct Id3Text {
    Id3Encoding encoding = Id3Encoding::kLatin1;
    std::string bytes;
    std::u16string units;

    bool is_utf16() const { return encoding == Id3Encoding::kUtf16; }
    // Bytes, or 16-bit units including the mark; no terminator.
    size_t length() const { return is_utf16() ? units.size() : bytes.size(); }
};

// One ID3v2 frame.
struct Id3Frame {
    uint32_t frame_id = 0;  // four ASCII characters, the first in the top byte
    char language[kId3LanguageBytes] = {};
    // Frames of the kinds that carry a description (COMM, USER, TXXX, WXXX,
    // WFED) always write it with its terminator, even when it is empty.
    bool has_description = false;
    Id3Text description;
    Id3Text text;
};

struct Id3Tag {
    uint32_t tag_flags = 0;
    int year = 0;
    // The ID3v1 texts, ISO-8859-1 as given; rendering cuts them to the field width.
    std::string title;
    std::string artist;
    std::string album;
    std::string comment;
    int track = 0;
    int genre = kId3GenreNone;
    std::vector<uint8_t> album_art;
    size_t padding_size = kId3DefaultPadding;
    Id3PictureType album_art_type = Id3PictureType::kNone;
    // What the picture shows: the APIC picture type (0 "Other" .. 20).
    uint8_t album_art_content = kId3PictureContentOther;
    // Default language of COMM and similar frames; empty means "eng".
    char language[kId3LanguageBytes] = {};
    std::vector<Id3Frame> frames;
};

// The 32-bit value of a four-character frame ID.
constexpr uint32_t id3_frame_id(const char (&id)[5]) {
    return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) | (uint32_t(uint8_t(id[2])) << 8) |
           uint32_t(uint8_t(id[3]));
}

}  // namespace vorn
