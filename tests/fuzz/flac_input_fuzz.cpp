// Fuzzes FLAC and Ogg FLAC input from an in-memory stream: recognition, the
// metadata (stream facts, comments, pictures), decoding to the end or to
// the first damage, and the carrying of the tags into the encoder's ID3 tags
// with the rendered tag's picture type. The first byte chooses the settings
// that change how the input is read and tagged; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/source_tags.h"

namespace {

constexpr int kMaxBlocks = 4096;
constexpr size_t kMaxTagBytes = size_t(1) << 26;

void configure(uint8_t flags, vorn::FrontendOptions& options, EncoderParams* handle) {
    options.silent = 10;
    options.input_format = (flags & 1) ? vorn::kInputOggVorbis : vorn::kInputUnknown;
    options.ignore_length = (flags >> 1) & 1;
    options.tags.no_source_tags = (flags >> 2) & 1;
    if (flags & 0x08) {
        options.tags.id3v2_utf8 = 1;
        encoder_id3_force_v2_utf8(handle);
    }
    if (flags & 0x10) {
        encoder_id3_set_title(handle, "given");
        options.tags.given_frames = {"TIT2", vorn::kPictureFrameKey};
    }
}

void read_to_the_end(vorn::AudioReader& reader, EncoderParams* handle, uint8_t flags) {
    if (flags & 0x20) reader.frame_samples = 576;
    std::vector<int32_t> l(vorn::kMaxBlockSamples), r(vorn::kMaxBlockSamples);
    std::vector<int16_t> sl(vorn::kMaxBlockSamples), sr(vorn::kMaxBlockSamples);
    for (int block = 0; block < kMaxBlocks; ++block) {
        const int n = (flags & 0x40) && block % 2 == 1 ? vorn::read_block_int16(reader, handle, sl.data(), sr.data())
                                                         : vorn::read_block_int32(reader, handle, l.data(), r.data());
        if (n <= 0) break;
    }
}

void render_tag(EncoderParams* handle) {
    const size_t size = encoder_render_id3v2(handle, nullptr, 0);
    if (size == 0 || size > kMaxTagBytes) return;
    std::vector<unsigned char> tag(size);
    encoder_render_id3v2(handle, tag.data(), tag.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    EncoderParams* handle = encoder_create();
    if (handle == nullptr) return 0;
    vorn::FrontendOptions options;
    configure(data[0], options, handle);
    std::vector<uint8_t> bytes(data + 1, data + size);
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (stream == nullptr) {
        encoder_close(handle);
        return 0;
    }
    vorn::AudioReader* reader = vorn::open_input_stream(handle, options, stream, true, "fuzz.flac");
    if (reader != nullptr) {
        read_to_the_end(*reader, handle, data[0]);
        render_tag(handle);
    }
    vorn::close_input(reader);
    encoder_close(handle);
    return 0;
}
