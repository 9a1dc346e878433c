// The Xing/Info frame: its size and placeholder, the seek table, the encoder
// tag byte layout, and a decoder that uses the tag to trim delay and padding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/frame_writer_fixture.h"
#include "support/mp3_decode.h"
#include "tags/xing.h"

namespace vorn {
namespace {

using test::make_stream_state;
using test::StreamSetup;

// A state that encoder_get_vbr_tag_frame accepts, with the tag reserved.
struct TagFixture {
    EncoderParams params;
    std::unique_ptr<EncoderState> state;

    explicit TagFixture(const StreamSetup& setup) : state(make_stream_state(setup)) {
        state->magic = kEncoderMagic;
        state->initialised = 1;
        state->config.write_vbr_tag = 1;
        params.state = state.get();
        params.gapless_count = -1;
    }

    std::vector<unsigned char> placeholder() {
        std::vector<unsigned char> bytes(kBitstreamBufferBytes);
        const int n = copy_encoded_bytes(*state, bytes.data(), static_cast<int>(bytes.size()), 0);
        bytes.resize(static_cast<size_t>(std::max(n, 0)));
        return bytes;
    }

    void record_frames(int n) {
        for (int i = 0; i < n; ++i) vbr_seek_add_frame(*state);
    }

    std::vector<unsigned char> tag_frame() {
        std::vector<unsigned char> frame(4096);
        const size_t n = encoder_get_vbr_tag_frame(&params, frame.data(), frame.size());
        frame.resize(n);
        return frame;
    }

    int tag_offset() const { return state->config.side_info_bytes - (state->config.error_protection ? 2 : 0); }
};

uint32_t be32(const std::vector<unsigned char>& f, int at) {
    return (uint32_t{f[at]} << 24) | (uint32_t{f[at + 1]} << 16) | (uint32_t{f[at + 2]} << 8) | f[at + 3];
}
int be16(const std::vector<unsigned char>& f, int at) { return (f[at] << 8) | f[at + 1]; }

struct SizeCase {
    const char* name;
    StreamSetup setup;
    int expected_size;
    const char* magic;
};

TEST(VbrTag, FrameSizeMagicAndPlaceholder) {
    const SizeCase cases[] = {
        {"mpeg1 vbr: nominal 128", {44100, 2, 128, false, false, kRateVbrDefault}, 417, "Xing"},
        {"mpeg1 cbr 320", {44100, 2, 320, false, false, kRateCbr}, 1044, "Info"},
        {"mpeg2.5 vbr: nominal 32", {8000, 2, 32, false, false, kRateVbrNew}, 288, "Xing"},
        {"abr is tagged Xing", {48000, 1, 128, false, false, kRateAbr}, 384, "Xing"},
        {"too small for the tag: disabled", {8000, 2, 8, false, false, kRateCbr}, 0, ""},
    };
    for (const SizeCase& sc : cases) {
        TagFixture fx(sc.setup);
        EXPECT_EQ(vbr_tag_init(*fx.state), 0) << sc.name;
        const std::vector<unsigned char> placeholder = fx.placeholder();
        ASSERT_EQ(placeholder.size(), static_cast<size_t>(sc.expected_size)) << sc.name;
        if (sc.expected_size == 0) {
            EXPECT_EQ(fx.state->config.write_vbr_tag, 0) << sc.name;
            continue;
        }
        EXPECT_EQ(placeholder[0], 0xFF) << sc.name;
        EXPECT_TRUE(std::all_of(placeholder.begin() + 4, placeholder.end(), [](unsigned char b) { return b == 0; }));
        fx.record_frames(1);
        const std::vector<unsigned char> frame = fx.tag_frame();
        ASSERT_EQ(frame.size(), static_cast<size_t>(sc.expected_size)) << sc.name;
        EXPECT_EQ(std::string(frame.begin() + fx.tag_offset(), frame.begin() + fx.tag_offset() + 4), sc.magic);
        // The header names the nominal bitrate without padding.
        EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.begin() + 4),
                  std::vector<unsigned char>(placeholder.begin(), placeholder.begin() + 4));
        EXPECT_EQ(frame[2] & 0x02, 0) << sc.name;
    }
}

TEST(VbrTag, ReturnValuesOfTheFrameQuery) {
    TagFixture fx({44100, 2, 128, false, false, kRateVbrDefault});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    unsigned char buffer[512];
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, buffer, sizeof(buffer)), 0u) << "no frame recorded yet";
    fx.record_frames(1);
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, nullptr, 0), 417u) << "size query";
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, buffer, 100), 417u) << "size query";
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, nullptr, sizeof(buffer)), 0u);
    EXPECT_EQ(encoder_get_vbr_tag_frame(nullptr, buffer, sizeof(buffer)), 0u);
    fx.state->config.write_vbr_tag = 0;
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, buffer, sizeof(buffer)), 0u);
}

