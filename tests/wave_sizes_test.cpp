// WAVE sizes beyond 32 bits: RF64/BW64 files with their "ds64" chunk, data
// sizes that wrapped at 4 GiB, and the layout notes that compare in 64 bits.
// The large files are sparse: their length is set, nothing is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "support/mp3_decode.h"
#include "support/reader_fixture.h"
#include "support/subprocess.h"
#include "support/vorn_program.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

using test::Bytes;
using test::run_vorn;

// One step past the largest value a 32-bit size field holds. The size tests add multiples of it to
// a stated size to model data chunks whose real length wrapped.
constexpr uint64_t k4GiB = uint64_t(1) << 32;
// Bytes per sample frame of 16-bit stereo: two channels of two bytes. Dividing a byte count by it
// gives frames, e.g. (2^32 + 8) / 4 = 1073741826.
constexpr uint32_t kStereo16Bytes = 4;

// Writes the low 32 bits first and then the high 32 bits, both little-endian. This is the layout
// of the 64-bit fields in "ds64". For example, 2^32 + 8 becomes 08 00 00 00 01 00 00 00.
void append_u64_le(Bytes& out, uint64_t v) {
    test::append_u32_le(out, uint32_t(v));
    test::append_u32_le(out, uint32_t(v >> 32));
}

// An RF64 (or BW64) file: "ds64" holds the data size, the "data" chunk's own
// size field says to look there.
Bytes wide_wave(const char* magic, uint64_t data_size, const Bytes& samples) {
    Bytes out(magic, magic + 4);
    // The RIFF size is set to all ones, so a reader can only learn the file size from the first
    // "ds64" field.
    test::append_u32_le(out, 0xFFFFFFFFu);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    // 28 bytes: three 64-bit sizes plus the 32-bit length of the extra size table.
    test::append_u32_le(out, 28);
    // The RIFF size counts everything after its own field: "WAVE" (4), the ds64 chunk (8 + 28),
    // the fmt chunk (8 + 16) and the data header (8). That is 72 bytes plus the data, written as
    // 36 + 36.
    append_u64_le(out, data_size + 36 + 36);
    append_u64_le(out, data_size);
    // The sample count in frames. It is only right for the 16-bit stereo format written below.
    append_u64_le(out, data_size / kStereo16Bytes);
    // An empty table, so no further chunk sizes follow the three fixed fields.
    test::append_u32_le(out, 0);
    out.insert(out.end(), {'f', 'm', 't', ' '});
    test::append_u32_le(out, 16);
    // PCM, 2 channels, 44100 Hz, 176400 bytes a second, 4-byte frames, 16 bits. This matches
    // kStereo16Bytes.
    test::append_u16_le(out, 1);
    test::append_u16_le(out, 2);
    test::append_u32_le(out, 44100);
    test::append_u32_le(out, 44100 * kStereo16Bytes);
    test::append_u16_le(out, kStereo16Bytes);
    test::append_u16_le(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    test::append_u32_le(out, 0xFFFFFFFFu);
    // Only `samples` is appended, whatever data_size says. Small files pass exactly their data,
    // and large ones are extended afterwards by truncate.
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

Bytes tone(int frames) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; ++i) {
        // Two sines of different pitch and level, interleaved left then right, so that each frame
        // holds two samples and the audio is not silent.
        pcm.push_back(int16_t(8000.0 * std::sin(i * 0.05)));
        pcm.push_back(int16_t(6000.0 * std::sin(i * 0.031)));
    }
    return test::pcm16(pcm);
}

class WaveSizesTest : public test::ReaderTest {
protected:
    // Writes `head` and extends the file, sparsely, to `length` bytes.
    AudioReader* open_sparse(const Bytes& head, uint64_t length) {
        const std::string path = dir_.file("big.wav");
        test::write_file(path, head);
        // Extending with truncate leaves a hole, so no data is written. A failure returns nullptr,
        // which makes the caller's ASSERT_NE stop the case.
        if (truncate(path.c_str(), off_t(length)) != 0) return nullptr;
        // This overwrites reader_, so callers close the previous reader before reopening the same
        // path.
        reader_ = open_input(handle_, options_, path.c_str());
        return reader_;
    }

    // Samples per channel of the next two blocks.
    std::vector<int> next_two_blocks() {
        // Buffers of the largest block size, so any block the reader returns fits.
        std::vector<int32_t> left(kMaxBlockSamples), right(kMaxBlockSamples);
        std::vector<int> counts;
        // Each value is the count read_block_int32 returns, which the cases compare to block
        // sizes. A count of 0 marks data that has run out.
        for (int i = 0; i < 2; ++i) counts.push_back(read_block_int32(*reader_, handle_, left.data(), right.data()));
        return counts;
    }
};

