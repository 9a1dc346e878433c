// The ID3v2 tag: version 2.3, or 2.4 when its texts are UTF-8, with the
// frames in the order they were first set, the picture last and the padding.
#include <cstring>
#include <string>

#include "encoder/encoder.h"
#include "tags/id3_album_art.h"
#include "tags/id3_frames.h"
#include "tags/id3_handle.h"
#include "tags/id3_render.h"

namespace vorn {
namespace {

constexpr uint64_t kHeaderBytes = 10;
constexpr uint64_t kFrameHeaderBytes = 10;
constexpr uint64_t kLargestBody = 0x0FFFFFFF;  // what a 28-bit synchsafe size can state
constexpr unsigned char kVersion23 = 3;
constexpr unsigned char kVersion24 = 4;
constexpr uint64_t kEncodingByte = 1;
constexpr uint64_t kPictureTypeAndDescription = 2;  // picture type 0 and an empty description
constexpr uint32_t kMillisecondsPerSecond = 1000;

constexpr uint32_t kComm = id3_frame_id("COMM");
constexpr uint32_t kUser = id3_frame_id("USER");
// The year: TYER in version 2.3; version 2.4 has no TYER and keeps the year
// as the recording time TDRC.
constexpr uint32_t kTyer = id3_frame_id("TYER");
constexpr uint32_t kTdrc = id3_frame_id("TDRC");

bool is_url_frame(const Id3Frame& f) { return (f.frame_id >> 24) == 'W'; }
bool has_language(const Id3Frame& f) { return f.frame_id == kComm || f.frame_id == kUser; }

uint64_t string_bytes(const Id3Text& t) { return t.is_utf16() ? 2 * uint64_t{t.length()} : t.length(); }
uint64_t terminated_bytes(const Id3Text& t) { return string_bytes(t) + (t.is_utf16() ? 2 : 1); }
// A URL is written as single bytes, without a UTF-16 mark.
uint64_t url_bytes(const Id3Text& t) { return t.is_utf16() && t.length() > 0 ? t.length() - 1 : t.length(); }

// Size of a frame with its header; 0 for a URL frame without URL.
uint64_t frame_bytes(const Id3Frame& f) {
    if (has_language(f)) {
        return kFrameHeaderBytes + kEncodingByte + kId3LanguageBytes + terminated_bytes(f.description) +
               string_bytes(f.text);
    }
    if (is_url_frame(f)) {
        if (f.has_description) {
            return kFrameHeaderBytes + kEncodingByte + terminated_bytes(f.description) + url_bytes(f.text);
        }
        return url_bytes(f.text) == 0 ? 0 : kFrameHeaderBytes + url_bytes(f.text);
    }
    return kFrameHeaderBytes + kEncodingByte + (f.has_description ? terminated_bytes(f.description) : 0) +
           string_bytes(f.text);
}

bool frame_is_written(const Id3Frame& f) { return frame_bytes(f) > kFrameHeaderBytes; }

bool has_frame(const Id3Tag& tag, uint32_t frame_id) {
    for (const Id3Frame& f : tag.frames) {
        if (f.frame_id == frame_id && frame_is_written(f)) return true;
    }
    return false;
}

// Whether a frame goes into a tag of `version`: in version 2.4 the year
// frame is left out when the caller set TDRC itself.
bool frame_is_written(const Id3Tag& tag, const Id3Frame& f, unsigned char version) {
    if (!frame_is_written(f)) return false;
    return !(version == kVersion24 && f.frame_id == kTyer && has_frame(tag, kTdrc));
}

uint32_t frame_id_in(const Id3Frame& f, unsigned char version) {
    return version == kVersion24 && f.frame_id == kTyer ? kTdrc : f.frame_id;
}

uint64_t picture_bytes(const Id3Tag& tag) {
    if (tag.album_art.empty()) return 0;
    return kFrameHeaderBytes + kEncodingByte + std::strlen(picture_mime_type(tag.album_art_type)) + 1 +
           kPictureTypeAndDescription + tag.album_art.size();
}

uint64_t tag_bytes(const Id3Tag& tag, unsigned char version) {
    uint64_t total = kHeaderBytes + picture_bytes(tag);
    for (const Id3Frame& f : tag.frames) {
        if (frame_is_written(tag, f, version)) total += frame_bytes(f);
    }
    if ((tag.tag_flags & kId3PadV2) != 0) total += tag.padding_size;
    return total;
}

// The length of the input in milliseconds, for players that show it before
// reading the stream.
void set_length_frame(Id3Tag& tag, const EncoderParams& params) {
    if (params.expected_samples == kSamplesUnknown || params.input_rate <= 0) return;
    const uint64_t ms = uint64_t{params.expected_samples} * kMillisecondsPerSecond / uint64_t(params.input_rate);
    store_frame(tag, id3_frame_id("TLEN"), nullptr, false, Id3Text{}, field_text(tag, std::to_string(ms)));
}

class TagWriter {
public:
    explicit TagWriter(unsigned char* out) : out_(out) {}