struct SeekCase {
    int frames;
    int pos;
    int want;
    int first_sum_frames;  // the first entry is the sum after this many frames
};

TEST(VbrSeekTable, CompactsByHalvingTheSamplingRate) {
    const SeekCase cases[] = {
        {399, 399, 1, 1},
        {400, 200, 2, 2},
        {799, 399, 2, 2},
        {800, 200, 4, 4},
        {1600, 200, 8, 8},
    };
    for (const SeekCase& sc : cases) {
        TagFixture fx({44100, 2, 128, false, false, kRateVbrDefault});
        ASSERT_EQ(vbr_tag_init(*fx.state), 0);
        fx.record_frames(sc.frames);
        const VbrSeekTable& t = fx.state->vbr_seek;
        EXPECT_EQ(t.pos, sc.pos) << sc.frames;
        EXPECT_EQ(t.want, sc.want) << sc.frames;
        EXPECT_EQ(t.frame_count, sc.frames);
        EXPECT_EQ(t.sum, 128 * sc.frames);
        EXPECT_EQ(t.VbrFrames[0], 128 * sc.first_sum_frames) << sc.frames;
        EXPECT_EQ(t.VbrFrames[static_cast<size_t>(t.pos - 1)], 128 * sc.want * sc.pos) << sc.frames;
    }
}

TEST(VbrSeekTable, TableOfContents) {
    TagFixture fx({44100, 2, 128, false, false, kRateVbrDefault});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    fx.record_frames(100);
    std::vector<unsigned char> frame = fx.tag_frame();
    const int toc = fx.tag_offset() + 16;
    EXPECT_EQ(frame[toc + 0], 0);
    EXPECT_EQ(frame[toc + 1], 5);     // 256 * 2 / 100
    EXPECT_EQ(frame[toc + 50], 130);  // 256 * 51 / 100
    // 99 * (1/100) in single precision times 100 falls just below 99.
    EXPECT_EQ(frame[toc + 99], 253);  // 256 * 99 / 100
    for (int i = 1; i < 100; ++i) EXPECT_GE(frame[toc + i], frame[toc + i - 1]);

    fx.state->config.free_format = 1;
    frame = fx.tag_frame();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(frame[toc + i], 255 * i / 100) << i;
}

TEST(EncoderTag, FieldsByteForByte) {
    TagFixture fx({44100, 2, 192, false, false, kRateVbrNew});
    EncoderConfig& c = fx.state->config;
    c.lowpass_freq = 19650;
    c.input_rate = 48000;
    c.ath_type = 4;
    c.safe_joint = 1;
    c.noise_shaping = 1;
    c.vbr_min_index = 9;  // 128 kbit/s
    c.preset = 0x1F6;
    c.measure_peak = 1;
    c.replaygain_analysis = 1;
    c.lowpass_freq = 19650;
    fx.params.vbr_quality = 2;
    fx.params.quality = 3;
    fx.state->peak_sample = 32767.0f;
    fx.state->radio_gain = -73;
    fx.state->intake.encoder_delay = 576;
    fx.state->intake.encoder_padding = 1234;
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    fx.record_frames(3);
    fx.state->vbr_seek.bytes_written = 100000;
    fx.state->vbr_seek.music_crc = 0xBEEF;
    const std::vector<unsigned char> f = fx.tag_frame();
    const int m = fx.tag_offset();
    ASSERT_EQ(m, 36);

    EXPECT_EQ(be32(f, m + 4), 0x0Fu);
    EXPECT_EQ(be32(f, m + 8), 3u);
    EXPECT_EQ(be32(f, m + 12), 100417u);
    EXPECT_EQ(be32(f, m + 116), 100u - 20u - 3u);
    EXPECT_EQ(std::string(f.begin() + m + 120, f.begin() + m + 129), std::string("VORN4.1 \0", 9));
    EXPECT_EQ(f[m + 129], 5) << "revision 0, VBR mt";
    EXPECT_EQ(f[m + 130], 197) << "lowpass 19650 Hz";
    EXPECT_EQ(be32(f, m + 131), 8388608u) << "peak at full scale";
    EXPECT_EQ(be16(f, m + 135), 0x2C00 | 0x200 | 73) << "radio gain -7.3 dB";
    EXPECT_EQ(be16(f, m + 137), 0);
    EXPECT_EQ(f[m + 139], 4 + 16 + 32);
    EXPECT_EQ(f[m + 140], 128);
    EXPECT_EQ(f[m + 141], 576 >> 4);
    EXPECT_EQ(f[m + 142], ((576 & 0xF) << 4) + (1234 >> 8));
    EXPECT_EQ(f[m + 143], 1234 & 0xFF);
    EXPECT_EQ(f[m + 144], 1 + 4 * 3 + 64 * 2) << "noise shaping, joint stereo, 48 kHz source";
    EXPECT_EQ(f[m + 145], 0);
    EXPECT_EQ(be16(f, m + 146), 0x1F6);
    EXPECT_EQ(be32(f, m + 148), 100417u);
    EXPECT_EQ(be16(f, m + 152), 0xBEEF);
    EXPECT_EQ(be16(f, m + 154), music_crc_update(0, f.data(), m + 154));
    EXPECT_TRUE(std::all_of(f.begin() + m + 156, f.end(), [](unsigned char b) { return b == 0; }));
}

