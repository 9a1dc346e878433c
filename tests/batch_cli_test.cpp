// Batch mode as a user runs it on a folder tree: the mirrored outputs equal
// the single-file command's byte for byte, failures are reported while the
// rest is done, reruns skip what is done, an interrupted run leaves nothing
// half-written, and shards split one collection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/flac_writer.h"
#include "support/player_tags.h"
#include "support/subprocess.h"
#include "support/vorn_program.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;

// Options that change the encoded bytes, applied to every file.
const std::vector<std::string> kEncodeOptions = {"-V", "5", "--tt", "Batch title"};

// Builds interleaved 16-bit PCM in which channel c is a sine of amplitude 7000 advancing
// step*(c+1) radians per frame, so every channel differs. The frame count is truncated: 0.5 s at
// 44100 Hz gives 22050 frames, or 44100 samples for stereo.
test::Bytes tone_samples(double seconds, int rate, int channels, double step, bool big_endian) {
    std::vector<int16_t> pcm;
    const int frames = int(seconds * rate);
    for (int i = 0; i < frames; ++i) {
        // An amplitude of 7000 stays well inside the int16 range, so the cast never wraps.
        for (int c = 0; c < channels; ++c) pcm.push_back(int16_t(7000.0 * std::sin(i * step * (c + 1))));
    }
    return test::pcm16(pcm, big_endian);
}

// The rate and channel count go both into the WAVE header and into the sample generation, so the
// declared format matches the data. Different steps give each file its own content.
test::Bytes wave(double seconds, int rate = 44100, int channels = 2, double step = 0.05) {
    test::WaveSpec format;
    format.sample_rate = uint32_t(rate);
    format.channels = uint16_t(channels);
    return test::wave_file(format, tone_samples(seconds, rate, channels, step, false));
}

// AIFF stores samples big-endian, so the samples are packed that way. They are always generated
// for 44100 Hz stereo.
test::Bytes aiff(double seconds, double step = 0.07) {
    return test::aiff_file({}, tone_samples(seconds, 44100, 2, step, true));
}

// The single ARTIST comment lets a test check that this source's tag reaches its own output. The
// sample count uses the spec's own sample_rate, so the length follows whatever rate the spec
// carries.
test::Bytes flac(double seconds, const std::string& artist, bool ogg = false) {
    test::FlacSpec format;
    format.ogg = ogg;
    format.comments = {"ARTIST=" + artist};
    return test::flac_file(format, test::flac_test_samples(size_t(seconds * format.sample_rate), 2, 16, format.sample_rate));
}

// Reads the MP3 and returns the v1_artist field that read_player_tags finds. The tests expect it
// to be empty for a source without an artist.
std::string artist_of(const std::string& mp3) {
    const std::string bytes = test::read_file(mp3);
    return test::read_player_tags({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}).v1_artist;
}

using test::run_vorn;

// The exit code as run_process reads it (a signed byte).
int exit_code(int code) { return int(static_cast<signed char>(code)); }

// Counts occurrences of part in text. The search resumes one past each hit, so overlaps count:
// "aaa" with "aa" gives 2.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

// Fills src/ with inputs that should encode, each recorded in good_ by add(), and with inputs that
// should fail or be ignored, written by put() alone. Of the 11 audio files, 7 encode and 4 fail
// (same.wav, same.aiff, corrupt.wav, locked.wav). readme.txt is not counted.
class BatchCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        add("top.wav", wave(1.0));
        add("album1/t1.wav", wave(0.5, 44100, 2, 0.02));
        // The upper-case .AIF extension is still expected to be taken as an input and mirrored to
        // t2.mp3.
        add("album1/t2.AIF", aiff(0.7));
        add("album1/disc2/t3.wav", wave(0.6, 22050, 1));
        add("album2/song.wav", wave(0.4, 48000, 2, 0.03));
        add("album1/disc2/t4.flac", flac(0.5, "First artist"));
        // Single-file mode keeps an extension it does not know in the name.
        put("album2/t5.oga", flac(0.6, "Second artist", true));
        // In batch mode the .oga extension is replaced by .mp3 in the mirrored name.
        good_["album2/t5.oga"] = "out/album2/t5.mp3";
        // Two inputs of one output, neither written.
        put("album2/same.wav", wave(0.3));
        // Both same.* files map to out/album2/same.mp3, so they collide and neither goes into
        // good_.
        put("album2/same.aiff", aiff(0.3));
        // Sixteen bytes holding only a RIFF/WAVE header and a junk chunk tag, with no audio. It is
        // expected to fail with the corrupt-WAVE warning.
        put("album2/corrupt.wav", {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k'});
        // Not an audio file: the batch run must neither count it nor mention it.
        put("album2/readme.txt", {'h', 'i'});
        // Root reads any file whatever its permissions, but not a link that
        // points at itself.
        const std::string locked = at("src/album2/locked.wav");
        // Root ignores permission bits, so for root the unreadable input is a symlink that loops.
        // Either way, opening it must fail with "Could not open".
        if (geteuid() == 0) {
            // The relative target resolves inside the link's own folder, so the link points at
            // itself.
            ASSERT_EQ(symlink("locked.wav", locked.c_str()), 0);
        } else {
            put("album2/locked.wav", wave(0.3));
            // Mode 0 takes away every permission, so a non-root user cannot read the file.
            ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        }
    }

    // Absolute path of name inside the test's temporary folder.
    std::string at(const std::string& name) const { return dir_.file(name); }

    void put(const std::string& name, const test::Bytes& bytes) {
        const std::string path = at("src/" + name);
        fs::create_directories(fs::path(path).parent_path());
        test::write_file(path, bytes);
    }

    // A file that encodes; its output mirrors it under out/.
    void add(const std::string& name, const test::Bytes& bytes) {
        // Writes the file and creates any missing parent folders first.
        put(name, bytes);
        // Strips everything from the last dot: "album1/t2.AIF" becomes "out/album1/t2.mp3". A name
        // with no dot would be kept whole, because rfind returns npos.
        const std::string base = name.substr(0, name.rfind('.'));
        good_[name] = "out/" + base + ".mp3";
    }

    // Runs "--batch src --out-dir <out>" with the shared encode options, then the extra options.
    // out lets the shard test send a whole run to a separate folder.
    ProcessResult batch(std::vector<std::string> extra, const ProcessOptions& options = {},
                        const std::string& out = "out") {
        std::vector<std::string> args = {"--batch", at("src"), "--out-dir", at(out)};
        args.insert(args.end(), kEncodeOptions.begin(), kEncodeOptions.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return run_vorn(args, options);
    }

    // What `vorn [options] input output` writes.
    std::string single_file_output(const std::string& name) {
        // The reference sits at the root of the temporary folder, outside out/ and whole/, so it
        // never shows up in files_under() for those folders.
        const std::string output = at("reference.mp3");
        std::vector<std::string> args = kEncodeOptions;
        args.push_back(at("src/" + name));
        args.push_back(output);
        const ProcessResult r = run_vorn(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string bytes = test::read_file(output);
        // Removed after reading so that the next call writes a new file rather than reading a
        // stale one.
        fs::remove(output);
        return bytes;
    }

    // Every file below `folder`, hidden ones included, relative to the
    // temporary folder.
    std::set<std::string> files_under(const std::string& folder) const {
        std::set<std::string> files;
        std::error_code error;
        // The error_code overload yields an empty range when the folder does not exist, instead of
        // throwing.
        for (const auto& entry : fs::recursive_directory_iterator(at(folder), error)) {
            // Paths are made relative to the temporary folder, e.g. "out/top.mp3", the same form
            // as good_'s values, so the sets compare directly.
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), dir_.path()).string());
        }
        return files;
    }

    // The exact set of files that out/ should hold after a run.
    std::set<std::string> good_outputs() const {
        std::set<std::string> outputs;
        for (const auto& [input, output] : good_) outputs.insert(output);
        return outputs;
    }

    void expect_outputs_match_single_file_runs() {
        for (const auto& [input, output] : good_) {
            SCOPED_TRACE(input);
            const std::string written = test::read_file(at(output));
            EXPECT_GT(written.size(), 0u);
            // EXPECT_TRUE on == keeps the binary contents out of the failure message.
            EXPECT_TRUE(written == single_file_output(input)) << "batch output differs from the single-file run";
        }
    }

    test::TempDir dir_;
    // Input path relative to src/ mapped to its expected output path relative to the temporary
    // folder.
    std::map<std::string, std::string> good_;
};

