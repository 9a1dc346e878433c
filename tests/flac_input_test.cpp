// FLAC and Ogg FLAC input: every layout delivers exactly its samples in the
// top bits, recognition by content, unknown lengths, and damaged streams,
// which end at the damage with the defect flag set. End to end: the MP3 of a
// FLAC holds exactly its samples, and a defective FLAC fails the run the way
// a defective WAVE does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "support/flac_writer.h"
#include "support/mp3_decode.h"
#include "support/reader_fixture.h"
#include "support/signals.h"
#include "support/subprocess.h"
#include "support/vorn_program.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

using test::Bytes;
using test::FlacSpec;

using Samples = test::ChannelSamples<int32_t>;

// The samples a reader must deliver: each in the top bits, mono with a
// silent right channel.
Samples expected_delivery(const std::vector<int32_t>& interleaved, int channels, int bits) {
    Samples out;
    for (size_t i = 0; i + size_t(channels) <= interleaved.size(); i += size_t(channels)) {
        out.left.push_back(int32_t(uint32_t(interleaved[i]) << (32 - bits)));
        out.right.push_back(channels == 2 ? int32_t(uint32_t(interleaved[i + 1]) << (32 - bits)) : 0);
    }
    return out;
}

class FlacInputTest : public test::ReaderTest {
protected:
    // Opened by content; a name ending in ".ogg" is opened as the driver
    // opens it, as an Ogg file that may hold FLAC.
    AudioReader* open_bytes(const Bytes& bytes, const std::string& name = "input.flac") {
        const bool ogg = name.size() > 4 && name.substr(name.size() - 4) == ".ogg";
        options_.input_format = ogg ? kInputOggVorbis : kInputUnknown;
        return ReaderTest::open_bytes(bytes, name);
    }
};

TEST_F(FlacInputTest, EveryLayoutDeliversExactlyItsSamplesInTheTopBits) {
    const struct {
        int channels;
        int bits;
        int rate;
        bool ogg;
    } cases[] = {
        {1, 4, 8000, false},  {2, 8, 11025, false}, {1, 12, 22050, false}, {2, 16, 44100, false},
        {2, 16, 44100, true}, {1, 20, 32000, true}, {2, 24, 48000, false}, {2, 24, 96000, false},
        {1, 32, 44100, false}, {2, 32, 192000, true},
    };
    constexpr size_t kFrames = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, " +
                     std::to_string(c.rate) + " Hz" + (c.ogg ? ", Ogg" : ""));
        FlacSpec layout;
        layout.channels = c.channels;
        layout.bits = c.bits;
        layout.sample_rate = c.rate;
        layout.ogg = c.ogg;
        const std::vector<int32_t> samples = test::flac_test_samples(kFrames, c.channels, c.bits, c.rate);
        const Bytes file = test::flac_file(layout, samples);
        ASSERT_FALSE(file.empty());
        ASSERT_NE(open_bytes(file, c.ogg ? "input.oga" : "input.flac"), nullptr);
        EXPECT_EQ(options_.input_format, kInputFlac);
        EXPECT_EQ(encoder_get_input_channels(handle_), c.channels);
        EXPECT_EQ(encoder_get_input_rate(handle_), c.rate);
        EXPECT_EQ(encoder_get_expected_samples(handle_), kFrames);
        Samples got;
        ASSERT_TRUE(read_all(read_block_int32, got));
        const Samples want = expected_delivery(samples, c.channels, c.bits);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.right, want.right);
        EXPECT_FALSE(input_defective(*reader_));
    }
}

TEST_F(FlacInputTest, SixteenBitDeliveryKeepsTheTopBits) {
    FlacSpec layout;
    layout.bits = 24;
    const std::vector<int32_t> samples = test::flac_test_samples(3000, 2, 24, 44100);
    ASSERT_NE(open_bytes(test::flac_file(layout, samples)), nullptr);
    std::vector<int16_t> l(kMaxBlockSamples), r(kMaxBlockSamples);
    std::vector<int16_t> left;
    for (int n; (n = read_block_int16(*reader_, handle_, l.data(), r.data())) > 0;) {
        left.insert(left.end(), l.begin(), l.begin() + n);
    }
    ASSERT_EQ(left.size(), 3000u);
    for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], int16_t(samples[2 * i] >> 8)) << i;
}