struct ChainCase {
    const char* name;
    int count;
    int index;
    int expected_flag_bits;
    int expected_delay;
};

TEST(EncoderTag, GaplessChainFlagsAndDelay) {
    const ChainCase cases[] = {
        {"no chain", -1, 0, 0, 576},
        {"first of three", 3, 0, 64, 576},
        {"middle of three", 3, 1, 64 + 128, 0},
        {"last of three", 3, 2, 128, 0},
    };
    for (const ChainCase& cc : cases) {
        TagFixture fx({44100, 2, 128, false, false, kRateCbr});
        fx.params.gapless_count = cc.count;
        fx.params.gapless_index = cc.index;
        fx.state->intake.encoder_delay = 576;
        ASSERT_EQ(vbr_tag_init(*fx.state), 0);
        fx.record_frames(1);
        const std::vector<unsigned char> f = fx.tag_frame();
        const int m = fx.tag_offset();
        EXPECT_EQ(f[m + 139] & 0xC0, cc.expected_flag_bits) << cc.name;
        EXPECT_EQ((f[m + 141] << 4) | (f[m + 142] >> 4), cc.expected_delay) << cc.name;
    }
}

TEST(EncoderTag, ByteCountsSaturateAbove4GiB) {
    TagFixture fx({44100, 2, 128, false, false, kRateCbr});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    fx.record_frames(1);
    fx.state->vbr_seek.bytes_written = 5000000000LL;
    const std::vector<unsigned char> f = fx.tag_frame();
    const int m = fx.tag_offset();
    EXPECT_EQ(be32(f, m + 12), 0xFFFFFFFFu);
    EXPECT_EQ(be32(f, m + 148), 0xFFFFFFFFu);
}

TEST(EncoderTag, ProtectedStreamsPlaceTheTagBeforeTheCrcBytesEnd) {
    TagFixture fx({44100, 2, 128, true, false, kRateCbr});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    fx.record_frames(1);
    std::vector<unsigned char> f = fx.tag_frame();
    const int m = fx.tag_offset();
    ASSERT_EQ(m, 36);
    EXPECT_EQ(std::string(f.begin() + m, f.begin() + m + 4), "Info");
    EXPECT_EQ(f[1] & 1, 0);
    // The frame CRC is in place before the tag CRC covers it.
    std::vector<unsigned char> copy = f;
    frame_crc16(*fx.state, copy.data());
    EXPECT_EQ(copy[4], f[4]);
    EXPECT_EQ(copy[5], f[5]);
    EXPECT_EQ(be16(f, m + 154), music_crc_update(0, f.data(), m + 154));
}

// A whole stream: tag frame written over the placeholder, silent frames
// after it; a gapless decoder must trim exactly delay and padding.
TEST(EncoderTag, DecoderTrimsDelayAndPadding) {
    TagFixture fx({44100, 2, 128, false, false, kRateCbr});
    fx.state->intake.encoder_delay = 576;
    fx.state->intake.encoder_padding = 1000;
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    std::vector<unsigned char> stream = fx.placeholder();
    const size_t tag_size = stream.size();
    constexpr int kFrames = 10;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(test::write_frame(*fx.state, stream), 0);
        vbr_seek_add_frame(*fx.state);
    }
    test::finish_stream(*fx.state, stream);
    const std::vector<unsigned char> tag = fx.tag_frame();
    ASSERT_EQ(tag.size(), tag_size);
    EXPECT_EQ(be32(tag, fx.tag_offset() + 12), stream.size());
    EXPECT_EQ(be16(tag, fx.tag_offset() + 152),
              music_crc_update(0, stream.data() + tag_size, static_cast<int>(stream.size() - tag_size)));
    std::copy(tag.begin(), tag.end(), stream.begin());

    const test::DecodedStream decoded = test::decode_mp3(stream);
    EXPECT_TRUE(decoded.clean()) << (decoded.messages.empty() ? "" : decoded.messages[0]);
    EXPECT_EQ(decoded.frame_count(), static_cast<size_t>(kFrames));
    EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kFrames * 1152 - 576 - 1000));
}

}  // namespace
}  // namespace vorn
