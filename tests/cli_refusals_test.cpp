// What the program refuses before it writes anything, and what it must not
// refuse: a decoded file that would replace the user's recording, album art
// that cannot be stored or read, and file names that look like options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/mp3_decode.h"
#include "support/subprocess.h"
#include "support/vorn_program.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_vorn;
using test::tone_wave;

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

class CliRefusalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        options_.cwd = dir_.path();
        test::write_file(dir_.file("x.wav"), tone_wave(11025));
        ASSERT_EQ(run_vorn({"--quiet", "x.wav"}, options_).exit_code, 0);
        original_ = test::read_file(dir_.file("x.wav"));
    }
    test::TempDir dir_;
    ProcessOptions options_;
    std::string original_;
};

TEST_F(CliRefusalsTest, DecodingKeepsTheRecordingUnderTheDerivedName) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        bool replaced;  // x.wav holds the decoded audio afterwards
    } cases[] = {
        {"derived name of an existing file", {"--decode", "x.mp3"}, -1, false},
        {"derived name in --out-dir", {"--decode", "--out-dir", ".", "x.mp3"}, -1, false},
        {"the output named", {"--decode", "x.mp3", "x.wav"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir_.file("x.wav"), test::Bytes(original_.begin(), original_.end()));
        ProcessResult r = run_vorn(c.args, options_);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const bool replaced = test::read_file(dir_.file("x.wav")) != original_;
        EXPECT_EQ(replaced, c.replaced);
        if (!c.replaced) {
            EXPECT_NE(r.err.find("x.wav' already exists. Abort."), std::string::npos) << r.err;
        }
    }
    // Without a file of that name the derived name is used.
    ASSERT_EQ(unlink(dir_.file("x.wav").c_str()), 0);
    EXPECT_EQ(run_vorn({"--quiet", "--decode", "x.mp3"}, options_).exit_code, 0);
    EXPECT_GT(test::read_file(dir_.file("x.wav")).size(), 44u);
}

TEST_F(CliRefusalsTest, AlbumArtThatCannotBeReadOrStoredIsAnOptionError) {
    // A JPEG signature followed by 270 MB, sparse: more than a tag can state.
    const std::string huge = dir_.file("huge.jpg");
    test::write_file(huge, {0xFF, 0xD8, 0xFF, 0xE0});
    ASSERT_EQ(truncate(huge.c_str(), 270 * 1000 * 1000), 0);
    ASSERT_EQ(mkfifo(dir_.file("fifo.jpg").c_str(), 0644), 0);
    const struct {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"too large for a tag", huge, "Cannot store the album art from '" + huge + "' in an ID3v2 tag"},
        {"a FIFO", "fifo.jpg", "Cannot read the album art from 'fifo.jpg': it is not a regular file."},
        {"a device", "/dev/zero", "Cannot read the album art from '/dev/zero': it is not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = run_vorn({"--tt", "Title", "--ti", c.file, "x.wav", "tagged.mp3"}, options_);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir_.file("tagged.mp3")));
    }
}

TEST_F(CliRefusalsTest, DoubleDashEndsTheOptions) {
    test::write_file(dir_.file("-x.wav"), tone_wave(4410));
    ProcessResult r = run_vorn({"--quiet", "--", "-x.wav", "--out.mp3"}, options_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string mp3 = test::read_file(dir_.file("--out.mp3"));
    const test::DecodedStream decoded =
        test::decode_mp3({reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size()});
    EXPECT_EQ(decoded.samples_per_channel(), 4410u) << "the Xing/Info frame of a file named with a dash is kept";

    // A second "--" is a name too; "-" keeps meaning standard input.
    ProcessOptions piped = options_;
    piped.stdin_file = dir_.file("x.wav");
    ProcessResult dashes = run_vorn({"--quiet", "--", "-", "--"}, piped);
    EXPECT_EQ(dashes.exit_code, 0) << dashes.err;
    EXPECT_GT(test::read_file(dir_.file("--")).size(), 0u);
}

}  // namespace
}  // namespace vorn
