// Frame assembly: header words, side information, main data and stuffing,
// checked byte for byte where the layout is fixed and by decoding with
// libmpg123 where the decoder is the judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/huffman_tables.h"
#include "support/frame_writer_fixture.h"
#include "support/mp3_decode.h"

namespace vorn {
namespace {

using test::make_stream_state;
using test::StreamSetup;

// Each case feeds the stream setup and the config; `expected` is the whole 32-bit header word.
struct HeaderCase {
    const char* name;
    int rate;
    int channel_mode;
    int kbps;
    int padding;
    int mode_extension;
    bool crc;
    int copyright;
    int original;
    int emphasis;
    uint32_t expected;
};

TEST(HeaderWord, FieldsForEveryVersion) {
    const HeaderCase cases[] = {
        {"mpeg1 44.1k 128 stereo", 44100, kModeStereo, 128, 0, 0, false, 0, 1, 0, 0xFFFB9004u},
        {"mpeg1 48k 320 joint ms padded", 48000, kModeJointStereo, 320, 1, 2, false, 0, 1, 0, 0xFFFBE664u},
        {"mpeg2 22.05k 64 mono crc", 22050, kModeMono, 64, 0, 0, true, 1, 0, 1, 0xFFF280C9u},
        {"mpeg2.5 8k 8 stereo", 8000, kModeStereo, 8, 0, 0, false, 0, 1, 0, 0xFFE31804u},
    };
    for (const HeaderCase& hc : cases) {
        StreamSetup setup;
        setup.rate = hc.rate;
        setup.kbps = hc.kbps;
        setup.crc = hc.crc;
        // A fresh state for each case lets the rate and bitrate pick the version and
        // bitrate_index, while padding and mode extension are passed per call.
        auto state = make_stream_state(setup);
        EncoderConfig& c = state->config;
        c.mode = hc.channel_mode;
        c.copyright = hc.copyright;
        c.original = hc.original;
        c.emphasis = hc.emphasis;
        EXPECT_EQ(build_header_word(c, state->bitrate_index, hc.padding, hc.mode_extension), hc.expected) << hc.name;
    }
}

TEST(MusicCrc, CheckValueAndContinuation) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
    // The nine ASCII digits are the usual CRC check input, and the expected value pins down the
    // polynomial and the bit order.
    EXPECT_EQ(music_crc_update(0, bytes, 9), 0xBB3D);

    // The eight-byte steps must agree with a plain bytewise CRC for every
    // length and every split point.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(61);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // Lengths run from 0 to 61, so every remainder modulo eight occurs several times.
    for (int len = 0; len <= static_cast<int>(data.size()); ++len) {
        uint16_t bytewise = 0;
        for (int i = 0; i < len; ++i) bytewise = music_crc_update(bytewise, &data[static_cast<size_t>(i)], 1);
        EXPECT_EQ(music_crc_update(0, data.data(), len), bytewise) << "length " << len;
        // For example, len 61 gives split 20: the CRC of the first 20 bytes is continued over the
        // remaining 41 and must equal the one-pass value.
        const int split = len / 3;
        EXPECT_EQ(music_crc_update(music_crc_update(0, data.data(), split), data.data() + split, len - split), bytewise);
    }
}

// Silent frames through the reservoir, decoded by libmpg123.
struct SilentCase {
    const char* name;
    int rate;
    int channels;
    int kbps;
    bool crc;
};

TEST(SilentStream, DecodesCleanlyInEveryVersion) {
    const SilentCase cases[] = {
        {"mpeg1 stereo", 44100, 2, 128, false}, {"mpeg1 mono crc", 48000, 1, 64, true},
        {"mpeg2 mono", 22050, 1, 32, false},    {"mpeg2 stereo crc", 24000, 2, 64, true},
        {"mpeg2.5 stereo", 8000, 2, 16, false}, {"mpeg2.5 mono crc", 11025, 1, 8, true},
    };
    constexpr int kFrames = 20;
    for (const SilentCase& sc : cases) {
        // Aggregate initialization in field order: rate, channels, kbps, crc.
        StreamSetup setup{sc.rate, sc.channels, sc.kbps, sc.crc};
        auto state = make_stream_state(setup);
        std::vector<unsigned char> out;
        for (int f = 0; f < kFrames; ++f) ASSERT_EQ(test::write_frame(*state, out), 0) << sc.name;
        test::finish_stream(*state, out);
        const int frame_bytes = current_frame_bits(*state) / 8;
        // Equality holds only if every frame has the size current_frame_bits reports after the
        // last frame and nothing else is written.
        EXPECT_EQ(out.size(), static_cast<size_t>(kFrames * frame_bytes)) << sc.name;

        test::DecodeOptions options;
        // Without gapless trimming the decoder returns every sample of every frame, which the
        // sample count below relies on.
        options.gapless = false;
        const test::DecodedStream decoded = test::decode_mp3(out, options);
        EXPECT_TRUE(decoded.clean()) << sc.name << (decoded.messages.empty() ? "" : decoded.messages[0]);
        ASSERT_EQ(decoded.frame_count(), static_cast<size_t>(kFrames)) << sc.name;
        EXPECT_EQ(decoded.frames[0].crc, sc.crc) << sc.name;
        EXPECT_EQ(decoded.frames[0].bitrate_kbps, sc.kbps) << sc.name;
        EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kFrames * test::samples_per_frame(*state)));
        for (const auto& channel : decoded.pcm) {
            // Silence must decode to exact zeros, not just to something quiet.
            EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float v) { return v == 0.0f; })) << sc.name;
        }
    }
}