TEST_F(WaveSizesTest, DataSizeThatWrappedRunsToTheEndOfTheFile) {
    // When the bytes past the stated 8 are a whole multiple of 4 GiB, with or without one pad
    // byte, the size is read as wrapped and the data runs to the end of the file, giving full
    // 1152-sample blocks. Any other excess keeps the stated 8 bytes, which is 2 frames, so reading
    // gives 2 and then 0.
    const struct {
        const char* name;
        uint64_t beyond_stated;  // bytes of data after the stated size
        uint32_t expected_samples;
        std::vector<int> blocks;
    } cases[] = {
        {"4 GiB more", k4GiB, uint32_t((k4GiB + 8) / kStereo16Bytes), {1152, 1152}},
        {"4 GiB more and a pad byte", k4GiB + 1, uint32_t((k4GiB + 8) / kStereo16Bytes), {1152, 1152}},
        {"8 GiB more", 2 * k4GiB, uint32_t((2 * k4GiB + 8) / kStereo16Bytes), {1152, 1152}},
        {"a trailing chunk, not a wrap", k4GiB + 100, 2, {2, 0}},
        {"a few bytes more", 100, 2, {2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WaveSpec layout;
        // 8 bytes is exactly the two frames of tone(2).
        layout.data_size = 8;
        const Bytes head = test::wave_file(layout, tone(2));
        close_input(reader_);
        // The file is the header with its 8 data bytes plus beyond_stated more.
        ASSERT_NE(open_sparse(head, head.size() + c.beyond_stated), nullptr);
        EXPECT_EQ(encoder_get_expected_samples(handle_), c.expected_samples);
        EXPECT_EQ(next_two_blocks(), c.blocks);
    }
}

TEST_F(WaveSizesTest, Rf64AndBw64TakeTheirSizesFromDs64) {
    for (const char* magic : {"RF64", "BW64"}) {
        SCOPED_TRACE(magic);
        const uint64_t data_size = k4GiB + 8;
        const Bytes head = wide_wave(magic, data_size, tone(2));
        close_input(reader_);
        // head already ends with 8 data bytes, so removing them and adding data_size leaves
        // exactly data_size bytes after the data header.
        ASSERT_NE(open_sparse(head, head.size() - 8 + data_size), nullptr);
        // The ds64 size of 2^32 + 8 bytes gives 1073741826 frames, which still fits the 32-bit
        // expected count.
        EXPECT_EQ(encoder_get_expected_samples(handle_), uint32_t(data_size / kStereo16Bytes));
        EXPECT_EQ(next_two_blocks(), (std::vector<int>{1152, 1152}));
    }
}

TEST(WaveSizesCliTest, SmallRf64AndBw64FilesEncodeToTheirLength) {
    test::TempDir dir;
    for (const char* magic : {"RF64", "BW64"}) {
        SCOPED_TRACE(magic);
        const Bytes samples = tone(11025);
        // Here the ds64 size equals the bytes really written, and 11025 frames is a quarter second
        // at 44.1 kHz.
        test::write_file(dir.file("in.wav"), wide_wave(magic, samples.size(), samples));
        test::ProcessResult r = run_vorn({"--quiet", dir.file("in.wav"), dir.file("out.mp3")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string mp3 = test::read_file(dir.file("out.mp3"));
        const test::DecodedStream decoded =
            test::decode_mp3({reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size()});
        EXPECT_TRUE(decoded.clean());
        // The decoded length must equal the input exactly, which only holds if the encoder took
        // its length from ds64.
        EXPECT_EQ(decoded.samples_per_channel(), 11025u);
    }
}

TEST(WaveSizesCliTest, WrappedDataSizeIsReadWithANote) {
    test::TempDir dir;
    test::WaveSpec layout;
    layout.data_size = 8;
    const Bytes head = test::wave_file(layout, tone(2));
    test::write_file(dir.file("big.wav"), head);
    ASSERT_EQ(truncate(dir.file("big.wav").c_str(), off_t(head.size() + k4GiB)), 0);
    // A refused configuration ends the run after the input was opened.
    test::ProcessResult r = run_vorn({"-V", "2", "-b", "320", "-B", "32", dir.file("big.wav"), dir.file("o.mp3")});
    // 4294967304 is 2^32 + 8: the stated 8 bytes plus the 4 GiB added by truncate.
    EXPECT_NE(r.err.find("Note: the WAVE data chunk states 8 bytes but runs on for 4294967304 bytes"),
              std::string::npos)
        << r.err;
}

TEST(WaveSizesCliTest, LayoutNotesPrintTheValuesTheyCompared) {
    test::TempDir dir;
    test::WaveSpec layout;
    layout.sample_rate = 0x40000000;  // 4 bytes a frame: a byte rate of 2^32, stored as 0
    test::write_file(dir.file("odd.wav"), test::wave_file(layout, tone(4)));
    test::ProcessResult r = run_vorn({"--verbose", dir.file("odd.wav"), dir.file("o.mp3")});
    EXPECT_NE(r.err.find("Note: byte rate is 0, expected 4294967296\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorn
