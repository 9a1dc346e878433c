// Writing an output: a named file is built beside its name and put in place
// only when the run succeeds, so a failing run never costs the user the file
// that was there before.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "frontend/output_file.h"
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

// Lists a folder's entry names without "." and "..". A folder that cannot be opened gives an empty
// list, so the count checks fail instead of crashing. The order is whatever readdir returns, so
// callers that compare against more than one name sort the list first.
std::vector<std::string> folder_entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Returns only the nine permission bits of the file stat reaches, following links. It returns 0
// when stat fails, and no tested mode equals 0, so a missing file fails the check.
mode_t permissions_of(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Writes through the OutputFile's stdio stream and is true only when fwrite accepted every byte.
// The bytes may still sit in the stream's buffer rather than on disk.
bool write_text(OutputFile& out, const std::string& text) {
    return fwrite(text.data(), 1, text.size(), out.stream()) == text.size();
}

// The old file is set to 0640 first, so the mode check after the commit shows that the replacement
// took the earlier file's permissions rather than a default.
TEST(OutputFileTest, NamedFileIsReplacedOnlyByCommit) {
    test::TempDir dir;
    const std::string name = dir.file("out.mp3");
    test::write_file(name, {'o', 'l', 'd'});
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    {
        OutputFile out;
        ASSERT_TRUE(out.open(name)) << out.error();
        EXPECT_TRUE(out.rewindable());
        EXPECT_EQ(out.start_offset(), 0);
        ASSERT_FALSE(out.temporary_name().empty());
        // rfind at position 0 is a prefix test. The temporary name must start with the folder path
        // followed by "/.", which makes it a hidden name in the same folder as the output.
        EXPECT_EQ(out.temporary_name().rfind(dir.path() + "/.", 0), 0u) << "beside the name, hidden";
        ASSERT_TRUE(write_text(out, "new"));
        EXPECT_EQ(test::read_file(name), "old") << "nothing changes before the commit";
        ASSERT_TRUE(out.commit()) << out.error();
    }
    EXPECT_EQ(test::read_file(name), "new");
    EXPECT_EQ(permissions_of(name), mode_t(0640)) << "a replaced file keeps its permissions";
    // Exactly one entry remains: the temporary name is gone and only out.mp3 is left.
    EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
}

TEST(OutputFileTest, NewFileGetsThePermissionsTheUmaskAllows) {
    test::TempDir dir;
    // Mask 027 turns a file created with mode 0666 into 0640, the value expected below. The old
    // mask is restored right after open, before any assertion can return early and leave the
    // process with the changed mask.
    const mode_t mask = umask(027);
    OutputFile out;
    const bool opened = out.open(dir.file("new.mp3"));
    umask(mask);
    ASSERT_TRUE(opened) << out.error();
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(permissions_of(dir.file("new.mp3")), mode_t(0640));
}

// Output is abandoned in two ways: an explicit discard over an existing name, and a destructor
// that runs on an uncommitted new name. Both must remove their temporary file, and the second must
// never create never.mp3.
TEST(OutputFileTest, DiscardAndDestructorLeaveTheFolderAsItWas) {
    test::TempDir dir;
    const std::string name = dir.file("out.mp3");
    test::write_file(name, {'o', 'l', 'd'});
    {
        OutputFile out;
        ASSERT_TRUE(out.open(name));
        write_text(out, "partial");
        // discard is true here because a temporary file existed and was removed; in the device and
        // FIFO case below it is false.
        EXPECT_TRUE(out.discard());
    }
    {
        OutputFile out;
        ASSERT_TRUE(out.open(dir.file("never.mp3")));
        write_text(out, "partial");
    }
    EXPECT_EQ(test::read_file(name), "old");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.mp3"});
}

// The temporary name must lie in music/, the folder of the file the link names. The lstat check
// then shows that link.mp3 is still a link, and the target holds the new bytes.
TEST(OutputFileTest, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    test::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("music").c_str(), 0755), 0);
    const std::string target = dir.file("music/real.mp3");
    test::write_file(target, {'o', 'l', 'd'});
    ASSERT_EQ(symlink(target.c_str(), dir.file("link.mp3").c_str()), 0);
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("link.mp3")));
    EXPECT_EQ(out.temporary_name().rfind(dir.file("music/."), 0), 0u) << "built beside the file the link names";
    write_text(out, "new");
    ASSERT_TRUE(out.commit());
    struct stat info;
    ASSERT_EQ(lstat(dir.file("link.mp3").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(test::read_file(target), "new");
}

// Targets that are not regular files get no temporary name and cannot be rewound. discard has
// nothing to remove there, returns false, and leaves /dev/null and the FIFO in place.
TEST(OutputFileTest, DevicesAndFifosAreWrittenDirectlyAndCannotBeRewound) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A reader, so that opening the FIFO for writing does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& name : {std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(name);
        OutputFile out;
        ASSERT_TRUE(out.open(name)) << out.error();
        EXPECT_TRUE(out.temporary_name().empty());
        EXPECT_FALSE(out.rewindable());
        EXPECT_FALSE(out.discard()) << "nothing is removed";
    }
    // The reader is closed only after every OutputFile in the loop has been destroyed.
    close(reader);
    EXPECT_TRUE(access("/dev/null", F_OK) == 0);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"pipe.mp3"});
}

