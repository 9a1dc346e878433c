// The picture of the ID3v2 tag: recognised by its signature as JPEG, PNG
// or GIF and kept as a copy.
#include "tags/id3_album_art.h"

#include <cstring>

#include "encoder/encoder.h"
#include "tags/id3_handle.h"

namespace vorn {
namespace {

constexpr size_t kShortestJpeg = 3;
constexpr size_t kShortestPngOrGif = 5;
constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8};
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G'};
constexpr unsigned char kGifSignature[] = {'G', 'I', 'F', '8'};

template <size_t N>
bool starts_with(const unsigned char* data, const unsigned char (&signature)[N]) {
    return std::memcmp(data, signature, N) == 0;
}

Id3PictureType picture_type(const unsigned char* data, size_t size) {
    // A JPEG needs at least 3 bytes and a 2-byte signature match; PNG and GIF need 5 bytes and a
    // 4-byte match, so a 4-byte buffer holding only the PNG signature is rejected.
    if (size < kShortestJpeg) return Id3PictureType::kNone;
    if (starts_with(data, kJpegSignature)) return Id3PictureType::kJpeg;
    if (size < kShortestPngOrGif) return Id3PictureType::kNone;
    if (starts_with(data, kPngSignature)) return Id3PictureType::kPng;
    if (starts_with(data, kGifSignature)) return Id3PictureType::kGif;
    return Id3PictureType::kNone;
}

}  // namespace

const char* picture_mime_type(Id3PictureType type) {
    switch (type) {
        case Id3PictureType::kJpeg: return "image/jpeg";
        case Id3PictureType::kPng: return "image/png";
        case Id3PictureType::kGif: return "image/gif";
        case Id3PictureType::kNone: break;
    }
    return "";
}

}  // namespace vorn

using namespace vorn;

extern "C" int encoder_id3_set_album_art(EncoderParams* handle, const void* data, size_t size) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return kId3Malformed;
    // Null data clears the picture and releases its memory; the tag flags stay as they are and the
    // call succeeds.
    if (data == nullptr) {
        tag->album_art.clear();
        tag->album_art.shrink_to_fit();
        tag->album_art_type = Id3PictureType::kNone;
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const Id3PictureType type = picture_type(bytes, size);
    // Bytes of an unrecognised kind are rejected and leave any earlier picture in place.
    if (type == Id3PictureType::kNone) return kId3Malformed;
    return guard_allocation([&] {
        tag->album_art.assign(bytes, bytes + size);
        tag->album_art_type = type;
        // Only ID3v2 carries a picture, so the v1-only flag is cleared and a v2 tag requested.
        tag->tag_flags = (tag->tag_flags & ~kId3V1Only) | kId3Changed | kId3AddV2;
        return 0;
    });
}

extern "C" int encoder_id3_set_album_art_type(EncoderParams* handle, int type) {
    Id3Tag* tag = tag_of(handle);
    // The content type must lie from kId3PictureContentOther to kId3PictureContentLast; it is
    // stored apart from the picture, so it can be set before or after it.
    if (tag == nullptr || type < kId3PictureContentOther || type > kId3PictureContentLast) return kId3Malformed;
    tag->album_art_content = static_cast<uint8_t>(type);
    return 0;
}
