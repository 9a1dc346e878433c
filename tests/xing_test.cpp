// The Xing/Info frame: its size and placeholder, the seek table, the encoder
// tag byte layout, and a decoder that uses the tag to trim delay and padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/encoder_params.h"
#include "encoder/encoder.h"
#include "support/frame_writer_fixture.h"
#include "support/mp3_decode.h"
#include "support/signals.h"
#include "tags/xing.h"
#include "support/encoder_handle.h"
#include "support/stream_encode.h"

namespace vorn {
namespace {

using test::make_stream_state;
using test::StreamSetup;

// A state that encoder_get_vbr_tag_frame accepts, with the tag reserved.
struct TagFixture {
    EncoderParams params;
    std::unique_ptr<EncoderState> state;

    // The magic value and the initialised flag are what the public tag query checks. A
    // gapless_count of -1 means the file is not part of a gapless chain, so the chain bits stay
    // clear.
    explicit TagFixture(const StreamSetup& setup) : state(make_stream_state(setup)) {
        state->magic = kEncoderMagic;
        state->initialised = 1;
        state->config.write_vbr_tag = 1;
        params.state = state.get();
        params.gapless_count = -1;
    }

    std::vector<unsigned char> placeholder() {
        std::vector<unsigned char> bytes(kBitstreamBufferBytes);
        // Takes whatever the bitstream holds, which after vbr_tag_init is the reserved frame. A
        // negative count is treated as no bytes.
        const int n = copy_encoded_bytes(*state, bytes.data(), static_cast<int>(bytes.size()), 0);
        bytes.resize(static_cast<size_t>(std::max(n, 0)));
        return bytes;
    }

    void record_frames(int n) {
        // Registers one frame with the seek table without encoding any audio. Every frame counts
        // at the nominal bitrate.
        for (int i = 0; i < n; ++i) vbr_seek_add_frame(*state);
    }

    std::vector<unsigned char> tag_frame() {
        std::vector<unsigned char> frame(4096);
        // The query returns 0 when it refuses. The vector is resized to that count, so an empty
        // frame marks a refusal.
        const size_t n = encoder_get_vbr_tag_frame(&params, frame.data(), frame.size());
        frame.resize(n);
        return frame;
    }

    // The tag starts where the side information ends, not counting the 2 CRC bytes of a protected
    // frame. For MPEG-1 stereo this is 36 either way, as checked at 371 and 503.
    int tag_offset() const { return state->config.side_info_bytes - (state->config.error_protection ? 2 : 0); }
};

// Tag fields are big-endian. These helpers read them at a byte offset into the frame.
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
    // The sizes come from the nominal bitrate without padding. For example, 144 × 128000 / 44100 =
    // 417.96 gives 417, and 72 × 32000 / 8000 = 288. At 8 kbit/s and 8 kHz a frame would be only
    // 72 bytes, so the tag is dropped.
    const SizeCase cases[] = {
        {"mpeg1 vbr: nominal 128", {44100, 2, 128, false, false, kRateVbrDefault}, 417, "Xing"},
        {"mpeg1 cbr 320", {44100, 2, 320, false, false, kRateCbr}, 1044, "Info"},
        {"mpeg2.5 vbr: nominal 32", {8000, 2, 32, false, false, kRateVbrNew}, 288, "Xing"},
        {"abr is tagged Xing", {48000, 1, 128, false, false, kRateAbr}, 384, "Xing"},
        {"too small for the tag: disabled", {8000, 2, 8, false, false, kRateCbr}, 0, ""},
    };
    for (const SizeCase& sc : cases) {
        TagFixture fx(sc.setup);
        // vbr_tag_init returns 0 even when it disables the tag, so the result alone does not show
        // whether a tag will be written.
        EXPECT_EQ(vbr_tag_init(*fx.state), 0) << sc.name;
        const std::vector<unsigned char> placeholder = fx.placeholder();
        ASSERT_EQ(placeholder.size(), static_cast<size_t>(sc.expected_size)) << sc.name;
        if (sc.expected_size == 0) {
            EXPECT_EQ(fx.state->config.write_vbr_tag, 0) << sc.name;
            continue;
        }
        // The first byte is the frame sync. Everything after the 4 header bytes stays zero until
        // the finished tag is written over it.
        EXPECT_EQ(placeholder[0], 0xFF) << sc.name;
        EXPECT_TRUE(std::all_of(placeholder.begin() + 4, placeholder.end(), [](unsigned char b) { return b == 0; }));
        // At least one frame must be recorded, because before that the query returns 0 (see 289).
        fx.record_frames(1);
        const std::vector<unsigned char> frame = fx.tag_frame();
        ASSERT_EQ(frame.size(), static_cast<size_t>(sc.expected_size)) << sc.name;
        EXPECT_EQ(std::string(frame.begin() + fx.tag_offset(), frame.begin() + fx.tag_offset() + 4), sc.magic);
        // The header names the nominal bitrate without padding.
        EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.begin() + 4),
                  std::vector<unsigned char>(placeholder.begin(), placeholder.begin() + 4));
        // Bit 0x02 of header byte 2 is the padding bit. It must be clear so the finished frame has
        // the same length as the placeholder it replaces.
        EXPECT_EQ(frame[2] & 0x02, 0) << sc.name;
    }
}

// Bytes already waiting leave too little room for the placeholder: the tag
// is left out whole, so no broken frame enters the stream and nothing is
// later written over the audio.
TEST(VbrTag, PlaceholderThatDoesNotFitTheBufferDisablesTheTag) {
    TagFixture fx({44100, 2, 128, false, false, kRateVbrDefault});
    constexpr int kWaiting = kBitstreamBufferBytes - 416;  // one byte short of room
    // Fills the buffer with kWaiting bytes of 0x33 so that only 416 bytes of room remain.
    add_stream_bytes(*fx.state, 0x33, kWaiting);
    ASSERT_EQ(fx.state->bitstream.byte_index + 1, kWaiting);
    EXPECT_EQ(vbr_tag_init(*fx.state), 0);
    EXPECT_EQ(fx.state->config.write_vbr_tag, 0);
    EXPECT_EQ(fx.state->bitstream.byte_index + 1, kWaiting) << "nothing of the placeholder was added";
    // insert_at is counted in bits. At 8 × kWaiting, the next header goes straight after the
    // waiting bytes and not after a reserved frame.
    EXPECT_EQ(fx.state->bitstream.header[0].insert_at, 8 * kWaiting);
}

TEST(VbrTag, ReturnValuesOfTheFrameQuery) {
    TagFixture fx({44100, 2, 128, false, false, kRateVbrDefault});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    unsigned char buffer[512];
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, buffer, sizeof(buffer)), 0u) << "no frame recorded yet";
    fx.record_frames(1);
    // A null buffer, or a buffer smaller than the frame, turns the call into a size query that
    // returns 417 and writes nothing.
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, nullptr, 0), 417u) << "size query";
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, buffer, 100), 417u) << "size query";
    // A null buffer with a size that would fit is refused instead of being treated as a size
    // query.
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, nullptr, sizeof(buffer)), 0u);
    EXPECT_EQ(encoder_get_vbr_tag_frame(nullptr, buffer, sizeof(buffer)), 0u);
    fx.state->config.write_vbr_tag = 0;
    EXPECT_EQ(encoder_get_vbr_tag_frame(&fx.params, buffer, sizeof(buffer)), 0u);
}

struct SeekCase {
    int frames;
    int pos;
    // want is the number of frames each kept entry covers, and pos is the number of entries in
    // use.
    int want;
    int first_sum_frames;  // the first entry is the sum after this many frames
};

TEST(VbrSeekTable, CompactsByHalvingTheSamplingRate) {
    // The table fills up at 400 entries. It then keeps every second entry and doubles want. For
    // example, 400 frames leave 200 entries of 2 frames, 800 frames leave 200 entries of 4, and
    // the last entry is always 128 × want × pos, the running sum.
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
        // Entries kept after halving are the even-numbered ones, so the first entry is the sum
        // after `want` frames.
        EXPECT_EQ(t.VbrFrames[0], 128 * sc.first_sum_frames) << sc.frames;
        EXPECT_EQ(t.VbrFrames[static_cast<size_t>(t.pos - 1)], 128 * sc.want * sc.pos) << sc.frames;
    }
}

