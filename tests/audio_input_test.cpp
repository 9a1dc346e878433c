// Reading WAVE, AIFF and raw PCM inputs: the samples each layout delivers,
// the header variants, length handling, trimming and the defect flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/mpeg_input.h"
#include "support/reader_fixture.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

using test::Bytes;

// Integer samples in the base, float samples beside them.
struct Decoded : test::ChannelSamples<int32_t> {
    // Filled only when the reader delivers floats; read_decoded fills either this or the integer
    // base, never both, so the unused side stays empty.
    test::ChannelSamples<float> floats;
};

// Cases here read from handle_, options_ and reader_, and each open goes through the base fixture,
// so options must be set before open_bytes is called.
class AudioInputTest : public test::ReaderTest {
protected:
    // The name travels with the bytes, and cases that need another container or raw input pass
    // ".aiff", ".raw" or ".ogg" names; nullptr means the input was refused.
    AudioReader* open_bytes(const Bytes& bytes, const std::string& name = "input.wav") {
        return ReaderTest::open_bytes(bytes, name);
    }

    // Reads every block in the reader's own sample type.
    bool read_decoded(Decoded& out) {
        // Picks the delivery matching reader_->is_float, because the other one is refused:
        // DeliveryOfTheWrongSampleTypeIsAnInternalError shows read_block_float returning -1 on an
        // integer input.
        return reader_->is_float ? read_all(read_block_float, out.floats) : read_all(read_block_int32, out);
    }
};

// Sample i holds the value i, so a delivered value i << 16 tells which input sample survived a
// length limit or a trim; n = 3000 gives 6000 bytes of mono data.
Bytes mono16_ramp(int n) {
    std::vector<int16_t> samples;
    for (int i = 0; i < n; ++i) samples.push_back(int16_t(i));
    return test::pcm16(samples);
}

// ---- samples delivered by each layout ----

struct LayoutCase {
    const char* name;
    // Built lazily, so each case creates its bytes only when it runs; configure then adjusts the
    // freshly reset options before the open.
    std::function<Bytes()> file;
    std::function<void(FrontendOptions&)> configure;
    const char* file_name;
    int channels;
    // Per-channel expectations in the top bits of an int32; mono cases expect the right channel to
    // be zeros of the same length.
    std::vector<int32_t> left;
    std::vector<int32_t> right;
};

