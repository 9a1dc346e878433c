// Block switching seen in the bitstream: an impulse train over a quiet tonal
// bed must be coded with short blocks at the attacks and long blocks between
// them. Block types are read from each frame's side information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "encoder/encoder.h"
#include "support/mp3_decode.h"
#include "support/encoder_handle.h"
#include "support/stream_encode.h"

namespace {

constexpr int kRate = 44100;
constexpr int kGranule = 576;

using vorn::test::Handle;

// Reads big-endian bit fields from a byte span.
class BitReader {
public:
    BitReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    uint32_t read(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            const size_t byte = pos_ >> 3;
            const uint32_t bit = byte < size_ ? (data_[byte] >> (7 - (pos_ & 7))) & 1u : 0u;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Block type of every granule of channel 0, in stream order, from an MPEG-1
// stream without CRC whose every frame starts right after the previous one.
std::vector<int> granule_block_types(const std::vector<unsigned char>& bytes) {
    static constexpr int kBitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    std::vector<int> types;
    size_t at = 0;
    while (at + 4 + 32 <= bytes.size()) {
        const unsigned char* h = bytes.data() + at;
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) break;  // MPEG-1 Layer III, no CRC
        const int kbps = kBitrates[h[2] >> 4];
        const int padding = (h[2] >> 1) & 1;
        const bool mono = (h[3] >> 6) == 3;
        const int channels = mono ? 1 : 2;
        BitReader side(h + 4, 32);
        side.read(9);                      // main_data_begin
        side.read(mono ? 5 : 3);           // private_bits
        side.read(4 * channels);           // scfsi
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                side.read(12 + 9 + 8 + 4);  // part2_3_length, big_values, global_gain, scalefac_compress
                int block_type = 0;
                if (side.read(1)) {         // window_switching_flag
                    block_type = static_cast<int>(side.read(2));
                    side.read(1 + 2 * 5 + 3 * 3);
                } else {
                    side.read(3 * 5 + 4 + 3);
                }
                side.read(3);  // preflag, scalefac_scale, count1table_select
                if (ch == 0) types.push_back(block_type);
            }
        }
        at += 144000 * kbps / kRate + padding;
    }
    return types;
}

// A castanets-like signal: sharp decaying noise clicks at the given sample
// positions over a quiet 440 Hz tone.
std::vector<float> impulse_train(size_t n, const std::vector<size_t>& attacks) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.02f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (size_t a : attacks) {
        for (size_t k = 0; k < 400 && a + k < n; ++k) {
            x[a + k] += 0.7f * noise(rng) * std::exp(-static_cast<float>(k) / 60.0f);
        }
    }
    return x;
}

// The signal on both channels, in one encoding call, without a Xing/Info frame.
std::vector<unsigned char> encode(const std::vector<float>& pcm) {
    Handle h(encoder_create());
    EncoderParams* p = h.get();
    encoder_set_input_rate(p, kRate);
    encoder_set_input_channels(p, 2);
    encoder_set_cbr_bitrate(p, 128);
    encoder_set_write_vbr_tag(p, 0);
    vorn::test::StreamEncodeResult e = vorn::test::encode_stream(
        p, pcm.size(),
        [&](size_t pos, int count, unsigned char* out, int out_size) {
            return encoder_encode_buffer_float(p, pcm.data() + pos, pcm.data() + pos, count, out, out_size);
        },
        {.block_samples = std::max<size_t>(pcm.size(), 1), .announce_length = false});
    EXPECT_EQ(e.status, 0);
    return std::move(e.bytes);
}

TEST(TransientBlocks, ShortBlocksAtTheAttacksAndLongBlocksBetween) {
    const size_t n = kRate;  // one second
    std::vector<size_t> attacks;
    for (size_t a = 9000; a + 4000 < n; a += 9000) attacks.push_back(a);
    const std::vector<unsigned char> stream = encode(impulse_train(n, attacks));
    ASSERT_TRUE(vorn::test::decode_mp3(stream, {.gapless = false}).clean());

    const std::vector<int> types = granule_block_types(stream);
    ASSERT_GE(types.size(), n / kGranule);

    // Granule k holds the input around samples (k - 1) * 576 .. k * 576: the
    // encoder delays its input by one granule.
    auto granule_of = [](size_t sample) { return static_cast<int>(sample / kGranule) + 1; };
    std::vector<bool> near_attack(types.size(), false);
    for (size_t a : attacks) {
        const int k = granule_of(a);
        bool short_here = false;
        for (int j = k - 1; j <= k + 1; ++j) short_here |= types[j] == 2;
        EXPECT_TRUE(short_here) << "no short block at the attack at sample " << a;
        for (int j = k - 3; j <= k + 3; ++j) {
            if (j >= 0 && j < static_cast<int>(types.size())) near_attack[j] = true;
        }
    }
    // The first granules see the start-up transient of the stream itself.
    for (size_t k = 3; k < types.size(); ++k) {
        if (!near_attack[k]) {
            EXPECT_EQ(types[k], 0) << "granule " << k << " is far from every attack";
        }
    }
}

}  // namespace