TEST(VbrSeekTable, TableOfContents) {
    TagFixture fx({44100, 2, 128, false, false, kRateVbrDefault});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    // Frames of equal size, so each entry follows the share of elapsed time alone.
    fx.record_frames(100);
    std::vector<unsigned char> frame = fx.tag_frame();
    const int toc = fx.tag_offset() + 16;
    EXPECT_EQ(frame[toc + 0], 0);
    EXPECT_EQ(frame[toc + 1], 5);     // 256 * 2 / 100
    EXPECT_EQ(frame[toc + 50], 130);  // 256 * 51 / 100
    // 99 * (1/100) in single precision times 100 falls just below 99.
    EXPECT_EQ(frame[toc + 99], 253);  // 256 * 99 / 100
    // Entries never decrease, so seeking further never lands earlier.
    for (int i = 1; i < 100; ++i) EXPECT_GE(frame[toc + i], frame[toc + i - 1]);

    fx.state->config.free_format = 1;
    frame = fx.tag_frame();
    // With free_format set, the table is a straight line, 255 × i / 100. For example, entry 50 is
    // 127.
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
    // Set again to the same value as at 349.
    c.lowpass_freq = 19650;
    fx.params.vbr_quality = 2;
    fx.params.quality = 3;
    fx.state->peak_sample = 32767.0f;
    fx.state->radio_gain = -73;
    fx.state->intake.encoder_delay = 576;
    fx.state->intake.encoder_padding = 1234;
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    fx.record_frames(3);
    // These are set directly so that the length and CRC fields can be compared with known numbers.
    fx.state->vbr_seek.bytes_written = 100000;
    fx.state->vbr_seek.music_crc = 0xBEEF;
    const std::vector<unsigned char> f = fx.tag_frame();
    const int m = fx.tag_offset();
    ASSERT_EQ(m, 36);

    // Four flags: the frame count, the byte count, the TOC and the quality field are all present.
    EXPECT_EQ(be32(f, m + 4), 0x0Fu);
    EXPECT_EQ(be32(f, m + 8), 3u);
    // 100417 is the 100000 bytes written plus the 417-byte tag frame itself.
    EXPECT_EQ(be32(f, m + 12), 100417u);
    // The quality is 100 − 10 × vbr_quality (2) − quality (3) = 77.
    EXPECT_EQ(be32(f, m + 116), 100u - 20u - 3u);
    EXPECT_EQ(std::string(f.begin() + m + 120, f.begin() + m + 129), std::string("VORN4.1 \0", 9));
    EXPECT_EQ(f[m + 129], 5) << "revision 0, VBR mt";
    // The lowpass is stored in hundreds of Hz and rounded: 19650 / 100 = 196.5 becomes 197.
    EXPECT_EQ(f[m + 130], 197) << "lowpass 19650 Hz";
    // The peak is scaled so that full scale is 2^23: 32767 / 32767 × 8388608.
    EXPECT_EQ(be32(f, m + 131), 8388608u) << "peak at full scale";
    // A negative gain sets 0x200 and stores its magnitude, in tenths of a dB, in the low bits.
    EXPECT_EQ(be16(f, m + 135), 0x2C00 | 0x200 | 73) << "radio gain -7.3 dB";
    EXPECT_EQ(be16(f, m + 137), 0);
    EXPECT_EQ(f[m + 139], 4 + 16 + 32);
    EXPECT_EQ(f[m + 140], 128);
    EXPECT_EQ(f[m + 141], 576 >> 4);
    // Delay and padding are 12 bits each across three bytes. With 576 and 1234 this gives 36, then
    // (0 << 4) + 4, then 210.
    EXPECT_EQ(f[m + 142], ((576 & 0xF) << 4) + (1234 >> 8));
    EXPECT_EQ(f[m + 143], 1234 & 0xFF);
    EXPECT_EQ(f[m + 144], 1 + 4 * 3 + 64 * 2) << "noise shaping, joint stereo, 48 kHz source";
    EXPECT_EQ(f[m + 145], 0);
    EXPECT_EQ(be16(f, m + 146), 0x1F6);
    EXPECT_EQ(be32(f, m + 148), 100417u);
    EXPECT_EQ(be16(f, m + 152), 0xBEEF);
    // The tag CRC covers every byte of the frame before its own field.
    EXPECT_EQ(be16(f, m + 154), music_crc_update(0, f.data(), m + 154));
    EXPECT_TRUE(std::all_of(f.begin() + m + 156, f.end(), [](unsigned char b) { return b == 0; }));
}

struct MiscCase {
    const char* name;
    std::function<void(EncoderConfig&)> change;
    int expected_misc;
};

// The misc byte: noise shaping, stereo mode, the non-optimal settings flag
// and the class of the source rate, each condition of the tag table alone.
TEST(EncoderTag, MiscByteForEachSetting) {
    // Here 1 is noise shaping, 4 × 3 is joint stereo and 64 × 1 is the 44.1 kHz rate class. The
    // cases add 32 for non-optimal settings, use 128 and 192 for the higher rate classes, and use
    // 0 to 28 in steps of 4 for the stereo mode.
    constexpr int kBase = 1 + 4 * 3 + 64 * 1;  // noise shaping 1, joint stereo, 44.1 kHz source
    const MiscCase cases[] = {
        {"base", [](EncoderConfig&) {}, kBase},
        {"short blocks coupled", [](EncoderConfig& c) { c.short_blocks = kShortBlocksCoupled; }, kBase},
        {"short blocks dispensed", [](EncoderConfig& c) { c.short_blocks = kShortBlocksDispensed; }, kBase + 32},
        {"short blocks forced", [](EncoderConfig& c) { c.short_blocks = kShortBlocksForced; }, kBase + 32},
        {"no lowpass alone", [](EncoderConfig& c) { c.lowpass_freq = -1; }, kBase},
        {"no lowpass and no highpass", [](EncoderConfig& c) { c.lowpass_freq = c.highpass_freq = -1; }, kBase + 32},
        {"no reservoir below 320",
         [](EncoderConfig& c) {
             c.no_reservoir = 1;
             c.cbr_bitrate = 256;
         },
         kBase + 32},
        {"no reservoir at 320",
         [](EncoderConfig& c) {
             c.no_reservoir = 1;
             c.cbr_bitrate = 320;
         },
         kBase},
        {"no ath", [](EncoderConfig& c) { c.no_ath = 1; }, kBase + 32},
        {"ath only", [](EncoderConfig& c) { c.ath_only = 1; }, kBase + 32},
        {"ath type 0", [](EncoderConfig& c) { c.ath_type = 0; }, kBase + 32},
        {"32 kHz source", [](EncoderConfig& c) { c.input_rate = 32000; }, 1 + 12 + 32},
        {"32.001 kHz source", [](EncoderConfig& c) { c.input_rate = 32001; }, kBase},
        {"48 kHz source", [](EncoderConfig& c) { c.input_rate = 48000; }, 1 + 12 + 128},
        {"47.999 kHz source", [](EncoderConfig& c) { c.input_rate = 47999; }, kBase},
        {"96 kHz source", [](EncoderConfig& c) { c.input_rate = 96000; }, 1 + 12 + 192},
        {"mono", [](EncoderConfig& c) { c.mode = kModeMono; }, 1 + 0 + 64},
        {"stereo", [](EncoderConfig& c) { c.mode = kModeStereo; }, 1 + 4 + 64},
        {"dual channel", [](EncoderConfig& c) { c.mode = kModeDualChannel; }, 1 + 8 + 64},
        {"joint, mid/side forced", [](EncoderConfig& c) { c.force_mid_side = 1; }, 1 + 16 + 64},
        {"mode not set", [](EncoderConfig& c) { c.mode = kModeNotSet; }, 1 + 28 + 64},
        {"noise shaping 2", [](EncoderConfig& c) { c.noise_shaping = 2; }, kBase + 1},
    };
    for (const MiscCase& mc : cases) {
        TagFixture fx({44100, 2, 128, false, false, kRateCbr});
        EncoderConfig& c = fx.state->config;
        // The baseline is set before each change, so each case differs from kBase by one
        // condition.
        c.noise_shaping = 1;
        c.ath_type = 4;
        c.lowpass_freq = 17000;
        c.highpass_freq = 0;
        // Runs the case's one change to the configuration.
        mc.change(c);
        ASSERT_EQ(vbr_tag_init(*fx.state), 0) << mc.name;
        fx.record_frames(1);
        const std::vector<unsigned char> f = fx.tag_frame();
        ASSERT_FALSE(f.empty()) << mc.name;
        EXPECT_EQ(f[fx.tag_offset() + 144], mc.expected_misc) << mc.name;
    }
}

