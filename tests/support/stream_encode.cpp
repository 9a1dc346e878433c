/*
 * Drives an encoder handle through a whole stream the way a library caller would. encode_stream
 * optionally announces the length and initialises the handle, hands blocks to a caller-supplied
 * SampleFeed and flushes. It then patches the Xing/Info frame into the collected bytes with
 * write_tag_frame, which finds its place through tag_frame_offset, and finally reads the handle's
 * end-of-run counters. encode_float_stream supplies a feed that calls the float encoding entry.
 */
#include "support/stream_encode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorn::test {
namespace {

constexpr size_t kId3HeaderBytes = 10;
constexpr unsigned char kId3FooterFlag = 0x10;

}  // namespace

size_t tag_frame_offset(std::span<const unsigned char> bytes) {
    if (bytes.size() >= kId3HeaderBytes && std::memcmp(bytes.data(), "ID3", 3) == 0) {
        // The ID3v2 size is syncsafe, with 7 bits in each of bytes 6 to 9. For bytes 00 00 02 01
        // the size is 2 << 7 | 1 = 257, so the offset is 267, or 277 when byte 5 has the footer
        // flag.
        const size_t size = (static_cast<size_t>(bytes[6] & 0x7F) << 21) | ((bytes[7] & 0x7F) << 14) |
                            ((bytes[8] & 0x7F) << 7) | (bytes[9] & 0x7F);
        return kId3HeaderBytes + size + ((bytes[5] & kId3FooterFlag) ? kId3HeaderBytes : 0);
    }
    return 0;
}

size_t write_tag_frame(EncoderParams* h, std::vector<unsigned char>& bytes) {
    // The first call, with no buffer, only asks for the size. The second call fills the buffer and
    // must report the same size.
    const size_t tag_size = encoder_get_vbr_tag_frame(h, nullptr, 0);
    if (tag_size == 0) return 0;
    std::vector<unsigned char> tag(tag_size);
    const size_t at = tag_frame_offset(bytes);
    // If the frame would run past the collected bytes, nothing is written.
    if (encoder_get_vbr_tag_frame(h, tag.data(), tag.size()) != tag_size || at + tag_size > bytes.size()) return 0;
    std::memcpy(bytes.data() + at, tag.data(), tag_size);
    return tag_size;
}

StreamEncodeResult encode_stream(EncoderParams* h, size_t n, const SampleFeed& feed,
                                 const StreamEncodeOptions& options) {
    StreamEncodeResult e;
    if (options.initialise) {
        if (options.announce_length) encoder_set_expected_samples(h, static_cast<uint32_t>(n));
        if (encoder_init_params(h) != 0) {
            e.status = kStreamInitFailed;
            return e;
        }
    }
    e.scale = encoder_get_scale(h);
    std::vector<unsigned char> out(kStreamOutputBytes);
    // block_samples must be at least 1 or pos never advances. With n = 2500 and 1152, the blocks
    // hold 1152, 1152 and 196 samples.
    for (size_t pos = 0; pos < n; pos += options.block_samples) {
        const int count = static_cast<int>(std::min(options.block_samples, n - pos));
        const int r = feed(pos, count, out.data(), kStreamOutputBytes);
        if (r < 0) {
            // Bytes already collected stay in e.bytes; the flush and end-of-run reads are skipped.
            e.status = r;
            return e;
        }
        e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + r);
    }
    const int r = options.flush == StreamFlush::kGapless ? encoder_flush_gapless(h, out.data(), kStreamOutputBytes)
                                                         : encoder_flush(h, out.data(), kStreamOutputBytes);
    if (r < 0) {
        e.status = r;
        return e;
    }
    e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + r);
    // Checked after the flush, when the handle has its final tag frame state.
    e.has_tag = encoder_get_vbr_tag_frame(h, nullptr, 0) > 0;
    if (options.write_tag_frame) write_tag_frame(h, e.bytes);
    e.frames_encoded = encoder_get_frames_encoded(h);
    e.frame_estimate = encoder_get_frame_estimate(h);
    e.frame_samples = encoder_get_frame_samples(h);
    e.output_rate = encoder_get_output_rate(h);
    return e;
}

StreamEncodeResult encode_float_stream(EncoderParams* h, const std::vector<std::vector<float>>& pcm,
                                       const StreamEncodeOptions& options) {
    const size_t n = pcm.empty() ? 0 : pcm[0].size();
    return encode_stream(
        h, n,
        [&](size_t pos, int count, unsigned char* out, int out_size) {
            // A single channel passes a null right pointer; both pointers advance by pos into
            // their channel.
            const float* right = pcm.size() > 1 ? pcm[1].data() + pos : nullptr;
            return encoder_encode_buffer_float(h, pcm[0].data() + pos, right, count, out, out_size);
        },
        options);
}

}  // namespace vorn::test