    void byte(unsigned char b) { *out_++ = b; }
    void bytes(const void* data, size_t n) {
        std::memcpy(out_, data, n);
        out_ += n;
    }
    void be32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<unsigned char>(v >> shift));
    }
    // Four bytes of seven bits each, most significant first.
    void synchsafe(uint32_t v) {
        for (int shift = 21; shift >= 0; shift -= 7) byte(static_cast<unsigned char>((v >> shift) & 0x7F));
    }
    // UTF-16 little-endian, so the mark reads FF FE.
    void string(const Id3Text& t, bool terminated) {
        if (t.is_utf16()) {
            for (char16_t u : t.units) {
                byte(static_cast<unsigned char>(u & 0xFF));
                byte(static_cast<unsigned char>(u >> 8));
            }
            if (terminated) {
                byte(0);
                byte(0);
            }
            return;
        }
        bytes(t.bytes.data(), t.bytes.size());
        if (terminated) byte(0);
    }
    void url(const Id3Text& t) {
        if (!t.is_utf16()) return string(t, false);
        for (size_t i = 1; i < t.units.size(); ++i) byte(static_cast<unsigned char>(t.units[i] & 0xFF));
    }
    unsigned char* position() const { return out_; }

private:
    unsigned char* out_;
};

void write_frame_header(TagWriter& w, uint32_t frame_id, uint64_t size, unsigned char version) {
    w.be32(frame_id);
    const auto payload = static_cast<uint32_t>(size - kFrameHeaderBytes);
    if (version == kVersion24) {
        w.synchsafe(payload);
    } else {
        w.be32(payload);
    }
    w.byte(0);
    w.byte(0);
}

void write_frame(TagWriter& w, const Id3Frame& f, unsigned char version) {
    write_frame_header(w, frame_id_in(f, version), frame_bytes(f), version);
    if (has_language(f)) {
        w.byte(static_cast<unsigned char>(f.text.encoding));
        w.bytes(f.language, kId3LanguageBytes);
        w.string(f.description, true);
        w.string(f.text, false);
    } else if (is_url_frame(f)) {
        if (f.has_description) {
            w.byte(static_cast<unsigned char>(f.description.encoding));
            w.string(f.description, true);
        }
        w.url(f.text);
    } else {
        w.byte(static_cast<unsigned char>(f.text.encoding));
        if (f.has_description) w.string(f.description, true);
        w.string(f.text, false);
    }
}

void write_picture(TagWriter& w, const Id3Tag& tag, unsigned char version) {
    const char* mime = picture_mime_type(tag.album_art_type);
    write_frame_header(w, id3_frame_id("APIC"), picture_bytes(tag), version);
    w.byte(static_cast<unsigned char>(Id3Encoding::kLatin1));
    w.bytes(mime, std::strlen(mime) + 1);
    w.byte(tag.album_art_content);
    w.byte(0);
    w.bytes(tag.album_art.data(), tag.album_art.size());
}

// Version 2.3 knows no UTF-8 encoding byte, so a tag holding a UTF-8 string
// (set through a UTF-8 setter without UTF8_V2) is written as version 2.4,
// where every reader takes it; otherwise it would read as an unknown encoding.
unsigned char tag_version(const Id3Tag& tag) {
    if ((tag.tag_flags & kId3Utf8V2) != 0) return kVersion24;
    for (const Id3Frame& f : tag.frames) {
        if (!frame_is_written(f)) continue;
        if (f.text.encoding == Id3Encoding::kUtf8) return kVersion24;
        if (f.has_description && f.description.encoding == Id3Encoding::kUtf8) return kVersion24;
    }
    return kVersion23;
}

}  // namespace

bool id3v2_due(const Id3Tag& tag) {
    if ((tag.tag_flags & kId3V1Only) != 0) return false;
    if (tag.title.size() > kId3v1FieldBytes || tag.artist.size() > kId3v1FieldBytes ||
        tag.album.size() > kId3v1FieldBytes || tag.comment.size() > kId3v1FieldBytes) {
        return true;
    }
    if (tag.track != 0 && tag.comment.size() > kId3v1CommentWithTrackBytes) return true;
    return (tag.tag_flags & (kId3AddV2 | kId3V2Only)) != 0;
}

size_t render_id3v2(Id3Tag& tag, const EncoderParams& params, unsigned char* buffer, size_t size) {
    if (!id3v2_due(tag)) return 0;
    set_length_frame(tag, params);
    const unsigned char version = tag_version(tag);
    const uint64_t total = tag_bytes(tag, version);
    if (total > kLargestBody + kHeaderBytes) return 0;
    if (buffer == nullptr || size < total) return static_cast<size_t>(total);

    TagWriter w(buffer);
    w.bytes("ID3", 3);
    w.byte(version);
    w.byte(0);  // revision
    w.byte(0);  // flags
    w.synchsafe(static_cast<uint32_t>(total - kHeaderBytes));
    for (const Id3Frame& f : tag.frames) {
        if (frame_is_written(tag, f, version)) write_frame(w, f, version);
    }
    if (!tag.album_art.empty()) write_picture(w, tag, version);
    const auto written = static_cast<size_t>(w.position() - buffer);
    std::memset(w.position(), 0, static_cast<size_t>(total) - written);
    return static_cast<size_t>(total);
}

}  // namespace vorn

extern "C" size_t encoder_render_id3v2(EncoderParams* handle, unsigned char* buffer, size_t size) {
    vorn::Id3Tag* tag = vorn::tag_of(handle);
    if (tag == nullptr) return 0;
    try {
        return vorn::render_id3v2(*tag, *handle, buffer, size);
    } catch (const std::bad_alloc&) {
        // Without memory for the length frame there is no tag to offer.
        return 0;
    }
}