struct ChainCase {
    const char* name;
    int count;
    int index;
    int expected_flag_bits;
    int expected_delay;
};

TEST(EncoderTag, GaplessChainFlagsAndDelay) {
    // Bit 64 marks a file that has a successor and bit 128 a file that has a predecessor. Only the
    // first file, or a file outside any chain, announces the 576-sample delay.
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
        // Rebuilds the 12-bit delay from byte 141 and the high nibble of byte 142.
        EXPECT_EQ((f[m + 141] << 4) | (f[m + 142] >> 4), cc.expected_delay) << cc.name;
    }
}

TEST(EncoderTag, ByteCountsSaturateAbove4GiB) {
    TagFixture fx({44100, 2, 128, false, false, kRateCbr});
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    fx.record_frames(1);
    // 5000000000 is above 2^32 − 1. Both length fields are expected to stop at 0xFFFFFFFF rather
    // than wrap to 5000000000 mod 2^32 = 705032704.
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
    // A clear protection bit means the frame carries a CRC.
    EXPECT_EQ(f[1] & 1, 0);
    // The frame CRC is in place before the tag CRC covers it.
    std::vector<unsigned char> copy = f;
    frame_crc16(*fx.state, copy.data());
    EXPECT_EQ(copy[4], f[4]);
    EXPECT_EQ(copy[5], f[5]);
    // The tag CRC runs over the header CRC bytes 4 and 5 too, so those must be final first.
    EXPECT_EQ(be16(f, m + 154), music_crc_update(0, f.data(), m + 154));
}

// A whole stream: tag frame written over the placeholder, silent frames
// after it; a gapless decoder must trim exactly delay and padding.
TEST(EncoderTag, DecoderTrimsDelayAndPadding) {
    TagFixture fx({44100, 2, 128, false, false, kRateCbr});
    fx.state->intake.encoder_delay = 576;
    fx.state->intake.encoder_padding = 1000;
    ASSERT_EQ(vbr_tag_init(*fx.state), 0);
    // The stream starts with the reserved frame, and its length fixes where the audio begins.
    std::vector<unsigned char> stream = fx.placeholder();
    const size_t tag_size = stream.size();
    constexpr int kFrames = 10;
    for (int i = 0; i < kFrames; ++i) {
        // Appends one encoded frame and records it in the seek table, as a real encode does.
        ASSERT_EQ(test::write_frame(*fx.state, stream), 0);
        vbr_seek_add_frame(*fx.state);
    }
    test::finish_stream(*fx.state, stream);
    const std::vector<unsigned char> tag = fx.tag_frame();
    ASSERT_EQ(tag.size(), tag_size);
    // The byte count field covers the whole stream, tag frame included.
    EXPECT_EQ(be32(tag, fx.tag_offset() + 12), stream.size());
    // The music CRC covers only the bytes after the tag frame.
    EXPECT_EQ(be16(tag, fx.tag_offset() + 152),
              music_crc_update(0, stream.data() + tag_size, static_cast<int>(stream.size() - tag_size)));
    // The finished tag replaces the placeholder in place, with the same length.
    std::copy(tag.begin(), tag.end(), stream.begin());

    const test::DecodedStream decoded = test::decode_mp3(stream);
    EXPECT_TRUE(decoded.clean()) << (decoded.messages.empty() ? "" : decoded.messages[0]);
    EXPECT_EQ(decoded.frame_count(), static_cast<size_t>(kFrames));
    // 10 × 1152 − 576 − 1000 = 9944 samples per channel.
    EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kFrames * 1152 - 576 - 1000));
}