TEST(FrameCrc, MatchesTheCheckValueOverItsByteRange) {
    // The header CRC covers bytes 2-3 and 6 .. side_info_bytes-1; placing
    // "123456789" there must give the check value of this CRC (0xAEE7).
    auto state = make_stream_state({});
    // With 13 bytes the covered range is bytes 2-3 and 6-12, exactly the nine digits; bytes 4-5,
    // where the result is stored, start at zero and are skipped.
    state->config.side_info_bytes = 13;
    unsigned char frame[13] = {0xFF, 0xFB, '1', '2', 0, 0, '3', '4', '5', '6', '7', '8', '9'};
    frame_crc16(*state, frame);
    EXPECT_EQ(frame[4], 0xAE);
    EXPECT_EQ(frame[5], 0xE7);
}

TEST(FrameCrc, WrittenIntoProtectedFrames) {
    auto state = make_stream_state({44100, 2, 128, true});
    std::vector<unsigned char> out;
    ASSERT_EQ(test::write_frame(*state, out), 0);
    test::finish_stream(*state, out);
    // 38 bytes are the 4-byte header, the 2-byte CRC and 32 bytes of side information for stereo
    // at this rate.
    ASSERT_GE(out.size(), 38u);
    EXPECT_EQ(out[1] & 1, 0) << "protection bit must be 0 with CRC";
    std::vector<unsigned char> copy(out.begin(), out.begin() + 38);
    // The stored CRC bytes are cleared and recomputed, so the check compares against what
    // frame_crc16 itself produces.
    copy[4] = copy[5] = 0;
    frame_crc16(*state, copy.data());
    EXPECT_EQ(copy[4], out[4]);
    EXPECT_EQ(copy[5], out[5]);
}

// Stuffing bits right after the first frame's side information.
struct StuffingCase {
    const char* name;
    int bits;
    std::vector<unsigned char> expected;
};