// A read-only folder blocks creating the temporary file, even though the file inside it exists.
// folder_refuses is measured before opening, because a user who passes every access check makes
// the test meaningless. The discard and the restore to 0755 run before any skip or expectation, so
// the temporary folder can still be removed.
TEST(OutputFileTest, FolderThatTakesNoNewFileIsAClearError) {
    test::TempDir dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    test::write_file(locked + "/out.mp3", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const bool folder_refuses = access(locked.c_str(), W_OK) != 0;
    OutputFile out;
    const bool opened = out.open(locked + "/out.mp3");
    out.discard();
    chmod(locked.c_str(), 0755);
    if (!folder_refuses) GTEST_SKIP() << "this user may write into any folder";
    EXPECT_FALSE(opened);
    // The message must name the full output path, followed by the system error text; for a refused
    // create that text is "Permission denied".
    EXPECT_NE(out.error().find("Could not create a temporary file for \"" + locked + "/out.mp3\" in its folder"),
              std::string::npos)
        << out.error();
    EXPECT_NE(out.error().find("Permission denied"), std::string::npos) << out.error();
}

// Here the folder is writable but the file is 0444. open must refuse up front, so no temporary
// file exists (one entry remains) and the old bytes stay.
TEST(OutputFileTest, FileTheUserMayNotWriteIsNotReplaced) {
    test::TempDir dir;
    const std::string name = dir.file("locked.mp3");
    test::write_file(name, {'o', 'l', 'd'});
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    if (access(name.c_str(), W_OK) == 0) GTEST_SKIP() << "this user may write any file";
    OutputFile out;
    EXPECT_FALSE(out.open(name));
    EXPECT_NE(out.error().find("Permission denied"), std::string::npos) << out.error();
    EXPECT_EQ(test::read_file(name), "old");
    EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
}

// ---- the program keeps the user's earlier file when a run fails ----

// A float WAVE whose samples turn into a NaN well into the stream, so that
// the encode fails after output was written.
test::Bytes float_wave_with_nan(int samples) {
    // Format tag 3 is IEEE float WAVE. Two channels give 2*samples floats, all 0.25 except one NaN
    // 100 values before the end. For 44100 samples that is index 88100 of 88200, so most of the
    // stream is encoded before the bad value is reached.
    test::WaveSpec layout;
    layout.format_tag = 3;
    layout.bits = 32;
    std::vector<float> pcm(2 * size_t(samples), 0.25f);
    pcm[pcm.size() - 100] = std::numeric_limits<float>::quiet_NaN();
    return test::wave_file(layout, test::float32(pcm));
}

// Each case first makes a good p.mp3, then runs a failing command on the same name. The earlier
// bytes must survive exactly, and the folder must hold only the four listed names, so any stray
// temporary file fails the case.
TEST(OutputReplacementTest, FailedRunLeavesTheEarlierOutputAsItWas) {
    test::TempDir dir;
    const std::string good = dir.file("good.wav");
    const std::string output = dir.file("p.mp3");
    test::write_file(good, tone_wave(11025));
    test::write_file(dir.file("bad-float.wav"), float_wave_with_nan(44100));
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {"NaN in a float input", {dir.file("bad-float.wav"), output}, -1, "not a finite number"},
        {"unwritable input", {"-r", "-", output}, -1, "Error reading input file"},
        {"refused configuration", {"-V", "2", "-b", "320", "-B", "32", good, output}, -1, "fatal error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt in every iteration, so each case starts from a fresh earlier output.
        ASSERT_EQ(run_vorn({"--quiet", good, output}).exit_code, 0);
        const std::string before = test::read_file(output);
        ASSERT_FALSE(before.empty());
        // Standard input open for writing only: reading it fails at once.
        std::vector<std::string> command = {"/bin/sh", "-c", "exec 0>>\"$0\" \"$@\"", dir.file("sink.raw"),
                                            VORN_BINARY};
        // The shell appends fd 0 to sink.raw, which is why sink.raw is in the expected listing. In
        // that command "$0" is sink.raw and "$@" is the program followed by the case's arguments.
        // exec replaces the shell with the program, which keeps that write-only standard input.
        command.insert(command.end(), c.args.begin(), c.args.end());
        ProcessResult r = test::run_process(command);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(test::read_file(output) == before) << "the earlier p.mp3 is untouched";
        std::vector<std::string> entries = folder_entries(dir.path());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"bad-float.wav", "good.wav", "p.mp3", "sink.raw"}))
            << "no temporary file is left behind";
    }
}

