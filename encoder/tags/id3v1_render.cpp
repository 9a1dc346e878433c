// The ID3v1 tag: 128 bytes at the end of the stream.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "encoder/encoder.h"
#include "tags/id3_handle.h"
#include "tags/id3_render.h"

namespace vorn {
namespace {

constexpr char kMagic[] = "TAG";
constexpr size_t kYearBytes = 4;

class FieldWriter {
public:
    FieldWriter(unsigned char* out, unsigned char filler) : out_(out), filler_(filler) {}

    // The text cut at `width` bytes, the rest filled.
    void text(const std::string& s, size_t width) {
        const size_t n = std::min(s.size(), width);
        std::memcpy(out_, s.data(), n);
        std::memset(out_ + n, filler_, width - n);
        out_ += width;
    }

    void byte(unsigned char b) { *out_++ = b; }

private:
    unsigned char* out_;
    unsigned char filler_;
};

}  // namespace

size_t render_id3v1(const Id3Tag& tag, unsigned char* buffer, size_t size) {
    // The size is checked before the buffer, so a null buffer with size 0 still learns that 128
    // bytes are needed.
    if (size < kId3v1Bytes) return kId3v1Bytes;
    if (buffer == nullptr || (tag.tag_flags & kId3V2Only) != 0 || (tag.tag_flags & kId3Changed) == 0) return 0;
    // Fields are padded with zeros unless SPACE_V1 asks for blanks.
    const unsigned char filler = (tag.tag_flags & kId3SpaceV1) != 0 ? ' ' : 0;
    FieldWriter w(buffer, filler);
    // The magic takes three bytes and has no terminator; 3 + 30 + 30 + 30 + 4 + 30 + 1 makes up
    // the 128.
    w.text(kMagic, std::strlen(kMagic));
    w.text(tag.title, kId3v1FieldBytes);
    w.text(tag.artist, kId3v1FieldBytes);
    w.text(tag.album, kId3v1FieldBytes);
    // A year of 0 or below leaves the field as filler. A year with more than four digits is cut to
    // its first four.
    w.text(tag.year > 0 ? std::to_string(tag.year) : std::string(), kYearBytes);
    if (tag.track != 0) {
        // ID3v1.1: the comment gives its last two bytes to a 0 and the track.
        w.text(tag.comment, kId3v1CommentWithTrackBytes);
        w.byte(0);
        // The 0 before the track byte marks the tag as ID3v1.1.
        w.byte(static_cast<unsigned char>(tag.track));
    } else {
        w.text(tag.comment, kId3v1FieldBytes);
    }
    // With no genre set this writes kId3GenreNone, 255.
    w.byte(static_cast<unsigned char>(tag.genre));
    return kId3v1Bytes;
}

}  // namespace vorn

extern "C" size_t encoder_render_id3v1(EncoderParams* handle, unsigned char* buffer, size_t size) {
    const vorn::Id3Tag* tag = vorn::tag_of(handle);
    // An invalid handle or a missing state yields 0, not the 128-byte size.
    if (tag == nullptr) return 0;
    return vorn::render_id3v1(*tag, buffer, size);
}