// ---- the finished tag of real encodes, through the public interface ----

namespace e2e {

using vorn::test::Handle;

constexpr int kRate = 44100;
// Samples fed to the encoder per call.
constexpr int kBlock = 1152;
// The lowpass byte at tag offset 130 must read 170.
constexpr int kLowpassHz = 17000;

// What the tag frame of a stream must look like for its MPEG version.
struct TagFrameShape {
    size_t bytes;       // frame length at the nominal bitrate
    int tag_offset;     // side information end, without CRC bytes
    int header_byte1;   // sync, version, layer, no protection
    int nominal_index;  // bitrate index of the nominal bitrate
};
// MPEG-1 stereo at 44.1 kHz, 128 kbit/s.
constexpr TagFrameShape kMpeg1Stereo{417, 36, 0xFB, 9};

// CRC-16/ARC bit by bit, independent of the table-driven encoder code.
uint16_t crc16_arc(const unsigned char* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The reflected polynomial 0xA001 with a start value of 0. This is compared with the tag's
        // music and tag CRC fields.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// The header CRC of a protected frame (polynomial 0x8005, start 0xFFFF)
// over header bytes 2-3 and the side information, bit by bit.
uint16_t header_crc(const std::vector<unsigned char>& frame, int side_info_end) {
    uint16_t crc = 0xFFFF;
    auto feed = [&crc](unsigned char byte) {
        // Feeds the byte most significant bit first into a CRC whose top bit decides the
        // polynomial step.
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (((crc >> 15) ^ (byte >> bit)) & 1) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc ^= 0x8005;
        }
    };
    // Header bytes 0 and 1 and the CRC bytes 4 and 5 are left out. The input is bytes 2 and 3,
    // then byte 6 up to side_info_end.
    feed(frame[2]);
    feed(frame[3]);
    for (int i = 6; i < side_info_end; ++i) feed(frame[static_cast<size_t>(i)]);
    return crc;
}

uint32_t radio_field(int gain) {
    // Gains beyond ±510 tenths of a dB are clamped. Negative values set 0x200 and store the
    // magnitude. For example, −73 gives 0x2C00 | 0x200 | 73.
    const int g = std::clamp(gain, -510, 510);
    return g >= 0 ? 0x2C00u | static_cast<uint32_t>(g) : 0x2C00u | 0x200u | static_cast<uint32_t>(-g);
}

// One output file: every byte handed out, with the finished tag frame
// written over the placeholder at its start (no ID3 tags are written).
struct OutputFile {
    std::vector<unsigned char> stream;
    std::vector<unsigned char> tag;
    int frames_encoded = 0;
    // samples is the input per channel fed for this file only. The trimmed decode must return
    // exactly this many.
    size_t samples = 0;
};

bool encode_into(EncoderParams* h, const std::vector<float>& left, const std::vector<float>& right, size_t begin,
                 size_t end, bool more_files_follow, OutputFile& file) {
    const int frames_before = encoder_get_frames_encoded(h);
    test::StreamEncodeResult encoded = test::encode_stream(
        h, end - begin,
        [&](size_t pos, int n, unsigned char* out, int out_size) {
            return encoder_encode_buffer_float(h, left.data() + begin + pos, right.data() + begin + pos, n, out,
                                               out_size);
        },
        {.block_samples = kBlock,
         .initialise = false,
         .flush = more_files_follow ? test::StreamFlush::kGapless : test::StreamFlush::kFinal,
         .write_tag_frame = false});
    if (encoded.status != 0) return false;
    file.stream = std::move(encoded.bytes);
    file.frames_encoded = encoded.frames_encoded - (more_files_follow ? frames_before : 0);
    file.samples = end - begin;
    // A null buffer gives the size only, and the length of the placeholder at the start of the
    // stream should match it.
    file.tag.resize(encoder_get_vbr_tag_frame(h, nullptr, 0));
    // A missing tag, or one longer than the stream, cannot be copied over the start.
    if (file.tag.empty() || file.tag.size() > file.stream.size()) return false;
    // The second call must fill the whole frame it just announced.
    if (encoder_get_vbr_tag_frame(h, file.tag.data(), file.tag.size()) != file.tag.size()) return false;
    std::copy(file.tag.begin(), file.tag.end(), file.stream.begin());
    return true;
}

// The fields every finished tag must carry for what the stream really holds:
// counts, lengths and both CRCs against the bytes, delay and padding against
// the samples fed, and a gapless decode of exactly those samples.
void expect_tag_matches_stream(EncoderParams* h, const OutputFile& f, const TagFrameShape& shape, int expected_delay,
                               bool crc, const std::string& name) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char>& t = f.tag;
    ASSERT_EQ(t.size(), shape.bytes);
    const int m = shape.tag_offset;
    EXPECT_EQ(t[0], 0xFF);
    // A protected frame clears the protection bit, turning 0xFB into 0xFA.
    EXPECT_EQ(t[1], shape.header_byte1 - (crc ? 1 : 0));
    // The bitrate index is the high nibble of header byte 2.
    EXPECT_EQ(t[2] >> 4, shape.nominal_index);
    EXPECT_EQ(t[2] & 0x02, 0) << "no padding";
    // Bytes between the header (or its CRC) and the tag are zero side information.
    EXPECT_TRUE(std::all_of(t.begin() + (crc ? 6 : 4), t.begin() + m, [](unsigned char b) { return b == 0; }));
    if (crc) {
        // Running to m + 2 takes the CRC through byte m + 1, which covers the first two tag bytes.
        EXPECT_EQ(be16(t, 4), header_crc(t, m + 2)) << "header CRC, the tag's first bytes included";
    }
    EXPECT_EQ(be32(t, m + 4), 0x0Fu);