TEST(Stuffing, LettersVersionAndFlagBits) {
    const StuffingCase cases[] = {
        {"five flag bits alternate from 0", 5, {0x50}},
        {"letters then three flags", 35, {'V', 'O', 'R', 'N', 0x40}},
        {"40 bits: letters and 8 flags", 40, {'V', 'O', 'R', 'N', 0x55}},
        {"64 bits: letters, version, 8 flags", 64, {'V', 'O', 'R', 'N', '4', '.', '1', 0x55}},
    };
    for (const StuffingCase& sc : cases) {
        // A silent first frame at 128 kbit/s keeps all its bits in the
        // reservoir, so its header is still pending when the stuffing starts.
        auto state = make_stream_state({});
        std::vector<unsigned char> out;
        ASSERT_EQ(test::write_frame(*state, out), 0);
        ASSERT_TRUE(out.empty());
        // The requested number of stuffing bits goes into the pending frame.
        drain_into_ancillary(*state, sc.bits);
        std::vector<unsigned char> bytes(64);
        const int n = copy_encoded_bytes(*state, bytes.data(), 64, 1);
        const int sib = state->config.side_info_bytes;
        // sib counts from the frame's first byte, as in the CRC test, where the range ends at
        // side_info_bytes-1.
        ASSERT_EQ(n, sib + static_cast<int>(sc.expected.size())) << sc.name;
        EXPECT_EQ(bytes[0], 0xFF) << sc.name;
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + sib, bytes.begin() + n), sc.expected) << sc.name;
    }
}

TEST(CopyOut, CapacityFlagsAndCounts) {
    auto state = make_stream_state({});
    add_stream_bytes(*state, 0xAB, 10);
    unsigned char small[4];
    // A buffer too small returns -1 and keeps the data, so the next copy still gets all 10 bytes.
    EXPECT_EQ(copy_encoded_bytes(*state, small, 4, 0), -1) << "too small: nothing consumed";
    EXPECT_EQ(copy_encoded_bytes(*state, nullptr, 100, 0), -1);
    unsigned char out[16] = {};
    EXPECT_EQ(copy_encoded_bytes(*state, out, 16, 0), 10);
    EXPECT_EQ(out[9], 0xAB);
    // After everything has been copied out, another copy returns 0.
    EXPECT_EQ(copy_encoded_bytes(*state, out, 16, 0), 0) << "empty buffer";
    EXPECT_EQ(state->vbr_seek.bytes_written, 0) << "non-audio bytes are not counted";
    EXPECT_EQ(state->vbr_seek.music_crc, 0);

    std::vector<unsigned char> stream;
    ASSERT_EQ(test::write_frame(*state, stream), 0);
    // After one frame, the counters cover exactly that frame's bytes, which also shows that the 10
    // raw bytes were left out.
    EXPECT_EQ(state->vbr_seek.bytes_written, static_cast<int64_t>(stream.size()));
    EXPECT_EQ(state->vbr_seek.music_crc, music_crc_update(0, stream.data(), static_cast<int>(stream.size())));
}

TEST(AddStreamBytes, MovesPendingHeadersBack) {
    auto state = make_stream_state({});
    constexpr int kPrefix = 100;
    add_stream_bytes(*state, 0x5A, kPrefix);
    std::vector<unsigned char> out;
    std::vector<unsigned char> prefix(kPrefix);
    // The prefix is taken out before any frame, so the frames that follow must start right after
    // it.
    ASSERT_EQ(copy_encoded_bytes(*state, prefix.data(), kPrefix, 0), kPrefix);
    for (int f = 0; f < 5; ++f) ASSERT_EQ(test::write_frame(*state, out), 0);
    test::finish_stream(*state, out);
    EXPECT_TRUE(std::all_of(prefix.begin(), prefix.end(), [](unsigned char b) { return b == 0x5A; }));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 0xFF);
    // The stream after the prefix starts with a frame sync: 0xFF followed by the top three bits
    // set.
    EXPECT_EQ(out[1] & 0xE0, 0xE0);
    test::DecodeOptions options;
    options.gapless = false;
    EXPECT_EQ(test::decode_mp3(out, options).frame_count(), 5u);
}

TEST(AddStreamBytes, RefusesMoreThanTheBufferHolds) {
    auto state = make_stream_state({});
    // One byte over capacity leaves byte_index at -1 and the first header's insert position
    // unchanged at 0.
    add_stream_bytes(*state, 0x11, kBitstreamBufferBytes + 1);
    EXPECT_EQ(state->bitstream.byte_index, -1);
    EXPECT_EQ(state->bitstream.header[0].insert_at, 0);
}

}  // namespace
}  // namespace vorn