// A signal that ends a run while it writes (here: waiting for more input on
// a FIFO that never ends) ends it by that signal, and the temporary output
// goes with it: the earlier file stays and nothing else is left behind.
TEST(OutputReplacementTest, InterruptedRunLeavesNoTemporaryFile) {
    // Each signal gets a fresh folder, a FIFO as input and an old p.mp3. The expected exit status
    // is 128 plus the signal number.
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string fifo = dir.file("input.raw");
        const std::string output = dir.file("p.mp3");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        test::write_file(output, {'o', 'l', 'd'});
        // Half a second of audio, then the writer keeps the FIFO open, so the
        // run waits inside a read when the signal comes (if not earlier).
        std::promise<void> run_ended;
        // The writer sends 44100 16-bit values, then holds the FIFO open until the promise is set
        // after the run returns. The program therefore never sees end of input. If open fails, the
        // thread just returns.
        std::thread writer([&fifo, ended = run_ended.get_future()] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const test::Bytes pcm = test::pcm16(std::vector<int16_t>(44100, 1000));
            if (write(fd, pcm.data(), pcm.size()) >= 0) ended.wait();
            close(fd);
        });
        ProcessOptions options;
        options.stdin_file = fifo;
        options.signal_after = "Encoding";
        options.signal = c.signal;
        const ProcessResult r = run_vorn({"-r", "-", output}, options);
        // The promise is set before join, because the writer blocks on the future and joining
        // first would wait forever.
        run_ended.set_value();
        writer.join();
        EXPECT_EQ(r.exit_code, 128 + c.signal) << r.err;
        EXPECT_EQ(test::read_file(output), "old");
        std::vector<std::string> entries = folder_entries(dir.path());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"input.raw", "p.mp3"})) << "no temporary file is left behind";
    }
}

