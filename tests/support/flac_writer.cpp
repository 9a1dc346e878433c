/*
 * Builds FLAC and Ogg FLAC test files by running libFLAC's stream encoder into a temporary file
 * and reading the bytes back. comment_block and picture_block wrap libFLAC metadata objects in
 * owning pointers. flac_file hands their raw pointers to the encoder, encodes the interleaved
 * samples, and can clear the STREAMINFO total sample count afterwards. flac_test_samples makes
 * sample data of any width, and the tiny picture builders return fixed image bytes.
 */
#include "support/flac_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace vorn::test {
namespace {

// STREAMINFO starts after "fLaC" and the 4-byte block header; its 36-bit
// total sample count takes the low 4 bits of byte 13 and bytes 14 to 17.
constexpr size_t kStreamInfoAt = 8;
// So the total count spans the low nibble of byte 21 and bytes 22 to 25 of the file.
constexpr size_t kTotalSamplesAt = kStreamInfoAt + 13;

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

Metadata comment_block(const std::vector<std::string>& comments) {
    Metadata block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    for (const std::string& comment : comments) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        entry.length = FLAC__uint32(comment.size());
        entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(comment.data()));
        // With copy set to true libFLAC stores its own copy of the entry, so the const_cast only
        // fits the non-const parameter.
        FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, true);
    }
    return block;
}

Metadata picture_block(const FlacPicture& picture) {
    Metadata block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    block->data.picture.type = FLAC__StreamMetadata_Picture_Type(picture.type);
    FLAC__metadata_object_picture_set_mime_type(block.get(), const_cast<char*>(picture.mime.c_str()), true);
    // The local copy gives the non-const pointer that set_data takes. With copy true libFLAC keeps
    // its own buffer, so the local can go at return.
    Bytes data = picture.data;
    FLAC__metadata_object_picture_set_data(block.get(), data.data(), FLAC__uint32(data.size()), true);
    // Fixed 1x1, 24-bit dimensions are written whatever the image bytes hold.
    block->data.picture.width = 1;
    block->data.picture.height = 1;
    block->data.picture.depth = 24;
    return block;
}

}  // namespace

Bytes flac_file(const FlacSpec& layout, const std::vector<int32_t>& samples) {
    TempDir dir;
    const std::string path = dir.file(layout.ogg ? "fixture.oga" : "fixture.flac");
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr) return {};
    FLAC__stream_encoder_set_channels(encoder, unsigned(layout.channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, unsigned(layout.bits));
    FLAC__stream_encoder_set_sample_rate(encoder, unsigned(layout.sample_rate));
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // 4-bit and 32-bit samples lie outside the streamable subset.
    FLAC__stream_encoder_set_streamable_subset(encoder, false);
    // The owning blocks stay alive until the function returns, past finish, because the encoder is
    // given only raw pointers to them.
    std::vector<Metadata> blocks;
    if (!layout.comments.empty()) blocks.push_back(comment_block(layout.comments));
    for (const FlacPicture& picture : layout.pictures) blocks.push_back(picture_block(picture));
    std::vector<FLAC__StreamMetadata*> pointers;
    for (Metadata& block : blocks) pointers.push_back(block.get());
    if (!pointers.empty()) FLAC__stream_encoder_set_metadata(encoder, pointers.data(), unsigned(pointers.size()));
    const FLAC__StreamEncoderInitStatus init =
        layout.ogg ? FLAC__stream_encoder_init_ogg_file(encoder, path.c_str(), nullptr, nullptr)
                   : FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr);
    bool ok = init == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // Whole interleaved frames: 22050 stereo samples give 11025 frames. Integer division drops a
    // trailing partial frame.
    const unsigned frames = unsigned(samples.size() / size_t(layout.channels));
    if (ok && frames > 0) ok = FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames);
    // finish is evaluated before the && test, so it runs even when init or processing failed. Its
    // own failure also makes the result empty.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (!ok) return {};
    const std::string text = read_file(path);
    Bytes bytes(text.begin(), text.end());
    // Ogg FLAC is skipped because its STREAMINFO sits inside an Ogg page rather than at byte 8.
    // The size test makes sure bytes 21 to 25 exist.
    if (!layout.total_known && !layout.ogg && bytes.size() > kTotalSamplesAt + 5) {
        bytes[kTotalSamplesAt] &= 0xF0;
        std::memset(&bytes[kTotalSamplesAt + 1], 0, 4);
    }
    return bytes;
}

std::vector<int32_t> flac_test_samples(size_t frames, int channels, int bits, int rate) {
    // A quarter of the signed range, which is half the positive peak: 16 bits gives 2^14 = 16384
    // against a limit of 32767.
    const double half_scale = std::ldexp(1.0, bits - 2);
    // The ramp adds 0 to 7, or only 0 or 1 at 4 bits or fewer. At 4 bits the range is -8..7, and a
    // sine of peak 4 plus 1 still fits.
    const int32_t ramp_mask = bits > 4 ? 0x7 : 0x1;
    std::vector<int32_t> out;
    out.reserve(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Channel 0 runs at 550 Hz and channel 1 at 990 Hz, so each channel is 440 Hz above
            // the one before.
            const double f = 440.0 * (c + 1) + 110.0;
            const double v = half_scale * std::sin(2.0 * M_PI * f * double(i) / rate);
            out.push_back(int32_t(std::lround(v)) + (int32_t(i) & ramp_mask));
        }
    }
    return out;
}

Bytes tiny_png() {
    return {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
            0xDE, 0x00, 0x00, 0x00, 0x0C, 'I',  'D',  'A',  'T',  0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
            0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 'I',  'E',  'N',
            'D',  0xAE, 0x42, 0x60, 0x82};
}

Bytes tiny_jpeg() {
    // Start of image, a comment segment naming the fixture, end of image.
    return {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0A, 'b', 'a', 'c', 'k', '-', 'j', 'p', 'g', 0xFF, 0xD9};
}

}  // namespace vorn::test