    // Decoded without trimming, so the frame count can be compared with the tag.
    const test::DecodedStream all = test::decode_mp3(f.stream, {.gapless = false});
    EXPECT_TRUE(all.clean()) << (all.messages.empty() ? "" : all.messages[0]);
    EXPECT_EQ(be32(t, m + 8), all.frame_count());
    EXPECT_EQ(be32(t, m + 8), static_cast<uint32_t>(f.frames_encoded));
    // Both length fields hold the whole file, because no ID3 tags are written.
    EXPECT_EQ(be32(t, m + 12), f.stream.size());
    EXPECT_EQ(be32(t, m + 148), f.stream.size()) << "music length";
    EXPECT_EQ(be16(t, m + 152), crc16_arc(f.stream.data() + t.size(), f.stream.size() - t.size())) << "music CRC";
    EXPECT_EQ(be16(t, m + 154), crc16_arc(t.data(), static_cast<size_t>(m + 154))) << "tag CRC";

    EXPECT_EQ(t[m + 16], 0) << "TOC starts at 0";
    // Entry i points a player seeking to i percent of the duration at the
    // share of the audio bytes that ends with the frame at that point.
    std::vector<size_t> bytes_through(all.frames.size());
    size_t running = 0;
    // After the loop, running holds the total audio bytes.
    for (size_t k = 0; k < all.frames.size(); ++k) bytes_through[k] = running += all.frames[k].frame_bytes;
    for (int i = 1; i < 100 && !all.frames.empty(); ++i) {
        // The frame at i percent of the count, kept within the last frame. For example, with 50
        // frames and i = 10, k is 5.
        const size_t k = std::min(all.frames.size() * static_cast<size_t>(i) / 100, all.frames.size() - 1);
        // The share in 256ths, capped at 255 below, with a tolerance of 2 for rounding.
        const double share = 256.0 * static_cast<double>(bytes_through[k]) / static_cast<double>(running);
        EXPECT_NEAR(t[m + 16 + i], std::min(share, 255.0), 2.0) << "TOC entry " << i;
        EXPECT_GE(t[m + 16 + i], t[m + 15 + i]) << "TOC entry " << i;
    }

    const int delay = (t[m + 141] << 4) | (t[m + 142] >> 4);
    // The low nibble of byte 142 and byte 143 give the 12-bit padding.
    const int padding = ((t[m + 142] & 0x0F) << 8) | t[m + 143];
    EXPECT_EQ(delay, expected_delay);
    const int frame_samples = encoder_get_frame_samples(h);
    // All frames' samples minus delay and padding must give back exactly the input length.
    EXPECT_EQ(static_cast<size_t>(f.frames_encoded * frame_samples - delay - padding), f.samples)
        << "delay " << delay << " padding " << padding;
    // The default decode trims by the tag, so it must return exactly the samples fed.
    const test::DecodedStream trimmed = test::decode_mp3(f.stream);
    EXPECT_EQ(trimmed.samples_per_channel(), f.samples);
}

struct ModeCase {
    const char* name;
    int vbr_mode;
    int kbps;          // CBR bitrate or ABR mean
    int vbr_min_kbps;  // 0: the default lowest bitrate
    bool replaygain;
    bool measure_output;
    bool crc;
    const char* magic;
    // method is expected in tag byte 129 and bitrate_byte in byte 140.
    int method;
    int bitrate_byte;
};

