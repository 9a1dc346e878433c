// MPEG audio as input: what the reader finds in layer I, II and III streams,
// the samples it drops at the start and holds back at the end, the ID3v2 tag
// it takes over, damaged inputs, and decode mode as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/decode_loop.h"
#include "support/mp3_decode.h"
#include "support/reader_fixture.h"
#include "support/subprocess.h"
#include "support/vorn_program.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

using test::Bytes;
using test::ProcessOptions;
using test::ProcessResult;

// The length of the suite's stereo test tone, in samples per channel at 44.1 kHz.
constexpr int kToneSamples = 11025;
// Samples per frame in MPEG-1 layer III. Layer II frames have the same length, so later checks
// reuse this value for layer II.
constexpr int kLayer3Frame = 1152;
constexpr int kLayer1Frame = 384;
// What the decoder adds in front of the audio, by layer.
constexpr int kLayer3DecoderDelay = 529;
constexpr int kLayer12DecoderDelay = 241;
// The encoder's own start delay, declared in its tag.
constexpr int kEncoderDelay = 576;

using test::run_vorn;

// Copies the string's bytes one for one into a byte vector.
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Silent MPEG-1 frames at 48 kHz and 128 kbps: a header followed by zero
// bytes, which every allocation field reads as "no bits", so each frame
// decodes to its full length of silence.
Bytes silent_frames(int layer, int count, bool mono) {
    const uint8_t layer_bits = layer == 2 ? 0xFD : 0xFF;  // sync, MPEG-1, layer, no CRC
    const uint8_t bitrate_and_rate = layer == 2 ? 0x84 : 0x44;
    const uint8_t mode = mono ? 0xC0 : 0x00;
    const size_t size = layer == 2 ? 384 : 128;
    Bytes frame(size, 0);
    frame[0] = 0xFF;
    frame[1] = layer_bits;
    frame[2] = bitrate_and_rate;
    frame[3] = mode;
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Bytes of the MPEG-1 layer III frame that starts at `offset`.
size_t layer3_frame_bytes(const std::string& stream, size_t offset) {
    static constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int kRates[] = {44100, 48000, 32000};
    const uint8_t b2 = uint8_t(stream[offset + 2]);
    // The standard layer III size: 144000·kbps/rate plus the padding bit. Byte 2 holds the bitrate
    // index in its top 4 bits, the rate index in bits 3 and 2, and padding in bit 1. At 128 kbps
    // and 44100 Hz this gives 417 or 418 bytes.
    return size_t(144000 * kKbps[b2 >> 4] / kRates[(b2 >> 2) & 3] + ((b2 >> 1) & 1));
}

// An ID3v2.3 tag with one TIT2 frame and `padding` zero bytes after it.
Bytes id3v2_tag(size_t padding) {
    const std::string title = "Seen before";
    Bytes body = {'T', 'I', 'T', '2'};
    // A frame header of ID, 4-byte big-endian size and two flag bytes. The size counts the
    // encoding byte plus the 11 title bytes, which is 12.
    test::append_u32_be(body, uint32_t(title.size() + 1));
    // Two flag bytes of zero, then text encoding 0.
    body.insert(body.end(), {0, 0, 0});
    body.insert(body.end(), title.begin(), title.end());
    body.insert(body.end(), padding, 0);
    const uint32_t size = uint32_t(body.size());
    // The ID3v2.3 header's size is syncsafe, 7 bits per byte, and excludes the 10-byte header
    // itself.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F),
                 uint8_t((size >> 7) & 0x7F), uint8_t(size & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

uint32_t le32_at(const std::string& bytes, size_t offset) {
    // Little-endian read. Each byte goes through uint8_t first, so sign extension of char cannot
    // spill into the higher bits.
    return uint32_t(uint8_t(bytes[offset])) | (uint32_t(uint8_t(bytes[offset + 1])) << 8) |
           (uint32_t(uint8_t(bytes[offset + 2])) << 16) | (uint32_t(uint8_t(bytes[offset + 3])) << 24);
}
uint32_t le16_at(const std::string& bytes, size_t offset) {
    return uint32_t(uint8_t(bytes[offset])) | (uint32_t(uint8_t(bytes[offset + 1])) << 8);
}

using Pcm = test::ChannelSamples<int16_t>;

class MpegInputTest : public test::ReaderTest {
protected:
    // One MP3 of our own (with its Xing/Info frame and encoder tag) for the
    // whole suite: a stereo tone of kToneSamples at 44.1 kHz.
    static void SetUpTestSuite() {
        // The encoder runs once for the whole suite. If it fails, mp3_ holds an empty string, and
        // each test that asks for it then records a failure.
        suite_dir_ = new test::TempDir;
        test::write_file(suite_dir_->file("tone.wav"), test::tone_wave(kToneSamples));
        ProcessResult r = run_vorn({"--quiet", suite_dir_->file("tone.wav"), suite_dir_->file("tone.mp3")});
        mp3_ = new std::string(r.exit_code == 0 ? test::read_file(suite_dir_->file("tone.mp3")) : std::string());
    }
    static void TearDownTestSuite() {
        delete mp3_;
        delete suite_dir_;
        mp3_ = nullptr;
        suite_dir_ = nullptr;
    }

    const std::string& own_mp3() {
        // This records a failure but still returns the empty string, so callers that need bytes
        // assert on them themselves.
        if (mp3_->empty()) ADD_FAILURE() << "the encoder made no MP3 to read";
        return *mp3_;
    }

    AudioReader* open_file(const Bytes& bytes, int32_t format, const std::string& name = "input.mp3") {
        // Opening replaces input_format with the format actually found, which the tests then
        // check.
        options_.input_format = format;
        return open_bytes(bytes, name);
    }

    static test::TempDir* suite_dir_;
    static std::string* mp3_;
};

test::TempDir* MpegInputTest::suite_dir_ = nullptr;
std::string* MpegInputTest::mp3_ = nullptr;

// ---- layers I and II ----

TEST_F(MpegInputTest, LayerOneAndTwoStreamsDropTheDecoderDelayWhicheverLayerTheOptionNamed) {
    test::WaveSpec wrapped;
    wrapped.format_tag = 0x50;
    wrapped.bits = 0;
    const struct {
        const char* name;
        Bytes file;
        int32_t given_format;
        int mp3_delay;  // 0: option not given
        int32_t found_format;
        int channels;
        int samples_per_frame;
        int frames;
        int skip_start;
    } cases[] = {
        {"layer II by extension", silent_frames(2, 20, false), kInputMpegAnyLayer, 0, kInputMpegLayer2, 2, 1152, 20,
         kLayer12DecoderDelay},
        {"layer I mono by extension", silent_frames(1, 30, true), kInputMpegAnyLayer, 0, kInputMpegLayer1, 1, 384, 30,
         kLayer12DecoderDelay},
        // The decoder delay belongs to the layer actually decoded.
        {"layer II given as layer III", silent_frames(2, 20, false), kInputMpegLayer3, 0, kInputMpegLayer2, 2, 1152,
         20, kLayer12DecoderDelay},
        {"layer II with a requested delay", silent_frames(2, 20, false), kInputMpegAnyLayer, 100, kInputMpegLayer2, 2,
         1152, 20, kLayer12DecoderDelay + 100},
        {"layer II inside WAVE", test::wave_file(wrapped, silent_frames(2, 20, false)), kInputUnknown, 0,
         kInputMpegLayer2, 2, 1152, 20, kLayer12DecoderDelay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A delay of 0 in a case means the option is not given. Otherwise only the decoder delay
        // is skipped, because these streams carry no encoder tag.
        options_.mp3_delay_set = c.mp3_delay != 0;
        options_.mp3_delay = c.mp3_delay;
        ASSERT_NE(open_file(c.file, c.given_format), nullptr);
        EXPECT_EQ(options_.input_format, c.found_format);
        EXPECT_EQ(options_.mpeg_info.header_parsed, 1);
        EXPECT_EQ(options_.mpeg_info.channels, c.channels);
        EXPECT_EQ(options_.mpeg_info.samplerate, 48000);
        EXPECT_EQ(options_.mpeg_info.bitrate, 128);
        EXPECT_EQ(options_.mpeg_info.samples_per_frame, c.samples_per_frame);
        EXPECT_EQ(encoder_get_input_channels(handle_), c.channels);
        EXPECT_EQ(encoder_get_input_rate(handle_), 48000);
        // For example, for layer II the skip is the decoder delay of 241, or 341 with a requested
        // delay of 100.
        EXPECT_EQ(reader_->trim_int16.skip_start, c.skip_start);
        // Nothing is held back at the end, since no tag declares padding.
        EXPECT_EQ(reader_->trim_int16.skip_end, 0);
        EXPECT_TRUE(reader_->id3v2_data.empty());
        Pcm pcm;
        ASSERT_TRUE(read_all(read_block_int16, pcm));
        // Example: 20 layer II frames give 20·1152 − 241 = 22799 samples per channel.
        EXPECT_EQ(pcm.left.size(), size_t(c.frames * c.samples_per_frame - c.skip_start));
        EXPECT_FALSE(reader_->too_short_for_trim);
    }
}

// ---- layer III and its encoder tag ----

TEST_F(MpegInputTest, OwnMp3GivesBackExactlyTheEncodedSamplesInBothDeliveries) {
    const Bytes mp3 = as_bytes(own_mp3());
    ASSERT_NE(open_file(mp3, kInputMpegAnyLayer), nullptr);
    EXPECT_EQ(options_.input_format, kInputMpegLayer3);
    // 576 + 529 = 1105 samples are dropped at the start.
    EXPECT_EQ(reader_->trim_int16.skip_start, kEncoderDelay + kLayer3DecoderDelay);
    EXPECT_EQ(encoder_get_expected_samples(handle_), uint32_t(kToneSamples)) << "the count after both trims";
    Pcm pcm;
    ASSERT_TRUE(read_all(read_block_int16, pcm));
    ASSERT_EQ(pcm.left.size(), size_t(kToneSamples));

    // The encoder's 32-bit delivery carries the same samples in its top bits.
    ASSERT_NE(open_file(mp3, kInputMpegAnyLayer), nullptr);
    std::vector<int32_t> l(kMaxBlockSamples), r(kMaxBlockSamples);
    size_t at = 0;
    bool same = true;
    for (int n; (n = read_block_int32(*reader_, handle_, l.data(), r.data())) > 0; at += size_t(n)) {
        // Fails before indexing if the 32-bit delivery yields more samples than the 16-bit one.
        ASSERT_LE(at + size_t(n), pcm.left.size());
        for (int i = 0; i < n; ++i) {
            // Each 16-bit sample, shifted into the top half of an int32. The shift is done on
            // uint32_t, so negative samples shift without signed overflow.
            same = same && l[size_t(i)] == int32_t(uint32_t(int32_t(pcm.left[at + size_t(i)])) << 16) &&
                   r[size_t(i)] == int32_t(uint32_t(int32_t(pcm.right[at + size_t(i)])) << 16);
        }
    }
    // Both deliveries must end at the same count.
    EXPECT_EQ(at, pcm.left.size());
    EXPECT_TRUE(same);
}

TEST_F(MpegInputTest, RequestedDelayReplacesTheTagAndKeepsTheSamplesAligned) {
    const Bytes mp3 = as_bytes(own_mp3());
    ASSERT_NE(open_file(mp3, kInputMpegAnyLayer), nullptr);
    Pcm tagged;
    ASSERT_TRUE(read_all(read_block_int16, tagged));
    const struct {
        const char* name;
        int mp3_delay;
        int skip_start;
        bool end_trimmed;
    } cases[] = {
        {"zero acts as if not given", 0, kEncoderDelay + kLayer3DecoderDelay, true},
        {"a smaller delay", 100, 100 + kLayer3DecoderDelay, false},
        {"a larger delay", 1000, 1000 + kLayer3DecoderDelay, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The option is marked as given even for a delay of 0. That case must still act as if no
        // delay had been given.
        options_.mp3_delay_set = 1;
        options_.mp3_delay = c.mp3_delay;
        ASSERT_NE(open_file(mp3, kInputMpegAnyLayer), nullptr);
        EXPECT_EQ(reader_->trim_int16.skip_start, c.skip_start);
        Pcm pcm;
        ASSERT_TRUE(read_all(read_block_int16, pcm));
        if (c.end_trimmed) {
            EXPECT_EQ(pcm.left, tagged.left);
            continue;
        }
        // A requested delay also drops the tag's end padding, so the end is not trimmed.
        EXPECT_EQ(reader_->trim_int16.skip_end, 0);
        // Nothing is held back: every decoded sample after the start trim.
        EXPECT_EQ((pcm.left.size() + size_t(c.skip_start)) % kLayer3Frame, 0u);
        // Sample i of the tagged decode is sample i + shift here.
        const int shift = kEncoderDelay + kLayer3DecoderDelay - c.skip_start;
        bool aligned = true;
        for (size_t i = 0; i < tagged.left.size(); ++i) {
            // Example: a delay of 100 skips 629 samples, giving shift = 1105 − 629 = 476. A delay
            // of 1000 skips 1529, giving shift −424, so the first 424 tagged samples have no
            // counterpart.
            const long j = long(i) + shift;
            if (j < 0) continue;
            ASSERT_LT(size_t(j), pcm.left.size());
            aligned = aligned && pcm.left[size_t(j)] == tagged.left[i] && pcm.right[size_t(j)] == tagged.right[i];
        }
        EXPECT_TRUE(aligned);
    }
}

TEST_F(MpegInputTest, Layer3WithoutEncoderTagDropsTheEncoderStartDelayOnceItIsKnown) {
    const std::string tagged_mp3 = own_mp3();
    ASSERT_FALSE(tagged_mp3.empty());
    ASSERT_NE(open_file(as_bytes(tagged_mp3), kInputMpegAnyLayer), nullptr);
    Pcm tagged;
    ASSERT_TRUE(read_all(read_block_int16, tagged));

    // The same stream without its Xing/Info frame declares no delay or padding.
    const std::string untagged = tagged_mp3.substr(layer3_frame_bytes(tagged_mp3, 0));
    ASSERT_NE(open_file(as_bytes(untagged), kInputMpegAnyLayer), nullptr);
    // Taken before encoder_init_params, while the encoder's own start delay is still unknown to
    // the reader.
    const uint32_t before_init = encoder_get_expected_samples(handle_);
    ASSERT_EQ(encoder_init_params(handle_), 0);
    // Setup finishes only after the encoder is initialized. Only then can the reader add the
    // encoder's start delay to its skip.
    complete_input_setup(*reader_, handle_);
    EXPECT_EQ(reader_->trim_int16.skip_start, encoder_get_start_delay(handle_) + kLayer3DecoderDelay);
    EXPECT_EQ(reader_->trim_int16.skip_start, kEncoderDelay + kLayer3DecoderDelay);
    EXPECT_EQ(reader_->trim_int16.skip_end, 0);
    // The expected count falls by exactly the encoder delay that has now been added.
    EXPECT_EQ(encoder_get_expected_samples(handle_), before_init - uint32_t(kEncoderDelay));
    Pcm pcm;
    ASSERT_TRUE(read_all(read_block_int16, pcm));
    ASSERT_GT(pcm.left.size(), tagged.left.size()) << "the padding is not held back";
    // The tagged decode must be a prefix of this one; only the trailing padding differs.
    EXPECT_TRUE(std::equal(tagged.left.begin(), tagged.left.end(), pcm.left.begin()));
    EXPECT_TRUE(std::equal(tagged.right.begin(), tagged.right.end(), pcm.right.begin()));
}

// ---- ID3v2 at the start ----

TEST_F(MpegInputTest, Id3v2TagInFrontIsTakenOverByteForByte) {
    const std::string mp3 = own_mp3();
    // A tag with no padding and one with 3 MiB of padding. Both must be copied whole, and the
    // audio after them read in full.
    for (size_t padding : {size_t(0), size_t(3) << 20}) {
        SCOPED_TRACE(padding);
        const Bytes tag = id3v2_tag(padding);
        Bytes file = tag;
        file.insert(file.end(), mp3.begin(), mp3.end());
        ASSERT_NE(open_file(file, kInputMpegAnyLayer), nullptr);
        // The copy includes the 10-byte header and all padding.
        EXPECT_TRUE(reader_->id3v2_data == tag);
        Pcm pcm;
        ASSERT_TRUE(read_all(read_block_int16, pcm));
        EXPECT_EQ(pcm.left.size(), size_t(kToneSamples));
    }
}

// ---- damaged and foreign inputs ----

TEST_F(MpegInputTest, DamagedInputsAreRefusedOrEndWithoutHanging) {
    const std::string mp3 = own_mp3();
    ASSERT_FALSE(mp3.empty());
    const size_t info_frame = layer3_frame_bytes(mp3, 0);
    Bytes noise(20000);
    uint32_t state = 12345;
    for (auto& b : noise) {
        // A fixed-seed linear congruential generator, so the noise is the same in every run.
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    Bytes text;
    for (int i = 0; i < 2000; ++i) text.insert(text.end(), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    Bytes lying_tag = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};  // claims 256 MB
    lying_tag.insert(lying_tag.end(), mp3.begin(), mp3.end());
    Bytes corrupted = as_bytes(mp3);
    // 600 bytes of 0xFF in the middle of the stream.
    for (size_t i = corrupted.size() / 2; i < corrupted.size() / 2 + 600; ++i) corrupted[i] = 0xFF;
    const struct {
        const char* name;
        Bytes file;
        bool opens;
        bool too_short;
    } cases[] = {
        {"empty file", {}, false, false},
        {"noise", noise, false, false},
        {"text", text, false, false},
        {"an ID3v2 tag and nothing else", id3v2_tag(100), false, false},
        {"an ID3v2 tag longer than the file", lying_tag, false, false},
        {"cut inside a frame", as_bytes(mp3.substr(0, mp3.size() * 2 / 3 + 7)), true, false},
        {"overwritten in the middle", corrupted, true, false},
        // Two audio frames give fewer samples than the tag's delay and padding.
        {"shorter than its trims", as_bytes(mp3.substr(0, info_frame + 2 * layer3_frame_bytes(mp3, info_frame))),
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case names "any layer", so the reader must probe each input itself.
        AudioReader* reader = open_file(c.file, kInputMpegAnyLayer);
        ASSERT_EQ(reader != nullptr, c.opens);
        if (reader == nullptr) continue;
        Pcm pcm;
        // The result is ignored on purpose: only a return without a hang or crash is required.
        read_all(read_block_int16, pcm);  // a read error is allowed, a hang or a crash is not
        // No damaged input may yield the full tone.
        EXPECT_LT(pcm.left.size(), size_t(kToneSamples));
        EXPECT_EQ(reader->too_short_for_trim != 0, c.too_short);
        if (c.too_short) {
            // Input too short for its trims delivers no samples at all.
            EXPECT_TRUE(pcm.left.empty());
        }
    }
}

TEST_F(MpegInputTest, ChannelCountChangingInsideTheStreamFailsTheRead) {
    // Ten stereo layer II frames, then ten mono ones.
    Bytes file = silent_frames(2, 10, false);
    const Bytes mono = silent_frames(2, 10, true);
    file.insert(file.end(), mono.begin(), mono.end());
    ASSERT_NE(open_file(file, kInputMpegAnyLayer), nullptr);
    // The channel count comes from the first frame.
    EXPECT_EQ(options_.mpeg_info.channels, 2);
    Pcm pcm;
    EXPECT_FALSE(read_all(read_block_int16, pcm));
    EXPECT_GT(pcm.left.size(), 0u) << "the frames before the change are delivered";
    // At most the ten stereo frames less the decoder delay, 10·1152 − 241 = 11279.
    EXPECT_LE(pcm.left.size(), size_t(10 * kLayer3Frame - kLayer12DecoderDelay));
}

// ---- decode mode ----

TEST(DecodeOutputTest, FinalDataLengthIsClampedToWhatTheHeaderCanHold) {
    const struct {
        double samples;
        int channels;
        uint32_t length;
    } cases[] = {
        {0.0, 2, 0},
        {11025.0, 2, 44100},
        {11025.0, 1, 22050},
        {double(0xFFFFFFD0u / 4), 2, 0xFFFFFFD0u / 4 * 4},
        {double(0xFFFFFFD0u / 4) + 1.0, 2, 0xFFFFFFD0u},
        {1e12, 1, 0xFFFFFFD0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        // Up to the limit, the result is samples·channels·2 bytes, for example 11025·2·2 = 44100.
        // Anything larger is clamped to 0xFFFFFFD0.
        EXPECT_EQ(final_data_length(c.samples, c.channels, 10), c.length);
    }
}

class DecodeModeTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

TEST_F(DecodeModeTest, WaveHeaderDescribesTheDecodedLayerOneAndTwoStreams) {
    const struct {
        const char* name;
        const char* file;
        Bytes bytes;
        int channels;
        uint32_t samples;
        const char* kind;
    } cases[] = {
        {"layer II stereo", "in.mp2", silent_frames(2, 20, false), 2, 20 * kLayer3Frame - kLayer12DecoderDelay,
         "MPEG-1 Layer II"},
        {"layer I mono", "in.mp1", silent_frames(1, 30, true), 1, 30 * kLayer1Frame - kLayer12DecoderDelay,
         "MPEG-1 Layer I)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir_.file(c.file), c.bytes);
        ProcessResult r = run_vorn({"--decode", dir_.file(c.file), dir_.file("out.wav")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(c.kind), std::string::npos) << r.err;
        // The same 241-sample decoder delay applies to both layers.
        EXPECT_NE(r.err.find("skipping initial 241 samples"), std::string::npos) << r.err;
        const std::string wav = test::read_file(dir_.file("out.wav"));
        // For example, layer II stereo gives 22799 samples·2 bytes·2 channels = 91196 data bytes.
        const uint32_t data = c.samples * 2 * uint32_t(c.channels);
        ASSERT_EQ(wav.size(), 44u + data);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
        EXPECT_EQ(le32_at(wav, 4), data + 36);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        // The canonical 44-byte PCM header has a 16-byte fmt chunk, format 1, then the channel
        // count, rate, byte rate, block align and 16 bits.
        EXPECT_EQ(le32_at(wav, 16), 16u);
        EXPECT_EQ(le16_at(wav, 20), 1u);
        EXPECT_EQ(le16_at(wav, 22), uint32_t(c.channels));
        EXPECT_EQ(le32_at(wav, 24), 48000u);
        EXPECT_EQ(le32_at(wav, 28), 48000u * 2 * uint32_t(c.channels));
        EXPECT_EQ(le16_at(wav, 32), 2u * uint32_t(c.channels));
        EXPECT_EQ(le16_at(wav, 34), 16u);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(le32_at(wav, 40), data);
    }
}

// Every MPEG version and frame size: the encoder tag's delay and padding
// give back exactly the samples that went in.
TEST_F(DecodeModeTest, OwnMp3sDecodeToTheirOriginalLength) {
    const struct {
        const char* name;
        int rate;
        int channels;
        int samples;
        std::vector<std::string> options;
    } cases[] = {
        {"MPEG-1 stereo CBR", 44100, 2, 7000, {}},
        {"MPEG-1 mono VBR", 48000, 1, 5001, {"-V", "4"}},
        {"MPEG-2 mono", 22050, 1, 3333, {"-b", "64"}},
        {"MPEG-2.5 stereo", 8000, 2, 2000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> pcm;
        // A deterministic sine wave, interleaved across channels.
        for (int i = 0; i < c.samples * c.channels; ++i) pcm.push_back(int16_t(7000.0 * std::sin(i * 0.013)));
        test::WaveSpec layout;
        layout.channels = uint16_t(c.channels);
        layout.sample_rate = uint32_t(c.rate);
        test::write_file(dir_.file("in.wav"), test::wave_file(layout, test::pcm16(pcm)));
        std::vector<std::string> encode = {"--quiet"};
        encode.insert(encode.end(), c.options.begin(), c.options.end());
        encode.insert(encode.end(), {dir_.file("in.wav"), dir_.file("in.mp3")});
        ASSERT_EQ(run_vorn(encode).exit_code, 0);
        ProcessResult r = run_vorn({"--quiet", "--decode", dir_.file("in.mp3"), dir_.file("out.wav")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string wav = test::read_file(dir_.file("out.wav"));
        // The decoded WAV must hold exactly the input samples: no start delay, no padding and no
        // partial frame.
        const uint32_t data = uint32_t(c.samples * c.channels * 2);
        ASSERT_EQ(wav.size(), 44u + data);
        EXPECT_EQ(le32_at(wav, 40), data);
        EXPECT_EQ(le16_at(wav, 22), uint32_t(c.channels));
        EXPECT_EQ(le32_at(wav, 24), uint32_t(c.rate));
    }
}

// A format change inside the stream fails the run, but what was decoded
// before it is kept in the output, in decode mode and when re-encoding.
TEST_F(DecodeModeTest, FormatChangeFailsTheRunAndKeepsWhatCameBefore) {
    Bytes file = silent_frames(2, 20, false);
    const Bytes mono = silent_frames(2, 10, true);
    file.insert(file.end(), mono.begin(), mono.end());
    test::write_file(dir_.file("in.mp2"), file);
    for (const bool decode : {true, false}) {
        SCOPED_TRACE(decode ? "decode" : "encode");
        const std::string out = dir_.file(decode ? "out.wav" : "out.mp3");
        std::vector<std::string> args;
        if (decode) args.push_back("--decode");
        args.push_back(dir_.file("in.mp2"));
        args.push_back(out);
        ProcessResult r = run_vorn(args);
        // The run must fail, yet its output file must still exist with the samples from before the
        // change.
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find("Error: format changed in MP3 file - not supported"), std::string::npos) << r.err;
        const std::string kept = test::read_file(out);
        // For decode mode the WAV must be larger than its 44-byte header; for encoding the MP3
        // must simply be non-empty.
        EXPECT_GT(kept.size(), decode ? 44u : 0u) << "the samples before the change are kept";
    }
}

TEST_F(DecodeModeTest, StreamThatTrimsToNothingGivesAnEmptyWaveFile) {
    // Two frames give 2304 samples. After the 241-sample decoder delay and a requested delay of
    // 5000, nothing is left.
    test::write_file(dir_.file("in.mp2"), silent_frames(2, 2, false));
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::vector<std::string> args = {"--decode", "--decode-mp3delay", "5000", dir_.file("in.mp2"),
                                         dir_.file("out.wav")};
        if (quiet) args.insert(args.begin(), "--quiet");
        ProcessResult r = run_vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The zero-sample notice is printed only when --quiet is absent.
        EXPECT_EQ(r.err.find("WAVE file contains 0 PCM samples") != std::string::npos, !quiet) << r.err;
        const std::string wav = test::read_file(dir_.file("out.wav"));
        ASSERT_EQ(wav.size(), 44u);
        // A header with no data has a RIFF size of 36.
        EXPECT_EQ(le32_at(wav, 4), 36u);
        EXPECT_EQ(le32_at(wav, 40), 0u);
    }
}

// Re-encoding keeps the length: what a player decodes from the new MP3 is
// exactly the samples the input held after its own delay and padding.
TEST_F(DecodeModeTest, ReencodedMpegInputsKeepTheirExactLength) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < kToneSamples; ++i) pcm.push_back(int16_t(9000.0 * std::sin(i * 0.07)));
    test::WaveSpec mono;
    mono.channels = 1;
    test::write_file(dir_.file("tone.wav"), test::wave_file(mono, test::pcm16(pcm)));
    ASSERT_EQ(run_vorn({"--quiet", dir_.file("tone.wav"), dir_.file("tone.mp3")}).exit_code, 0);
    const std::string mp3 = test::read_file(dir_.file("tone.mp3"));
    const Bytes tag = id3v2_tag(40);
    // The tag is placed before the MP3 and sent on stdin. The re-encoded file must begin with the
    // same tag bytes.
    std::string tagged(tag.begin(), tag.end());
    tagged += mp3;
    test::write_file(dir_.file("layer2.mp2"), silent_frames(2, 20, false));

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_bytes;
        size_t samples;
        size_t copied_tag;
    } cases[] = {
        {"own MP3", {dir_.file("tone.mp3")}, "", kToneSamples, 0},
        {"own MP3 with a tag through a pipe", {"--mp3input", "-"}, tagged, kToneSamples, tag.size()},
        {"layer II", {dir_.file("layer2.mp2")}, "", 20 * kLayer3Frame - kLayer12DecoderDelay, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir_.file("again.mp3"));
        ProcessOptions options;
        // An empty string gives the process empty stdin, for the cases that read from a file.
        options.input = c.stdin_bytes;
        ProcessResult r = run_vorn(args, options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string out = test::read_file(dir_.file("again.mp3"));
        ASSERT_GT(out.size(), c.copied_tag);
        if (c.copied_tag > 0) {
            EXPECT_EQ(out.substr(0, c.copied_tag), tagged.substr(0, c.copied_tag));
        }
        const test::DecodedStream decoded = test::decode_mp3(
            {reinterpret_cast<const unsigned char*>(out.data()) + c.copied_tag, out.size() - c.copied_tag});
        EXPECT_TRUE(decoded.clean());
        // The own MP3 must return the tone length, and layer II must give 20·1152 − 241 = 22799
        // samples.
        EXPECT_EQ(decoded.samples_per_channel(), c.samples);
    }
}

}  // namespace
}  // namespace vorn