// Every width ends up left-aligned in 32 bits: 16-bit 1 becomes 0x10000, 24-bit bytes 56 34 12
// become 0x12345600, and unsigned 8-bit 0xFF minus 0x80 gives 0x7F, which becomes 0x7F000000.
TEST_F(AudioInputTest, EachLayoutDeliversItsSamplesInTheTopBits) {
    test::WaveSpec wave8;
    wave8.channels = 1;
    wave8.bits = 8;
    test::WaveSpec wave24;
    wave24.bits = 24;
    test::WaveSpec wave32;
    wave32.channels = 1;
    wave32.bits = 32;
    test::WaveSpec extensible;
    extensible.extensible = true;
    test::AiffSpec aiff8;
    aiff8.channels = 1;
    aiff8.bits = 8;
    test::AiffSpec aiff16;
    test::AiffSpec sowt;
    sowt.compression = "sowt";
    test::AiffSpec twos;
    twos.compression = "twos";
    auto none = [](FrontendOptions&) {};
    auto raw = [](FrontendOptions& o) { o.input_format = kInputRaw; };

    // A default WaveSpec {} gives 16-bit stereo here, as the "16-bit WAVE stereo" case shows:
    // interleaved {1, -1, 0x1234, -32768} splits into left {1, 0x1234} and right {-1, -32768}.
    const std::vector<LayoutCase> cases = {
        {"8-bit WAVE is unsigned: 0x80 is silence", [&] { return test::wave_file(wave8, {0x80, 0xFF, 0x00}); },
         none, "a.wav", 1, {0, 0x7F000000, int32_t(0x80000000)}, {0, 0, 0}},
        {"8-bit AIFF is signed: 0x80 is the most negative",
         [&] { return test::aiff_file(aiff8, {0x80, 0x7F, 0x00}); }, none, "a.aiff", 1,
         {int32_t(0x80000000), 0x7F000000, 0}, {0, 0, 0}},
        {"16-bit WAVE stereo", [&] { return test::wave_file({}, test::pcm16({1, -1, 0x1234, -32768})); }, none,
         "a.wav", 2, {0x10000, 0x12340000}, {int32_t(0xFFFF0000), int32_t(0x80000000)}},
        {"24-bit WAVE", [&] { return test::wave_file(wave24, {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF}); }, none,
         "a.wav", 2, {0x12345600}, {-256}},
        {"32-bit WAVE", [&] { return test::wave_file(wave32, {0x78, 0x56, 0x34, 0x12}); }, none, "a.wav", 1,
         {0x12345678}, {0}},
        {"extensible header with PCM sub-format",
         [&] { return test::wave_file(extensible, test::pcm16({7, -7})); }, none, "a.wav", 2, {7 << 16},
         {-7 * 65536}},
        {"AIFF is big-endian", [&] { return test::aiff_file(aiff16, test::pcm16({0x0102, 3}, true)); }, none,
         "a.aif", 2, {0x01020000}, {3 << 16}},
        {"AIFF-C sowt is little-endian", [&] { return test::aiff_file(sowt, test::pcm16({0x0102, 3})); }, none,
         "a.aifc", 2, {0x01020000}, {3 << 16}},
        {"AIFF-C twos is big-endian", [&] { return test::aiff_file(twos, test::pcm16({0x0102, 3}, true)); }, none,
         "a.aifc", 2, {0x01020000}, {3 << 16}},
        {"raw PCM, little-endian by default", [] { return test::pcm16({0x0102, 3}); }, raw, "a.raw", 2,
         {0x01020000}, {3 << 16}},
        {"raw PCM with -x swaps the bytes", [] { return test::pcm16({0x0102, 3}); },
         [](FrontendOptions& o) {
             // 0x0102 is stored as bytes 02 01; swapping reads 0x0201, so the delivered value is
             // 0x02010000.
             o.input_format = kInputRaw;
             o.swap_bytes = 1;
         },
         "a.raw", 2, {0x02010000}, {0x03000000}},
        {"raw PCM --big-endian", [] { return test::pcm16({0x0102, 3}, true); },
         [](FrontendOptions& o) {
             o.input_format = kInputRaw;
             o.big_endian = 1;
         },
         "a.raw", 2, {0x01020000}, {3 << 16}},
        {"raw 8-bit is unsigned by default", [] { return Bytes{0x80, 0x81}; },
         [](FrontendOptions& o) {
             // Raw 8-bit without signedness subtracts 0x80: 0x80 gives 0 and 0x81 gives 1 << 24.
             o.input_format = kInputRaw;
             o.bit_width = 8;
         },
         "a.raw", 2, {0}, {0x01000000}},
        {"raw 8-bit --signed", [] { return Bytes{0x80, 0x01}; },
         [](FrontendOptions& o) {
             o.input_format = kInputRaw;
             o.bit_width = 8;
             // With signedness set the byte is taken as is, so 0x80 becomes the most negative
             // value, as in AIFF.
             o.signedness = 1;
         },
         "a.raw", 2, {int32_t(0x80000000)}, {0x01000000}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so that raw settings such as swap_bytes or bit_width from one case don't
        // leak into the next.
        options_ = FrontendOptions{};
        // A high silence level; the parser prints its refusal messages only while silent is below
        // its thresholds.
        options_.silent = 10;
        c.configure(options_);
        ASSERT_NE(open_bytes(c.file(), c.file_name), nullptr);
        EXPECT_EQ(encoder_get_input_channels(handle_), c.channels);
        Decoded d;
        ASSERT_TRUE(read_decoded(d));
        EXPECT_EQ(d.left, c.left);
        EXPECT_EQ(d.right, c.right);
        // Each layout file holds whole frames, so none may end inside a frame.
        EXPECT_FALSE(reader_->ended_mid_frame);
    }
}

// Interleaved stereo {0.5, 1.5, -1.0, -2.0} splits into left {0.5, -1.0} and right {1.5, -2.0};
// only magnitudes above 1.0 count as clipped, so the count is 2.
TEST_F(AudioInputTest, FloatInputIsDeliveredUnchangedAndSamplesBeyondFullScaleAreCounted) {
    test::WaveSpec wave;
    wave.format_tag = 3;
    wave.bits = 32;
    // For the extensible header, read_fmt_chunk replaces format_tag with the sub-format, so this
    // case takes the same path as tag 3.
    test::WaveSpec extensible = wave;
    extensible.extensible = true;
    test::AiffSpec fl32;
    // AIFF float data is written big-endian, hence float32(samples, true) below.
    fl32.compression = "fl32";
    fl32.bits = 32;
    const std::vector<float> samples = {0.5f, 1.5f, -1.0f, -2.0f};
    const struct {
        const char* name;
        Bytes file;
        const char* file_name;
    } cases[] = {
        {"IEEE float WAVE", test::wave_file(wave, test::float32(samples)), "f.wav"},
        {"extensible float WAVE", test::wave_file(extensible, test::float32(samples)), "f.wav"},
        {"AIFF-C fl32", test::aiff_file(fl32, test::float32(samples, true)), "f.aifc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open_bytes(c.file, c.file_name), nullptr);
        ASSERT_TRUE(reader_->is_float);
        Decoded d;
        ASSERT_TRUE(read_decoded(d));
        EXPECT_EQ(d.floats.left, (std::vector<float>{0.5f, -1.0f}));
        EXPECT_EQ(d.floats.right, (std::vector<float>{1.5f, -2.0f}));
        EXPECT_EQ(reader_->clipped_samples, 2u) << "1.5 and -2.0 lie beyond full scale; -1.0 does not";
    }
}

// The clip check is made after the encoder scale: at 0.5, 1.5 becomes 0.75 and 0.9 becomes 0.45,
// so nothing counts.
TEST_F(AudioInputTest, ClippingCountFollowsTheEncoderScale) {
    test::WaveSpec wave;
    wave.format_tag = 3;
    wave.bits = 32;
    ASSERT_EQ(encoder_set_scale(handle_, 0.5f), 0);
    ASSERT_NE(open_bytes(test::wave_file(wave, test::float32({1.5f, 0.9f}))), nullptr);
    Decoded d;
    ASSERT_TRUE(read_decoded(d));
    EXPECT_EQ(reader_->clipped_samples, 0u);
}

// A non-finite sample makes the whole read fail rather than being clipped or counted.
TEST_F(AudioInputTest, NonFiniteFloatSampleFailsTheRead) {
    test::WaveSpec wave;
    wave.format_tag = 3;
    wave.bits = 32;
    wave.channels = 1;
    ASSERT_NE(open_bytes(test::wave_file(wave, test::float32({0.0f, INFINITY}))), nullptr);
    Decoded d;
    EXPECT_FALSE(read_decoded(d));
}

// ---- refused and corrupt headers ----

TEST_F(AudioInputTest, UnusableHeadersAreRefusedWithoutReadingSamples) {
    // valid_bits 24 exceeds the default 16 container bits, and read_fmt_chunk rejects valid_bits >
    // bits, which makes the header corrupt.
    test::WaveSpec too_many_valid_bits;
    too_many_valid_bits.extensible = true;
    too_many_valid_bits.valid_bits = 24;
    // Zero channels, 12 bits, three channels, 16-bit float (float needs exactly 32 bits) and ADPCM
    // (tag 2) are each refused in accept_data_chunk.
    test::WaveSpec zero_channels;
    zero_channels.channels = 0;
    test::WaveSpec zero_rate;
    zero_rate.sample_rate = 0;
    test::WaveSpec twelve_bits;
    twelve_bits.bits = 12;
    test::WaveSpec three_channels;
    three_channels.channels = 3;
    test::WaveSpec float_16;
    float_16.format_tag = 3;
    test::WaveSpec adpcm;
    adpcm.format_tag = 2;
    test::AiffSpec fl64;
    fl64.compression = "fl64";
    fl64.bits = 64;
    test::AiffSpec zero_rate_aiff;
    zero_rate_aiff.sample_rate = 0.0;
    test::AiffSpec three_channel_aiff;
    three_channel_aiff.channels = 3;
    // The fixed 12 bytes are "RIFF", the RIFF size and "WAVE"; the fake "junk" chunk is spliced in
    // right after them.
    Bytes huge_chunk = test::wave_file({}, test::pcm16({1, 2}));
    // An unknown chunk claiming almost 4 GiB right after the form type.
    Bytes with_huge_chunk(huge_chunk.begin(), huge_chunk.begin() + 12);
    for (char c : std::string("junk")) with_huge_chunk.push_back(uint8_t(c));
    // skip_chunk splits 0xFFFFFFF0 into one step of 0x7FFFFFFF and a rest of 0x7FFFFFF1, far
    // beyond these few bytes, and the open is expected to fail.
    test::append_u32_le(with_huge_chunk, 0xFFFFFFF0u);
    with_huge_chunk.insert(with_huge_chunk.end(), huge_chunk.begin() + 12, huge_chunk.end());

    const struct {
        const char* name;
        Bytes file;
        const char* file_name;
    } cases[] = {
        {"extensible valid bits above the container", test::wave_file(too_many_valid_bits, test::pcm16({1, 2})),
         "a.wav"},
        {"zero channels", test::wave_file(zero_channels, test::pcm16({1, 2})), "a.wav"},
        {"sample rate 0", test::wave_file(zero_rate, test::pcm16({1, 2})), "a.wav"},
        {"12 bits per sample", test::wave_file(twelve_bits, test::pcm16({1, 2})), "a.wav"},
        {"three channels", test::wave_file(three_channels, test::pcm16({1, 2, 3})), "a.wav"},
        {"16-bit float", test::wave_file(float_16, test::pcm16({1, 2})), "a.wav"},
        {"ADPCM", test::wave_file(adpcm, test::pcm16({1, 2})), "a.wav"},
        {"64-bit float AIFF", test::aiff_file(fl64, Bytes(16, 0)), "a.aifc"},
        {"AIFF rate 0", test::aiff_file(zero_rate_aiff, test::pcm16({1, 2})), "a.aif"},
        {"three channel AIFF", test::aiff_file(three_channel_aiff, test::pcm16({1, 2, 3})), "a.aif"},
        {"chunk larger than the file", with_huge_chunk, "a.wav"},
        {"not an audio file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "a.wav"},
        {"empty file", Bytes{}, "a.wav"},
        {"RIFF size 0", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "a.wav"},
        {"RIFF but not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "a.wav"},
        {"Ogg Vorbis by name", Bytes{'O', 'g', 'g', 'S'}, "a.ogg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_bytes(c.file, c.file_name), nullptr);
    }
}

// Tries every proper prefix, from 0 bytes up to one short of the full file; a prefix may open, but
// reading it must still succeed with at most the two stereo frames the full file holds.
TEST_F(AudioInputTest, EveryTruncationOfAHeaderIsRefusedOrReadSafely) {
    test::WaveSpec extensible;
    extensible.extensible = true;
    const Bytes files[] = {test::wave_file(extensible, test::pcm16({1, 2, 3, 4})),
                           test::aiff_file({}, test::pcm16({1, 2, 3, 4}, true))};
    for (const Bytes& full : files) {
        for (size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE(length);
            // The iterator offset needs a signed type, hence long(length).
            Bytes part(full.begin(), full.begin() + long(length));
            // The first byte tells the container apart ('R' for RIFF, otherwise an AIFF form), so
            // the file name matches it.
            if (open_bytes(part, full[0] == 'R' ? "t.wav" : "t.aif") == nullptr) continue;
            Decoded d;
            EXPECT_TRUE(read_decoded(d));
            EXPECT_LE(d.left.size(), 2u);
        }
    }
}

// An unsigned 24-bit raw input passes the open; the refusal only comes at the first read.
TEST_F(AudioInputTest, UnsignedWideRawInputIsRefusedAtTheFirstRead) {
    options_.input_format = kInputRaw;
    options_.bit_width = 24;
    options_.signedness = 0;
    ASSERT_NE(open_bytes(Bytes(12, 0), "a.raw"), nullptr);
    Decoded d;
    EXPECT_FALSE(read_decoded(d));
}

// ---- header variants and lengths ----

TEST_F(AudioInputTest, OddSizedChunkBeforeTheFormatIsSkippedWithItsPadByte) {
    test::WaveSpec layout;
    layout.channels = 1;
    // A 3-byte LIST is padded to 4 by size + (size & 1); its first 4 bytes are not "INFO", so the
    // rest (0 bytes) is skipped. Without the pad byte the next chunk id would be read one byte
    // off.
    layout.extra_chunks = {{"LIST", Bytes{1, 2, 3}}};
    ASSERT_NE(open_bytes(test::wave_file(layout, test::pcm16({42}))), nullptr);
    Decoded d;
    ASSERT_TRUE(read_decoded(d));
    EXPECT_EQ(d.left, (std::vector<int32_t>{42 << 16}));
}

TEST_F(AudioInputTest, AiffWithSoundDataBeforeCommonChunkIsReadFromTheRememberedPosition) {
    test::AiffSpec layout;
    layout.ssnd_before_comm = true;
    // The sample data comes before the common chunk, yet it must still be read from its own
    // position.
    ASSERT_NE(open_bytes(test::aiff_file(layout, test::pcm16({5, 6, 7, 8}, true)), "a.aiff"), nullptr);
    Decoded d;
    ASSERT_TRUE(read_decoded(d));
    EXPECT_EQ(d.left, (std::vector<int32_t>{5 << 16, 7 << 16}));
    EXPECT_EQ(d.right, (std::vector<int32_t>{6 << 16, 8 << 16}));
}

TEST_F(AudioInputTest, AiffRateIsTruncatedTowardZero) {
    const struct {
        double stored;
        int expected;
    } cases[] = {{44100.0, 44100}, {22050.5, 22050}, {8000.0, 8000}, {96000.0, 96000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        test::AiffSpec layout;
        layout.sample_rate = c.stored;
        ASSERT_NE(open_bytes(test::aiff_file(layout, test::pcm16({0, 0})), "a.aiff"), nullptr);
        EXPECT_EQ(encoder_get_input_rate(handle_), c.expected);
    }
}

TEST_F(AudioInputTest, SamplesAfterTheDeclaredDataLengthAreNotRead) {
    test::WaveSpec layout;
    layout.channels = 1;
    // total_samples = data_size / (bytes per sample * channels) = 4 / (2 * 1) = 2, so the trailing
    // three samples stay unread.
    layout.data_size = 4;  // two samples declared, five present
    ASSERT_NE(open_bytes(test::wave_file(layout, mono16_ramp(5))), nullptr);
    EXPECT_EQ(encoder_get_expected_samples(handle_), 2u);
    Decoded d;
    ASSERT_TRUE(read_decoded(d));
    EXPECT_EQ(d.left.size(), 2u);
}

TEST_F(AudioInputTest, DataChunkLargerThanTheFileReadsWhatIsThere) {
    // Neither size is 0xFFFFFFFF, and the short file can't hold stated + 2^32 bytes, so
    // unwrapped_data_size keeps the stated size; the expected count is declared / 2, while reading
    // stops at the real end after 3000 samples.
    for (uint32_t declared : {0x7FFFFFF0u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(declared);
        test::WaveSpec layout;
        layout.channels = 1;
        layout.data_size = declared;
        ASSERT_NE(open_bytes(test::wave_file(layout, mono16_ramp(3000))), nullptr);
        EXPECT_EQ(encoder_get_expected_samples(handle_), declared / 2);
        Decoded d;
        ASSERT_TRUE(read_decoded(d));
        EXPECT_EQ(d.left.size(), 3000u);
        EXPECT_EQ(d.left.back(), 2999 << 16);
    }
}

TEST_F(AudioInputTest, UnknownOrIgnoredLengthReadsToTheEndAndEstimatesFromTheFileSize) {
    const struct {
        const char* name;
        uint32_t declared;
        bool ignore_length;
    } cases[] = {{"length 0xFFFFFFFF", 0xFFFFFFFFu, false}, {"--ignorelength", 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options_.ignore_length = c.ignore_length ? 1 : 0;
        test::WaveSpec layout;
        layout.channels = 1;
        layout.data_size = c.declared;
        const Bytes file = test::wave_file(layout, mono16_ramp(2000));
        ASSERT_NE(open_bytes(file), nullptr);
        EXPECT_EQ(reader_->count_exactly, 0);
        // The estimate divides the whole file size, header included, by 2 bytes per mono frame, so
        // it is slightly above the real 2000.
        EXPECT_EQ(encoder_get_expected_samples(handle_), uint32_t(file.size() / 2));
        Decoded d;
        ASSERT_TRUE(read_decoded(d));
        EXPECT_EQ(d.left.size(), 2000u);
    }
}

// ---- defects and channel handling ----

TEST_F(AudioInputTest, InputEndingInsideASampleFrameSetsTheDefectFlag) {
    const struct {
        const char* name;
        int channels;
        size_t extra_bytes;
    } cases[] = {{"stereo, one odd byte", 2, 1}, {"stereo, three odd bytes", 2, 3}, {"mono, one odd byte", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options_.input_format = kInputRaw;
        // Raw input has no header, so its channel count must already be set on the handle before
        // the open.
        encoder_set_input_channels(handle_, c.channels);
        Bytes bytes = mono16_ramp(10);
        bytes.insert(bytes.end(), c.extra_bytes, 0x55);
        ASSERT_NE(open_bytes(bytes, "a.raw"), nullptr);
        Decoded d;
        ASSERT_TRUE(read_decoded(d));
        EXPECT_EQ(d.left.size(), size_t(10 / c.channels));
        EXPECT_TRUE(reader_->ended_mid_frame);
    }
}

// The pair {1, 2} comes out as left 2 << 16 and right 1 << 16; the same option on a mono file
// makes the open fail.
TEST_F(AudioInputTest, SwapChannelExchangesStereoAndRefusesMono) {
    options_.swap_channels = 1;
    ASSERT_NE(open_bytes(test::wave_file({}, test::pcm16({1, 2}))), nullptr);
    Decoded d;
    ASSERT_TRUE(read_decoded(d));
    EXPECT_EQ(d.left, (std::vector<int32_t>{2 << 16}));
    EXPECT_EQ(d.right, (std::vector<int32_t>{1 << 16}));

    test::WaveSpec mono;
    mono.channels = 1;
    EXPECT_EQ(open_bytes(test::wave_file(mono, test::pcm16({1, 2}))), nullptr);
}

// ---- trimming ----

TEST_F(AudioInputTest, TrimmingDropsTheStartAndHoldsBackTheEndForEverySampleType) {
    test::WaveSpec int_spec;
    int_spec.channels = 1;
    test::WaveSpec float_spec = int_spec;
    float_spec.format_tag = 3;
    float_spec.bits = 32;
    std::vector<float> ramp_f;
    // Dividing by a power of two keeps i / 4096 exact in a float, so the exact equality checks
    // below hold.
    for (int i = 0; i < 3000; ++i) ramp_f.push_back(float(i) / 4096.0f);
    const int skip_start = 1105;
    const int skip_end = 471;
    for (bool use_float : {false, true}) {
        SCOPED_TRACE(use_float ? "float" : "int32");
        options_.mp3_delay_set = 1;
        options_.mp3_delay = skip_start;
        const Bytes file =
            use_float ? test::wave_file(float_spec, test::float32(ramp_f)) : test::wave_file(int_spec, mono16_ramp(3000));
        ASSERT_NE(open_bytes(file), nullptr);
        // Only the start skip is known at the open: 3000 - 1105 = 1895. The end skip is set
        // afterwards, so it is not part of this count.
        EXPECT_EQ(encoder_get_expected_samples(handle_), uint32_t(3000 - skip_start));
        // Both trim states get the end skip; only the one for the reader's sample type is used.
        reader_->trim_int32.skip_end = skip_end;
        reader_->trim_float.skip_end = skip_end;
        Decoded d;
        ASSERT_TRUE(read_decoded(d));
        // 3000 - 1105 - 471 = 1424 samples, running from value 1105 up to 3000 - 471 - 1 = 2528.
        const size_t expected = 3000 - skip_start - skip_end;
        if (use_float) {
            ASSERT_EQ(d.floats.left.size(), expected);
            EXPECT_EQ(d.floats.left.front(), float(skip_start) / 4096.0f);
            EXPECT_EQ(d.floats.left.back(), float(3000 - skip_end - 1) / 4096.0f);
        } else {
            ASSERT_EQ(d.left.size(), expected);
            EXPECT_EQ(d.left.front(), skip_start << 16);
            EXPECT_EQ(d.left.back(), (3000 - skip_end - 1) << 16);
        }
        EXPECT_FALSE(reader_->too_short_for_trim);
    }
}

// Floats are scaled to 16 bits and saturated: 1.0 gives 32767 rather than 32768, -1.5 gives
// -32768, and 0.5 gives 16384.
TEST_F(AudioInputTest, Int16DeliveryKeepsTheTopBitsAndSaturatesFloats) {
    test::WaveSpec float_spec;
    float_spec.format_tag = 3;
    float_spec.bits = 32;
    float_spec.channels = 1;
    ASSERT_NE(open_bytes(test::wave_file(float_spec, test::float32({1.0f, -1.5f, 0.5f}))), nullptr);
    std::vector<int16_t> l(kMaxBlockSamples), r(kMaxBlockSamples);
    ASSERT_EQ(read_block_int16(*reader_, handle_, l.data(), r.data()), 3);
    EXPECT_EQ(l[0], 32767);
    EXPECT_EQ(l[1], -32768);
    EXPECT_EQ(l[2], 16384);
}

// 100 + 250 = 350 trimmed samples exceed the 300 present, so nothing is delivered; the read still
// succeeds, and only the flag reports it.
TEST_F(AudioInputTest, InputShorterThanItsTrimsGivesNothingAndSetsTheFlag) {
    test::WaveSpec layout;
    layout.channels = 1;
    options_.mp3_delay_set = 1;
    options_.mp3_delay = 100;
    ASSERT_NE(open_bytes(test::wave_file(layout, mono16_ramp(300))), nullptr);
    reader_->trim_int32.skip_end = 250;
    Decoded d;
    ASSERT_TRUE(read_decoded(d));
    EXPECT_TRUE(d.left.empty());
    EXPECT_TRUE(reader_->too_short_for_trim);
}

TEST_F(AudioInputTest, DeliveryOfTheWrongSampleTypeIsAnInternalError) {
    ASSERT_NE(open_bytes(test::wave_file({}, test::pcm16({1, 2}))), nullptr);
    std::vector<float> l(kMaxBlockSamples), r(kMaxBlockSamples);
    EXPECT_EQ(read_block_float(*reader_, handle_, l.data(), r.data()), -1);
}

// ---- trim amounts of MPEG and PCM inputs ----

TEST(InputTrimTest, TrimsFollowTheLayerTheRequestedDelayAndTheEncoderTag) {
    const struct {
        const char* name;
        int32_t format;
        int64_t requested;
        long delay;
        long padding;
        int start_delay;
        int64_t skip_start;
        int64_t skip_end;
        bool needs_start_delay;
    } cases[] = {
        {"layer III with tag", kInputMpegLayer3, 0, 576, 1000, 576, 1105, 471, false},
        {"layer III, padding below the decoder delay", kInputMpegLayer3, 0, 576, 100, 576, 1105, 0, false},
        {"layer III without tag", kInputMpegLayer3, 0, -1, -1, 576, 1105, 0, false},
        {"layer III without tag, encoder not initialised", kInputMpegLayer3, 0, -1, -1, 0, 529, 0, true},
        {"layer III, requested delay replaces the tag", kInputMpegLayer3, 100, 576, 1000, 576, 629, 0, false},
        {"layer II", kInputMpegLayer2, 0, -1, -1, 576, 241, 0, false},
        {"layer I with requested delay", kInputMpegLayer1, 10, -1, -1, 576, 251, 0, false},
        {"PCM with requested delay", kInputWave, 300, -1, -1, 576, 300, 0, false},
        {"PCM, negative request", kInputRaw, -5, -1, -1, 576, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrimAmounts trims = input_trim_amounts(c.format, c.requested, c.delay, c.padding, c.start_delay);
        EXPECT_EQ(trims.skip_start, c.skip_start);
        EXPECT_EQ(trims.skip_end, c.skip_end);
        EXPECT_EQ(trims.needs_start_delay, c.needs_start_delay);
    }
}

}  // namespace
}  // namespace vorn