TEST_F(FlacInputTest, RecognisedByContentWhateverTheName) {
    const std::vector<int32_t> samples = test::flac_test_samples(2000, 2, 16, 44100);
    const Bytes native = test::flac_file({}, samples);
    FlacSpec ogg_layout;
    ogg_layout.ogg = true;
    const Bytes ogg = test::flac_file(ogg_layout, samples);
    // An ID3v2 tag of 22 bytes (10 of header, a frame of 12) in front.
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 12, 'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 0, 'x'};
    tagged.reserve(tagged.size() + native.size());
    tagged.insert(tagged.end(), native.begin(), native.end());
    Bytes vorbis = ogg;
    vorbis[28 + vorbis[26]] = 0x01;  // the first packet of Ogg Vorbis starts 0x01 "vorbis"
    const struct {
        const char* name;
        const Bytes& file;
        bool opens;
    } cases[] = {
        {"song.flac", native, true}, {"song.wav", native, true},  {"no-extension", native, true},
        {"song.oga", ogg, true},     {"song.ogg", ogg, true},     {"tagged.flac", tagged, true},
        {"song.ogg", vorbis, false}, {"vorbis.oga", vorbis, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioReader* reader = open_bytes(c.file, c.name);
        ASSERT_EQ(reader != nullptr, c.opens);
        if (reader == nullptr) continue;
        Samples got;
        ASSERT_TRUE(read_all(read_block_int32, got));
        EXPECT_EQ(got.left, expected_delivery(samples, 2, 16).left);
    }
}

TEST_F(FlacInputTest, UnknownLengthIsReadToTheEndOfTheStream) {
    FlacSpec layout;
    layout.total_known = false;
    const std::vector<int32_t> samples = test::flac_test_samples(7000, 2, 16, 44100);
    ASSERT_NE(open_bytes(test::flac_file(layout, samples)), nullptr);
    EXPECT_EQ(reader_->count_exactly, 0);
    EXPECT_NE(encoder_get_expected_samples(handle_), 7000u) << "only an estimate from the file size";
    Samples got;
    ASSERT_TRUE(read_all(read_block_int32, got));
    EXPECT_EQ(got.left.size(), 7000u);
    EXPECT_FALSE(input_defective(*reader_));
}

// A damaged stream delivers exactly the samples before the damage, then
// ends with the defect flag; nothing after the damage (not even the silence
// the decoder puts in place of a frame with a wrong CRC) is delivered.
TEST_F(FlacInputTest, DamagedStreamsEndAtTheDamageWithTheDefectFlag) {
    const std::vector<int32_t> samples = test::flac_test_samples(20000, 2, 16, 44100);
    const Bytes file = test::flac_file({}, samples);
    Bytes truncated(file.begin(), file.begin() + long(file.size() * 6 / 10));
    Bytes corrupted = file;
    corrupted[file.size() / 2] ^= 0x5A;
    for (const Bytes* damaged : {&truncated, &corrupted}) {
        SCOPED_TRACE(damaged == &truncated ? "truncated" : "corrupted");
        ASSERT_NE(open_bytes(*damaged), nullptr);
        Samples got;
        ASSERT_TRUE(read_all(read_block_int32, got));
        EXPECT_TRUE(reader_->damaged);
        EXPECT_TRUE(input_defective(*reader_));
        ASSERT_GT(got.left.size(), 4096u);
        ASSERT_LT(got.left.size(), 20000u);
        const Samples want = expected_delivery(samples, 2, 16);
        EXPECT_TRUE(std::equal(got.left.begin(), got.left.end(), want.left.begin()));
        EXPECT_TRUE(std::equal(got.right.begin(), got.right.end(), want.right.begin()));
    }
}

TEST_F(FlacInputTest, StreamsTheEncoderCannotTakeAreRefusedAtOpening) {
    FlacSpec six;
    six.channels = 6;
    const Bytes garbage_after_marker = {'f', 'L', 'a', 'C', 0x80, 0, 0, 4, 1, 2, 3, 4};
    const Bytes file = test::flac_file(six, test::flac_test_samples(1000, 6, 16, 44100));
    EXPECT_EQ(open_bytes(file), nullptr);
    EXPECT_EQ(open_bytes(garbage_after_marker), nullptr);
    EXPECT_EQ(open_bytes(Bytes{'f', 'L', 'a'}), nullptr);
}

// ---- the vorn program ----

using test::ProcessOptions;
using test::ProcessResult;

using test::run_vorn;

test::DecodedStream decode_file(const std::string& path) {
    const std::string bytes = test::read_file(path);
    return test::decode_mp3({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Float full scale of one channel of interleaved samples of `bits` bits.
std::vector<float> channel_as_float(const std::vector<int32_t>& interleaved, int channels, int channel, int bits) {
    std::vector<float> out;
    for (size_t i = size_t(channel); i < interleaved.size(); i += size_t(channels)) {
        out.push_back(float(std::ldexp(double(interleaved[i]), 1 - bits)));
    }
    return out;
}

class FlacCliTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

// The MP3 of a FLAC holds exactly its samples after delay and padding, in
// place and close to them: a tone at 128 kbit/s comes back above 30 dB
// (measured when written: 45-60 dB), which no shifted, garbled or
// wrongly scaled delivery reaches.
TEST_F(FlacCliTest, EncodedFlacDecodesToItsExactLengthAndSignal) {
    const struct {
        int channels;
        int bits;
        int rate;
        bool ogg;
        bool from_stdin;
    } cases[] = {
        {2, 16, 44100, false, false},
        {1, 24, 48000, true, false},
        {2, 32, 32000, false, true},
        {2, 24, 96000, false, false},  // resampled to 48 kHz
        {2, 8, 8000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, " +
                     std::to_string(c.rate) + " Hz");
        FlacSpec layout;
        layout.channels = c.channels;
        layout.bits = c.bits;
        layout.sample_rate = c.rate;
        layout.ogg = c.ogg;
        const size_t frames = size_t(c.rate) / 2;
        std::vector<int32_t> samples;
        for (size_t i = 0; i < frames; ++i) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const double v = 0.4 * std::sin(2.0 * M_PI * (500.0 + 300.0 * ch) * double(i) / c.rate);
                samples.push_back(int32_t(std::lround(std::ldexp(v, c.bits - 1))));
            }
        }
        const std::string input = dir_.file("in.flac");
        test::write_file(input, test::flac_file(layout, samples));
        ProcessOptions how;
        std::vector<std::string> args = {"--quiet", input, dir_.file("out.mp3")};
        if (c.from_stdin) {
            how.input = test::read_file(input);  // through a pipe, which cannot be positioned
            args[1] = "-";
        }
        const ProcessResult r = run_vorn(args, how);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const test::DecodedStream decoded = decode_file(dir_.file("out.mp3"));
        EXPECT_TRUE(decoded.clean());
        ASSERT_EQ(decoded.channels, c.channels);
        if (decoded.sample_rate != c.rate) continue;  // resampled: the length differs by the rate ratio
        ASSERT_EQ(decoded.samples_per_channel(), frames);
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<float> reference = channel_as_float(samples, c.channels, ch, c.bits);
            EXPECT_EQ(test::best_lag(reference, decoded.pcm[size_t(ch)], 64), 0);
            EXPECT_GT(test::level_matched_snr_db(reference, decoded.pcm[size_t(ch)]), 30.0);
        }
    }
}

// Decode mode takes FLAC like any other input: the WAVE it writes holds the
// FLAC's 16-bit samples unchanged.
TEST_F(FlacCliTest, DecodeModeWritesTheFlacSamplesToWave) {
    const std::vector<int32_t> samples = test::flac_test_samples(5000, 2, 16, 44100);
    const std::string input = dir_.file("in.flac");
    test::write_file(input, test::flac_file({}, samples));
    const ProcessResult r = run_vorn({"--quiet", "--decode", input, dir_.file("out.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string wave = test::read_file(dir_.file("out.wav"));
    constexpr size_t kHeader = 44;
    ASSERT_EQ(wave.size(), kHeader + 2 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<unsigned char>(wave[kHeader + 2 * i]);
        const auto hi = static_cast<unsigned char>(wave[kHeader + 2 * i + 1]);
        ASSERT_EQ(int16_t(lo | (hi << 8)), samples[i]) << i;
    }
}

// As for a WAVE file that ends inside a sample frame: the samples before the
// defect are encoded into a complete MP3, which is kept, and the run fails
// with the exit code of a defective input after a message that names the
// file and the sample. A stream the encoder cannot take is refused before
// any output is made.
TEST_F(FlacCliTest, DefectiveFlacFailsTheRunAndKeepsWhatCameBefore) {
    const std::vector<int32_t> samples = test::flac_test_samples(44100, 2, 16, 44100);
    const Bytes file = test::flac_file({}, samples);
    Bytes truncated(file.begin(), file.begin() + long(file.size() / 2));
    Bytes corrupted = file;
    corrupted[file.size() / 2] ^= 0x5A;
    FlacSpec six;
    six.channels = 6;
    const struct {
        const char* name;
        Bytes file;
        const char* message;
        bool output_kept;
    } cases[] = {
        {"truncated.flac", truncated, " samples its FLAC header announces.", true},
        {"corrupted.flac", corrupted, " is damaged at sample ", true},
        {"six.flac", test::flac_file(six, test::flac_test_samples(4410, 6, 16, 44100)),
         "Unsupported number of channels: 6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir_.file(c.name);
        const std::string output = dir_.file("out.mp3");
        std::remove(output.c_str());
        test::write_file(input, c.file);
        const ProcessResult r = run_vorn({"-S", input, output});
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (!c.output_kept) {
            EXPECT_NE(r.err.find("Can't init infile"), std::string::npos) << r.err;
            EXPECT_TRUE(test::read_file(output).empty());
            continue;
        }
        EXPECT_NE(r.err.find(input), std::string::npos) << "the message names the file: " << r.err;
        const test::DecodedStream decoded = decode_file(output);
        EXPECT_TRUE(decoded.clean());
        EXPECT_GT(decoded.samples_per_channel(), 4096u);
        EXPECT_LT(decoded.samples_per_channel(), 44100u);
        // The message gives the sample where the damage begins: the MP3 holds
        // exactly the samples before it.
        const size_t at = r.err.find("sample ");
        const size_t after = r.err.find("after ");
        const std::string number = c.message[1] == 'i' ? r.err.substr(at + 7) : r.err.substr(after + 6);
        EXPECT_EQ(decoded.samples_per_channel(), std::stoul(number));
    }
}

}  // namespace
}  // namespace vorn