// Gives gtest the case name in failure messages.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class EncoderTagOfEncode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EncoderTagOfEncode, EveryFieldDescribesTheStream) {
    const ModeCase& mc = GetParam();
    constexpr size_t kSamples = 20000;
    const std::vector<float> left = test::music_like(kSamples, kRate, 0);
    const std::vector<float> right = test::music_like(kSamples, kRate, 1);

    Handle handle(encoder_create());
    EncoderParams* h = handle.get();
    ASSERT_NE(h, nullptr);
    // No automatic tags, so the stream holds only MPEG frames and the length fields can equal the
    // file size.
    encoder_set_auto_tags(h, 0);
    encoder_set_mode(h, 1);
    encoder_set_lowpass_freq(h, kLowpassHz);
    encoder_set_vbr_mode(h, mc.vbr_mode);
    if (mc.vbr_mode == kRateCbr) encoder_set_cbr_bitrate(h, mc.kbps);
    if (mc.vbr_mode == kRateAbr) encoder_set_abr_mean_kbps(h, mc.kbps);
    if (mc.vbr_min_kbps > 0) encoder_set_vbr_min_kbps(h, mc.vbr_min_kbps);
    encoder_set_replaygain_analysis(h, mc.replaygain ? 1 : 0);
    encoder_set_measure_output(h, mc.measure_output ? 1 : 0);
    encoder_set_error_protection(h, mc.crc ? 1 : 0);
    ASSERT_EQ(encoder_init_params(h), 0);

    OutputFile f;
    ASSERT_TRUE(encode_into(h, left, right, 0, kSamples, false, f));
    expect_tag_matches_stream(h, f, kMpeg1Stereo, encoder_get_start_delay(h), mc.crc, mc.name);
    const std::vector<unsigned char>& t = f.tag;
    const int m = 36;
    const EncoderState& state = *h->state;

    EXPECT_EQ(std::string(t.begin() + m, t.begin() + m + 4), mc.magic);
    // Quality is 100 − 10 × vbr_quality − quality, but never below 0.
    EXPECT_EQ(be32(t, m + 116),
              static_cast<uint32_t>(std::max(0, 100 - 10 * encoder_get_vbr_quality(h) - encoder_get_quality(h))));
    EXPECT_EQ(std::string(t.begin() + m + 120, t.begin() + m + 129), std::string("VORN4.1 \0", 9));
    EXPECT_EQ(t[m + 129], mc.method) << "revision 0 and the VBR method";
    EXPECT_EQ(t[m + 130], kLowpassHz / 100);

    const uint32_t peak = be32(t, m + 131);
    if (mc.measure_output) {
        // The output peak in 16-bit units, scaled to 2^23 and rounded.
        const double expected = std::floor(encoder_get_output_peak(h) / 32767.0 * 8388608.0 + 0.5);
        EXPECT_EQ(peak, static_cast<uint32_t>(expected));
        // The peak is the one a player decodes.
        const test::DecodedStream all = test::decode_mp3(f.stream, {.gapless = false});
        float decoded_peak = 0.0f;
        for (const auto& channel : all.pcm) {
            for (float s : channel) decoded_peak = std::max(decoded_peak, std::fabs(s));
        }
        // 0.01 of full scale, comparing the stored peak with what a decoder produces.
        EXPECT_NEAR(peak / 8388608.0, decoded_peak, 0.01);
    } else {
        EXPECT_EQ(peak, 0u);
    }
    const uint32_t radio = static_cast<uint32_t>(be16(t, m + 135));
    // The field encodes the measured track gain through the same clamp and sign rule as
    // radio_field.
    EXPECT_EQ(radio, mc.replaygain ? radio_field(encoder_get_track_gain(h)) : 0u);
    if (mc.replaygain) {
        EXPECT_NE(encoder_get_track_gain(h), 0) << "a real gain was measured";
    }
    EXPECT_EQ(be16(t, m + 137), 0) << "audiophile gain";

    // The ath type in the low nibble, 16, and 32 with safe_joint. The 64 and 128 chain bits stay
    // clear for a single file.
    EXPECT_EQ(t[m + 139], (state.config.ath_type & 0x0F) + 16 + (state.config.safe_joint ? 32 : 0))
        << "no gapless chain bits";
    // The CBR bitrate, the ABR mean, or the VBR minimum (64, or 32 by default).
    EXPECT_EQ(t[m + 140], mc.bitrate_byte);
    EXPECT_EQ(t[m + 144], (state.config.noise_shaping & 3) + 4 * 3 + 64 * 1)
        << "joint stereo, 44.1 kHz source, optimal settings";
    EXPECT_EQ(t[m + 145], 0);
    // The preset is stored as it is.
    EXPECT_EQ(be16(t, m + 146), h->preset);
    EXPECT_TRUE(std::all_of(t.begin() + m + 156, t.end(), [](unsigned char b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EncoderTagOfEncode,
    ::testing::Values(ModeCase{"cbr", kRateCbr, 128, 0, false, false, false, "Info", 1, 128},
                      ModeCase{"cbr_replaygain_of_output", kRateCbr, 128, 0, true, true, false, "Info", 1, 128},
                      ModeCase{"cbr_protected", kRateCbr, 128, 0, false, false, true, "Info", 1, 128},
                      ModeCase{"abr_replaygain_of_input", kRateAbr, 160, 0, true, false, false, "Xing", 2, 160},
                      ModeCase{"vbr_new_min_64", kRateVbrNew, 0, 64, false, true, false, "Xing", 5, 64},
                      ModeCase{"vbr_old_replaygain", kRateVbrOld, 0, 0, true, true, true, "Xing", 3, 32},
                      ModeCase{"vbr_default", kRateVbrDefault, 0, 0, false, false, false, "Xing", 4, 32}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* name;
    int rate;
    int channels;
    TagFrameShape shape;
};

// The smaller MPEG versions: a VBR tag frame at the nominal 64 (MPEG-2) or
// 32 kbit/s (MPEG-2.5) that a player recognises, with counts and lengths
// that describe the stream.
TEST(EncoderTagOfEncode, LowerSampleRateVersions) {
    const VersionCase cases[] = {
        {"mpeg2 22.05 kHz mono", 22050, 1, {208, 13, 0xF3, 8}},
        {"mpeg2.5 8 kHz stereo", 8000, 2, {288, 21, 0xE3, 4}},
    };
    for (const VersionCase& vc : cases) {
        // Half a second of audio.
        const size_t samples = static_cast<size_t>(vc.rate) / 2;
        const std::vector<float> left = test::music_like(samples, vc.rate, 0);
        const std::vector<float> right = test::music_like(samples, vc.rate, 1);
        Handle handle(encoder_create());
        EncoderParams* h = handle.get();
        ASSERT_NE(h, nullptr);
        encoder_set_auto_tags(h, 0);
        encoder_set_input_rate(h, vc.rate);
        encoder_set_output_rate(h, vc.rate);
        encoder_set_input_channels(h, vc.channels);
        encoder_set_vbr_mode(h, kRateVbrDefault);
        ASSERT_EQ(encoder_init_params(h), 0) << vc.name;
        OutputFile f;
        // Mono input passes the left channel twice, and only one channel is encoded.
        ASSERT_TRUE(encode_into(h, left, vc.channels == 2 ? right : left, 0, samples, false, f)) << vc.name;
        expect_tag_matches_stream(h, f, vc.shape, encoder_get_start_delay(h), false, vc.name);
        EXPECT_EQ(std::string(f.tag.begin() + vc.shape.tag_offset, f.tag.begin() + vc.shape.tag_offset + 4), "Xing");
    }
}

// Three files of one gapless chain: each tag describes its own file (frame
// count, bytes, music CRC), carries the chain flags, and only the first file
// announces the encoder delay; delay and padding of all files together leave
// exactly the input.
TEST(EncoderTagOfEncode, GaplessChainTagsDescribeEachFile) {
    // Three files of 13000, 16000 and 11000 samples.
    constexpr size_t kCuts[] = {0, 13000, 29000, 40000};
    const std::vector<float> left = test::music_like(kCuts[3], kRate, 0);
    const std::vector<float> right = test::music_like(kCuts[3], kRate, 1);
    constexpr int kFiles = 3;
    const int expected_flags[kFiles] = {64, 64 + 128, 128};

    Handle handle(encoder_create());
    EncoderParams* h = handle.get();
    ASSERT_NE(h, nullptr);
    encoder_set_auto_tags(h, 0);
    encoder_set_vbr_mode(h, kRateVbrDefault);
    encoder_set_replaygain_analysis(h, 1);
    encoder_set_gapless_count(h, kFiles);
    encoder_set_gapless_index(h, 0);
    ASSERT_EQ(encoder_init_params(h), 0);
    // Read once, since only the first file of the chain announces the delay.
    const int start_delay = encoder_get_start_delay(h);

    size_t announced_total = 0;
    for (int i = 0; i < kFiles; ++i) {
        if (i > 0) {
            encoder_set_gapless_index(h, i);
            // Each later file starts a new stream on the same handle after its chain index is set.
            ASSERT_EQ(encoder_restart_stream(h), 0);
        }
        OutputFile f;
        ASSERT_TRUE(encode_into(h, left, right, kCuts[i], kCuts[i + 1], i + 1 < kFiles, f)) << "file " << i;
        const std::string name = "file " + std::to_string(i);
        const int m = 36;
        EXPECT_EQ(f.tag[m + 139] & 0xC0, expected_flags[i]) << name;
        const int delay = (f.tag[m + 141] << 4) | (f.tag[m + 142] >> 4);
        EXPECT_EQ(delay, i == 0 ? start_delay : 0) << name;
        // The radio gain field follows the track gain as the handle reports it after each file.
        EXPECT_EQ(be16(f.tag, m + 135), static_cast<int>(radio_field(encoder_get_track_gain(h)))) << name;

        const test::DecodedStream all = test::decode_mp3(f.stream, {.gapless = false});
        EXPECT_TRUE(all.clean()) << name;
        EXPECT_EQ(be32(f.tag, m + 8), all.frame_count()) << name;
        EXPECT_EQ(be32(f.tag, m + 12), f.stream.size()) << name;
        EXPECT_EQ(be16(f.tag, m + 152), crc16_arc(f.stream.data() + f.tag.size(), f.stream.size() - f.tag.size()))
            << name << ": the music CRC covers this file's audio only";
        EXPECT_EQ(be16(f.tag, m + 154), crc16_arc(f.tag.data(), static_cast<size_t>(m + 154))) << name;
        const int padding = ((f.tag[m + 142] & 0x0F) << 8) | f.tag[m + 143];
        // Adds up the samples each tag says a player keeps.
        announced_total += static_cast<size_t>(f.frames_encoded * encoder_get_frame_samples(h) - delay - padding);
    }
    // A player that trims what the tags announce plays the input once, whole;
    // where the files meet depends on the encoder's buffering, not on the cuts.
    EXPECT_EQ(announced_total, kCuts[3]);
}

}  // namespace e2e

}  // namespace
}  // namespace vorn