TEST_F(BatchCliTest, MirrorsTheTreeLikeTheSingleFileCommandAndReportsWhatFails) {
    // Exit code 1 because some files fail, while the rest are still encoded.
    ProcessResult r = batch({"--jobs", "3"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(files_under("out"), good_outputs()) << r.err;
    expect_outputs_match_single_file_runs();
    // Exactly one "  done" line for each of the 7 encodable files.
    EXPECT_EQ(count(r.err, "  done\n"), good_.size()) << r.err;
    for (const char* name : {"same.wav", "same.aiff"}) {
        EXPECT_NE(r.err.find("album2/" + std::string(name) + " -> " + at("out/album2/same.mp3") +
                             "  failed: its output '" + at("out/album2/same.mp3") + "' would also be written by"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.err.find("album2/corrupt.wav: Warning: corrupt or unsupported WAVE format"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("album2/locked.wav: Could not open"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("readme"), std::string::npos);
    // 7 + 0 + 4 = 11: readme.txt is in no count.
    EXPECT_NE(r.err.find("Encoded 7, skipped 0, failed 4 of 11 files\nFailed:\n"), std::string::npos) << r.err;
    EXPECT_EQ(artist_of(at("out/album1/disc2/t4.mp3")), "First artist") << "each output carries its own source's tags";
    EXPECT_EQ(artist_of(at("out/album2/t5.mp3")), "Second artist");
    // top.wav carries no tags, so the output's artist is empty.
    EXPECT_EQ(artist_of(at("out/top.mp3")), "");

    // Again: what is done is skipped; only the failures are told.
    r = batch({"--quiet"});
    // On the rerun every output exists, so all 7 are skipped. Quiet mode still reports the 4
    // failures and the summary, but no skip lines.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count(r.err, "failed: "), 4u) << r.err;
    EXPECT_EQ(r.err.find("skipped: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Encoded 0, skipped 7, failed 4 of 11 files\n"), std::string::npos) << r.err;

    // --overwrite encodes everything again, --silent says nothing.
    const fs::file_time_type before = fs::last_write_time(at("out/top.mp3"));
    // The timestamp check that follows depends on the filesystem clock moving between the two
    // runs.
    r = batch({"--overwrite", "--silent"});
    EXPECT_EQ(r.exit_code, 1);
    // Silent mode prints nothing, not even failures, yet the exit code still reports them.
    EXPECT_EQ(r.err, "");
    EXPECT_GT(fs::last_write_time(at("out/top.mp3")), before);
    EXPECT_EQ(files_under("out"), good_outputs());
    expect_outputs_match_single_file_runs();
}

TEST_F(BatchCliTest, AnInterruptedRunLeavesNoHalfWrittenFileAndARerunFinishesTheSet) {
    // More and longer files, so that the signal comes part way.
    for (int i = 0; i < 12; ++i) add("many/track" + std::to_string(10 + i) + ".wav", wave(2.0, 44100, 2, 0.01 * (i + 1)));
    // The 12 extra tracks raise good_ to 19 files. The SIGTERM pass starts with whatever the
    // SIGINT pass left behind, and without --overwrite those outputs are skipped.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ProcessOptions options;
        // Ties the signal to the first "  done" line, so at least one file is finished when the
        // run is stopped.
        options.signal_after = "  done\n";
        options.signal = signal;
        const ProcessResult r = batch({"--jobs", "2"}, options);
        // exit_code() reads the status as a signed byte: SIGINT gives 128 + 2 = 130, read as -126,
        // and SIGTERM gives 143, read as -113.
        EXPECT_EQ(r.exit_code, exit_code(128 + signal)) << r.err;
        EXPECT_NE(r.err.find(signal == SIGINT ? "Stopped by SIGINT" : "Stopped by SIGTERM"), std::string::npos)
            << r.err;
        const std::set<std::string> present = files_under("out");
        EXPECT_LT(present.size(), good_.size()) << "the run stopped part way";
        for (const auto& [input, output] : good_) {
            // A missing output is fine. Any output that is present must be complete.
            if (present.count(output) == 0) continue;
            SCOPED_TRACE(input);
            EXPECT_TRUE(test::read_file(at(output)) == single_file_output(input)) << "a finished output is whole";
        }
        // Any file that is not an expected output, such as a leftover temporary file, fails this
        // check.
        for (const std::string& file : present) {
            EXPECT_EQ(good_outputs().count(file), 1u) << "no temporary file is left: " << file;
        }
    }
    // A plain rerun fills in what the interrupted runs left. The 4 failures keep the exit code at
    // 1.
    const ProcessResult r = batch({});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(files_under("out"), good_outputs());
    expect_outputs_match_single_file_runs();
}

TEST_F(BatchCliTest, ShardsTogetherDoExactlyWhatOneRunDoes) {
    // A multiset, so an input finished by two shards would be counted twice.
    std::multiset<std::string> done_lines;
    std::string failures;
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        const ProcessResult r = batch({"--shard", shard, "--jobs", "2"});
        // Each shard exits 0 or 1, depending on whether any failing file fell into it.
        EXPECT_LE(r.exit_code, 1) << r.err;
        size_t start = 0;
        // Splits stderr on newlines. Any text after the last newline is ignored.
        for (size_t end = r.err.find('\n'); end != std::string::npos; start = end + 1, end = r.err.find('\n', start)) {
            const std::string line = r.err.substr(start, end - start);
            // Keeps the input between "] " and " -> ": "[1/4] /t/src/top.wav -> /t/out/top.mp3  …
            // done" yields "/t/src/top.wav".
            if (line.ends_with("  done")) done_lines.insert(line.substr(line.find("] ") + 2, line.find(" -> ") - line.find("] ") - 2));
            if (line.find("  failed: ") != std::string::npos) failures += line.substr(line.find("] ")) + "\n";
        }
    }
    // Together with the next check, this shows that 7 lines name 7 distinct files.
    EXPECT_EQ(done_lines.size(), good_.size()) << "no file is done twice";
    EXPECT_EQ(std::set<std::string>(done_lines.begin(), done_lines.end()).size(), good_.size());
    EXPECT_EQ(count(failures, "failed: "), 4u) << failures;
    // A separate whole run in whole/, which starts empty, so every file is encoded there.
    batch({}, {}, "whole");
    std::set<std::string> whole;
    for (const std::string& file : files_under("whole")) {
        // Turns "whole/album1/t1.mp3" into "out/album1/t1.mp3" by swapping the first folder name.
        const std::string sharded = "out" + file.substr(std::string("whole").size());
        whole.insert(sharded);
        EXPECT_TRUE(test::read_file(at(file)) == test::read_file(at(sharded))) << file;
    }
    EXPECT_EQ(files_under("out"), whole);
    EXPECT_EQ(whole, good_outputs());
}

}  // namespace
}  // namespace vorn