// The message depends on whether a file existed under the name before the run. With none, the
// incomplete file is reported removed and the name no longer exists. With an earlier file, that
// file is reported as left as it was and keeps its bytes.
TEST(OutputReplacementTest, RemovalMessageSaysWhetherAnEarlierFileStays) {
    test::TempDir dir;
    test::write_file(dir.file("bad-float.wav"), float_wave_with_nan(44100));
    ProcessResult fresh = run_vorn({dir.file("bad-float.wav"), dir.file("fresh.mp3")});
    EXPECT_EQ(fresh.exit_code, -1);
    EXPECT_NE(fresh.err.find("Removed the incomplete output file '" + dir.file("fresh.mp3") + "'"), std::string::npos)
        << fresh.err;
    EXPECT_NE(access(dir.file("fresh.mp3").c_str(), F_OK), 0);

    test::write_file(dir.file("kept.mp3"), {'k', 'e', 'e', 'p'});
    ProcessResult kept = run_vorn({dir.file("bad-float.wav"), dir.file("kept.mp3")});
    EXPECT_EQ(kept.exit_code, -1);
    EXPECT_NE(kept.err.find("Removed the incomplete output; '" + dir.file("kept.mp3") + "' is left as it was"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(test::read_file(dir.file("kept.mp3")), "keep");
}

// 2*4410 16-bit values plus one stray byte make the input end in the middle of a sample. The run
// exits with -1, yet the output is still replaced: it starts with 0xFF, a frame sync byte, instead
// of "old". Only odd.raw and odd.mp3 remain.
TEST(OutputReplacementTest, InputCutShortStillReplacesTheOutputWithWhatWasEncoded) {
    test::TempDir dir;
    test::Bytes raw = test::pcm16(std::vector<int16_t>(2 * 4410, 1000));
    raw.push_back(0x12);  // half a sample at the end
    test::write_file(dir.file("odd.raw"), raw);
    test::write_file(dir.file("odd.mp3"), {'o', 'l', 'd'});
    ProcessResult r = run_vorn({"--quiet", dir.file("odd.raw"), dir.file("odd.mp3")});
    EXPECT_EQ(r.exit_code, -1);
    const std::string encoded = test::read_file(dir.file("odd.mp3"));
    ASSERT_GT(encoded.size(), 4u);
    EXPECT_EQ(uint8_t(encoded[0]), 0xFF);
    EXPECT_EQ(folder_entries(dir.path()).size(), 2u);
}

// With --nogap and no output names, each input gets a .mp3 beside it, and the existing a.mp3 must
// be replaced. b.wav is given a fixed past modification time, which must end up on the final
// b.mp3. Four entries means two inputs, two outputs and no temporary file.
TEST(OutputReplacementTest, PreserveModtimeAndNogapOutputsGoThroughTheTemporaryFile) {
    test::TempDir dir;
    test::write_file(dir.file("a.wav"), tone_wave(5000));
    test::write_file(dir.file("b.wav"), tone_wave(5000));
    test::write_file(dir.file("a.mp3"), {'o', 'l', 'd'});
    struct timespec stamps[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("b.wav").c_str(), stamps, 0), 0);
    ProcessOptions options;
    options.cwd = dir.path();
    ProcessResult r = run_vorn({"--quiet", "--preserve-modtime", "--nogap", "a.wav", "b.wav"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(test::read_file(dir.file("a.mp3")), "old");
    struct stat info;
    ASSERT_EQ(stat(dir.file("b.mp3").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 978307200);
    EXPECT_EQ(folder_entries(dir.path()).size(), 4u);
}

// The folder missing/ does not exist, so creating the temporary file fails with "No such file or
// directory". The run must report that message and the program's own "Can't init outfile" line.
TEST(OutputReplacementTest, OutputInAFolderThatCannotBeWrittenIsRefusedClearly) {
    test::TempDir dir;
    test::write_file(dir.file("in.wav"), tone_wave(2000));
    ProcessResult r = run_vorn({dir.file("in.wav"), dir.file("missing/out.mp3")});
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_NE(r.err.find("Could not create a temporary file for \"" + dir.file("missing/out.mp3") +
                         "\" in its folder: No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Can't init outfile"), std::string::npos) << r.err;
}

// ---- outputs that can or cannot be rewound ----

// Runs vorn through the shell; `shell` is the command with "$V" for the
// program, "$D" for the folder.
ProcessResult run_shell(const test::TempDir& dir, const std::string& shell) {
    ProcessOptions options;
    options.cwd = dir.path();
    // sh -c receives the program as $0 and the folder as $1, copied into V and D before the
    // command runs. The command runs in the folder, so cases can use relative names.
    return test::run_process({"/bin/sh", "-c", "V=\"$0\"; D=\"$1\"; " + shell, VORN_BINARY, dir.path()}, options);
}

test::DecodedStream decode_from(const std::string& bytes, size_t offset) {
    // Skips a prefix written before the stream; offset must not exceed bytes.size().
    return test::decode_mp3({reinterpret_cast<const unsigned char*>(bytes.data()) + offset, bytes.size() - offset});
}

// What a player gets from an output of `in.wav` (11025 samples).
TEST(OutputRewindTest, XingFrameOnlyWhereItCanBeWrittenOverAndThenAtTheStreamStart) {
    // A filled Info frame is expected only where the output is a file that can be written back at
    // the stream start: standard output on a file, even after other bytes. Pipes, the FIFO and
    // appending output get none, because append mode always writes at the end. Every case must
    // still start its stream with 0xFF, decode cleanly and print no "can't update".
    test::TempDir dir;
    test::write_file(dir.file("in.wav"), tone_wave(11025));
    ASSERT_EQ(mkfifo(dir.file("fifo.mp3").c_str(), 0644), 0);
    const struct {
        const char* name;
        std::string shell;
        std::string prefix;  // bytes before the stream in out.bin
        bool xing;           // the stream starts with a filled Xing/Info frame
    } cases[] = {
        {"named FIFO", "cat fifo.mp3 > out.bin & \"$V\" in.wav fifo.mp3; s=$?; wait; exit $s", "", false},
        {"/dev/stdout on a pipe", "\"$V\" in.wav /dev/stdout | cat > out.bin", "", false},
        {"standard output on a pipe", "\"$V\" in.wav - | cat > out.bin", "", false},
        {"standard output on a file", "\"$V\" in.wav - > out.bin", "", true},
        {"standard output on a file after other bytes", "{ printf abc; \"$V\" in.wav -; } > out.bin", "abc", true},
        {"standard output appending to a file", "printf abc > out.bin; \"$V\" in.wav - >> out.bin", "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(dir.file("out.bin").c_str());
        ProcessResult r = run_shell(dir, c.shell);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("can't update"), std::string::npos) << r.err;
        const std::string bytes = test::read_file(dir.file("out.bin"));
        ASSERT_GT(bytes.size(), c.prefix.size() + 4);
        EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix);
        EXPECT_EQ(uint8_t(bytes[c.prefix.size()]), 0xFF) << "the stream starts with a frame";
        const test::DecodedStream decoded = decode_from(bytes, c.prefix.size());
        EXPECT_TRUE(decoded.clean());
        // "Info" is searched for only within the first 64 bytes after the prefix, that is in the
        // first frame, so matching bytes later in the stream do not count.
        const bool tagged = bytes.find("Info", c.prefix.size()) < c.prefix.size() + 64;
        EXPECT_EQ(tagged, c.xing);
        if (c.xing) {
            // With the frame present, decoding yields exactly the 11025 input samples per channel,
            // because the frame tells the decoder how much delay and padding to trim.
            EXPECT_EQ(decoded.samples_per_channel(), 11025u) << "delay and padding are known to the player";
        }
    }
}

// /dev/null is a character device: no placeholder is written, so neither the tag message nor the
// update warning may appear.
TEST(OutputRewindTest, CharacterDeviceGetsNoPlaceholder) {
    test::TempDir dir;
    test::write_file(dir.file("in.wav"), tone_wave(4410));
    ProcessResult r = run_vorn({dir.file("in.wav"), "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Writing VORN Tag"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("can't update"), std::string::npos) << r.err;
}

TEST(OutputRewindTest, ReplayGainTagIsPatchedWhereTheStreamBegan) {
    test::TempDir dir;
    test::write_file(dir.file("in.wav"), tone_wave(11025));
    // The stream starts at offset 3, after "abc". The ID3v2 tag must begin there, and its
    // ReplayGain placeholder must be rewritten at that position, not at file offset 0.
    ProcessResult r = run_shell(dir, "{ printf abc; \"$V\" --replaygain-id3v2 in.wav -; } > out.bin");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("WARNING: not writing ReplayGain"), std::string::npos) << r.err;
    const std::string bytes = test::read_file(dir.file("out.bin"));
    EXPECT_EQ(bytes.substr(0, 6), "abcID3");
    const size_t gain = bytes.find("REPLAYGAIN_TRACK_GAIN");
    ASSERT_NE(gain, std::string::npos);
    EXPECT_EQ(bytes.find("0.00 dB", gain), std::string::npos) << "the placeholder was replaced by the result";
}

TEST(OutputRewindTest, DecodedWaveOnStandardOutputGetsItsLengthWhenItIsAFile) {
    test::TempDir dir;
    test::write_file(dir.file("in.wav"), tone_wave(11025));
    ASSERT_EQ(run_vorn({"--quiet", dir.file("in.wav"), dir.file("in.mp3")}).exit_code, 0);
    ProcessResult r = run_shell(dir, "{ printf abc; \"$V\" --quiet --decode in.mp3 -; } > out.wav");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string wav = test::read_file(dir.file("out.wav"));
    // 3 prefix bytes plus a 44-byte header plus 11025 frames of 4 bytes (two 16-bit channels): 3 +
    // 44 + 44100 = 44147.
    ASSERT_EQ(wav.size(), 3u + 44u + 11025u * 4);
    EXPECT_EQ(wav.substr(3, 4), "RIFF");
    // Reads four bytes at the given offset as a little-endian 32-bit value.
    const auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
               uint32_t(uint8_t(wav[at + 3])) << 24;
    };
    // The data chunk's size field sits at byte 40 of the 44-byte header, here offset 43. It must
    // equal 44100, which requires going back to the stream start once the length is known.
    EXPECT_EQ(le32(3 + 40), 11025u * 4);
}

}  // namespace
}  // namespace vorn
