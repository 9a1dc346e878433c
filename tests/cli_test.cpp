// The vorn program as a user runs it: arguments, VORNOPT, exit codes, output
// names, guarding the input, standard input and output, failing outputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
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
using test::run_process;
using test::run_vorn;
using test::tone_wave;

// Uses stat, which follows symbolic links, so a link whose target is gone counts as missing, while
// a directory or any other kind of entry counts as existing.
bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// True once the encoder turns a WAVE file into MP3 bytes with exit code 0;
// the cases that need real encodes are skipped until then.
bool encoder_works() {
    // A function-local static, so the probe encode runs at most once per test process, on the
    // first call; every later call returns the cached answer without starting vorn again.
    static const bool works = [] {
        // The probe writes into its own temporary directory, apart from any fixture's dir_, and
        // uses absolute paths, so no working directory has to be set for the run.
        test::TempDir dir;
        test::write_file(dir.file("probe.wav"), tone_wave(4410));
        ProcessResult r = run_vorn({"--quiet", dir.file("probe.wav"), dir.file("probe.mp3")});
        // Both conditions are needed: an exit code of 0 with an empty or missing probe.mp3 still
        // counts as an encoder that does not work.
        return r.exit_code == 0 && test::read_file(dir.file("probe.mp3")).size() > 0;
    }();
    return works;
}

// Expands to a bare if statement with no braces, so it must stand as a statement of its own at the
// top of a test body; GTEST_SKIP then returns from the test before any encode is attempted.
#define REQUIRE_WORKING_ENCODER() \
    if (!encoder_works()) GTEST_SKIP() << "the encoder does not produce output yet"

// Each test gets a fresh temporary directory holding in.wav, a tone of 11025 sample frames; the
// encode tests below expect exactly 11025 samples per channel back from it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // input_ is an absolute path inside dir_; tests that set options.cwd to dir_ name the same
        // file simply as "in.wav" and find derived outputs next to it.
        input_ = dir_.file("in.wav");
        test::write_file(input_, tone_wave(11025));
    }
    test::TempDir dir_;
    std::string input_;
};

// ---- arguments and exit codes ----

TEST_F(CliTest, NoArgumentsPrintsTheShortUsageToStandardErrorAndFails) {
    ProcessResult r = run_vorn({});
    EXPECT_EQ(r.exit_code, 1);
    // The short usage must go only to standard error, so standard output stays empty.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: "), std::string::npos);
    EXPECT_NE(r.err.find("--preset help"), std::string::npos);
}

// Every case runs inside dir_, where in.mp3 is the name derived from in.wav; checking that neither
// in.mp3 nor out.mp3 exists afterwards shows the error was found before any output was opened.
TEST_F(CliTest, CommandLineErrorsExitWithOneAndWriteNothing) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus", "in.wav"}, "unrecognized option --bogus"},
        {{"-j", "in.wav"}, "unrecognized option -j"},
        {{"-e", "x", "in.wav"}, "-e emp must be n/5/c not x"},
        {{"-m", "q", "in.wav"}, "-m mode must be s/d/f/j/m/l/r not q"},
        {{"--preset", "fast", "192", "in.wav"}, "did not enter a valid profile"},
        {{"--preset", "Standard", "in.wav"}, "did not enter a valid profile"},
        {{"--preset", "400", "in.wav"}, "out of the valid range"},
        {{"--buffer-constraint", "Strict", "in.wav"}, "unknown buffer constraint 'Strict'"},
        {{"--comp", "0.5", "in.wav"}, "compression ratio >= 1.0"},
        {{"--lowpass", "0.0000001", "in.wav"}, "Must specify lowpass"},
        {{"in.wav", "out.mp3", "extra.mp3"}, "excess arg extra.mp3"},
        {{"--ti", "missing.jpg", "in.wav"}, "Could not find: 'missing.jpg'."},
        {{"--ti", ".", "in.wav"}, "Read error: '.'."},
        {{"--freeformat", "in.wav"}, "For free format, specify a bitrate between 8 and 640 kbps"},
        {{"-S"}, "usage: "},
    };
    for (const auto& c : cases) {
        // The trace label joins the first two arguments, leaving the second empty for one-argument
        // cases such as "-S".
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        ProcessOptions options;
        options.cwd = dir_.path();
        ProcessResult r = run_vorn(c.args, options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(file_exists(dir_.file("in.mp3")));
        EXPECT_FALSE(file_exists(dir_.file("out.mp3")));
    }
}

// Three unusable numbers are given in one run and all three messages are required, so parsing must
// go on past the first bad value and only fail at the end, still without creating in.mp3.
TEST_F(CliTest, UnusableNumbersAreAllReportedAndFailTheRunAtTheEnd) {
    ProcessOptions options;
    options.cwd = dir_.path();
    ProcessResult r = run_vorn({"--scale", "nan", "-b", "2000000", "--abr", "99999999", "in.wav"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Error: 'nan' is not a usable value for '--scale'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: '2000000' is not a usable value for '-b'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: '99999999' is not a usable value for '--abr'"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir_.file("in.mp3")));
}

// Every help-like option ends the run with exit code 0 and writes to standard output; the "-V 2
// --help" case shows a help option placed after other options still takes effect.
TEST_F(CliTest, HelpFamilyPrintsToStandardOutputAndSucceeds) {
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--help"}, "RECOMMENDED:"},
        {{"--usage"}, "OPTIONS:"},
        {{"--help", "id3"}, "ID3 tag options:"},
        {{"--help", "DEV"}, "ATH related:"},
        {{"--longhelp"}, "MPEG-2.5 layer III sample frequencies (kHz):   8  12  11.025"},
        {{"-?"}, "Input options for RAW PCM:"},
        {{"--version"}, "GNU Library General Public"},
        {{"--license"}, "VORN 64bits version"},
        {{"--preset", "help"}, "cd => 192kbps"},
        {{"-V", "2", "--help"}, "usage: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProcessResult r = run_vorn(c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, LongHelpListsTheMpegOneBitrates) {
    ProcessResult r = run_vorn({"--longhelp"});
    // Both lines are searched for as one string, so the bitrate list must follow the MPEG-1
    // frequency line directly, with this exact spacing and a newline at the end of each.
    EXPECT_NE(r.out.find("MPEG-1   layer III sample frequencies (kHz):  32  48  44.1\n"
                         "bitrates (kbps): 32 40 48 56 64 80 96 112 128 160 192 224 256 320\n"),
              std::string::npos);
}

TEST_F(CliTest, DeveloperSwitchesAreAcceptedWithAWarning) {
    // --help still ends the run with 0 after the warnings, and a developer switch taking a value,
    // like --athtype 3, is echoed in its warning together with that value.
    ProcessResult r = run_vorn({"--noath", "--athtype", "3", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("WARNING: ignoring developer-only switch --noath\n"), std::string::npos);
    EXPECT_NE(r.err.find("WARNING: ignoring developer-only switch --athtype 3\n"), std::string::npos);
}

// ---- VORNOPT ----

TEST_F(CliTest, VornoptComesBeforeTheArgumentsAndKeepsQuotedSpaces) {
    // A directory name containing a space checks that the double quotes inside VORNOPT keep the
    // path together as one argument.
    const std::string spaced = dir_.file("with space");
    ASSERT_EQ(mkdir(spaced.c_str(), 0755), 0);
    ProcessOptions options;
    options.env["VORNOPT"] = "--quiet --out-dir \"" + spaced + "\"";
    // The exit code is not checked here; only the place of the output matters: the name derived
    // from in.wav must land in the --out-dir given through VORNOPT.
    run_vorn({input_}, options);
    EXPECT_TRUE(file_exists(spaced + "/in.mp3"));

    // An unknown option coming from VORNOPT fails the run with exit code 1 and the same message as
    // on the command line.
    options.env["VORNOPT"] = "--bogus";
    ProcessResult r = run_vorn({input_}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("unrecognized option --bogus"), std::string::npos);
}

// ---- output names ----

TEST_F(CliTest, OutputNamesAreDerivedFromTheInput) {
    ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
    // song.mp3 holds four raw 16-bit samples, 8 bytes; its size is rechecked after every case to
    // show that no run overwrote it.
    test::write_file(dir_.file("song.mp3"), test::pcm16({1, 2, 3, 4}));
    test::write_file(dir_.file("take.WAV"), tone_wave(100));
    const struct {
        std::vector<std::string> args;
        const char* created;
    } cases[] = {
        // Raw input named .mp3: the derived name gets .mp3 twice and the
        // input survives.
        {{"-r", "song.mp3"}, "song.mp3.mp3"},
        {{"-r", "--out-dir", "out", "song.mp3"}, "out/song.mp3"},
        {{"take.WAV"}, "take.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        ProcessOptions options;
        options.cwd = dir_.path();
        std::vector<std::string> args = c.args;
        // --quiet goes in front so that it comes before the input name in every case.
        args.insert(args.begin(), "--quiet");
        run_vorn(args, options);
        EXPECT_TRUE(file_exists(dir_.file(c.created)));
        // 4 samples of 2 bytes each give the expected 8 bytes.
        EXPECT_EQ(test::read_file(dir_.file("song.mp3")).size(), 8u);
    }
}

// ---- the input is never overwritten ----

TEST_F(CliTest, OutputThatIsTheInputIsRefusedBeforeWriting) {
    // A hard link shares the input's inode under another name, so comparing names alone cannot
    // catch it; the refusal must compare the identity of the files.
    ASSERT_EQ(link(input_.c_str(), dir_.file("hardlink.wav").c_str()), 0);
    const std::string original = test::read_file(input_);
    const struct {
        const char* name;
        std::string output;
    } cases[] = {
        {"same name", input_},
        {"other spelling", dir_.path() + "/./in.wav"},
        {"hard link", dir_.file("hardlink.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = run_vorn({input_, c.output});
        // Every spelling of the same file is refused with exit code -1 before the output is
        // opened.
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_NE(r.err.find("Input file and Output file are the same. Abort."), std::string::npos);
        // A byte-for-byte comparison shows that the input was not truncated by opening it as the
        // output.
        EXPECT_TRUE(test::read_file(input_) == original);
    }
    // Standard input redirected from the output file is the same file too.
    ProcessOptions options;
    options.stdin_file = input_;
    // "-" reads standard input, which is in.wav itself here, and the output names that same file.
    ProcessResult r = run_vorn({"-", input_}, options);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(test::read_file(input_) == original);
}

TEST_F(CliTest, InputsAndOutputsThatCannotBeOpenedFailWithMinusOne) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"missing input", {dir_.file("missing.wav"), dir_.file("x.mp3")}, "Can't init infile"},
        {"input that is not audio", {dir_.file("text.wav"), dir_.file("x.mp3")}, "Can't init infile"},
        {"output in a missing directory", {input_, dir_.file("no/such/dir.mp3")}, "Can't init outfile"},
    };
    // Three bytes of text with no audio header; written before the loop so the second case finds
    // the file.
    test::write_file(dir_.file("text.wav"), {'h', 'i', '\n'});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = run_vorn(c.args);
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Checked once after all cases: none of the three failing runs may leave x.mp3 behind.
    EXPECT_FALSE(file_exists(dir_.file("x.mp3")));
}

// ---- failures leave the user's files as they were ----

// Runs vorn through the shell so that a standard descriptor can be closed or
// redirected first: `shell_redirect` is put in front of the command.
ProcessResult run_vorn_redirected(const std::string& shell_redirect, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {}) {
    // sh -c sets $0 to VORN_BINARY and $@ to the remaining arguments; quoting them keeps arguments
    // with spaces whole, and exec replaces the shell so the redirect applies to vorn's own
    // descriptors and its exit code is returned unchanged. shell_redirect is pasted unquoted so
    // the shell parses it.
    std::vector<std::string> command = {"/bin/sh", "-c", "exec " + shell_redirect + " \"$0\" \"$@\"", VORN_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return run_process(command, options);
}

// Each case must name its reason and must not report a read error, showing the input is refused
// when it is opened, before any reading or output.
TEST_F(CliTest, InputsThatAreNoFilesAreRefusedWithTheReasonAndNoOutput) {
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
        const char* stdin_file;
    } cases[] = {
        {"directory", {dir_.file("folder"), dir_.file("x.mp3")}, "Could not open \"", ""},
        {"directory as raw input", {"-r", dir_.file("folder"), dir_.file("x.mp3")}, "Is a directory", ""},
        {"missing file", {dir_.file("missing.wav"), dir_.file("x.mp3")}, "Could not find \"", ""},
        {"output is a directory", {input_, dir_.file("folder")}, "Is a directory", ""},
        {"empty standard input", {"-", "-"}, "Can't init infile '-'", "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        // Only the last case reads standard input, from /dev/null, which gives "-" an empty
        // stream; the others pass an empty string.
        options.stdin_file = c.stdin_file;
        ProcessResult r = run_vorn(c.args, options);
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Error reading input file"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(file_exists(dir_.file("x.mp3")));
    }
}

TEST_F(CliTest, RefusedConfigurationLeavesAnExistingOutputAlone) {
    const std::string output = dir_.file("keep.mp3");
    test::write_file(output, {'k', 'e', 'e', 'p'});
    // A minimum bitrate above the maximum fails the encoder's initialisation.
    ProcessResult r = run_vorn({"-V", "2", "-b", "320", "-B", "32", input_, output});
    EXPECT_LT(r.exit_code, 0);
    EXPECT_NE(r.err.find("fatal error during initialization"), std::string::npos) << r.err;
    // The file still reads "keep", so the output must not be opened for writing, and thereby
    // truncated, before the encoder has accepted its settings.
    EXPECT_EQ(test::read_file(output), "keep");
}

TEST_F(CliTest, ReadErrorRemovesTheIncompleteOutput) {
    const std::string output = dir_.file("cut.mp3");
    // Standard input open for writing only: the first read fails.
    ProcessResult r = run_vorn_redirected("0>>" + dir_.file("sink.raw"), {"-r", "-", output});
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_NE(r.err.find("Error reading input file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Removed the incomplete output file"), std::string::npos) << r.err;
    // The output had been created before the read failed, and it must be gone afterwards.
    EXPECT_FALSE(file_exists(output));
}

TEST_F(CliTest, ClosedStandardErrorKeepsConsoleTextOutOfTheOutput) {
    REQUIRE_WORKING_ENCODER();
    ProcessOptions options;
    options.stdin_file = input_;
    // The reference run with standard error open proves there is console text, the banner, that
    // could end up somewhere.
    ProcessResult reference = run_vorn({"-", dir_.file("reference.mp3")}, options);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    ASSERT_NE(reference.err.find("Encoding <stdin> to "), std::string::npos) << "the banner is printed";
    // "2>&-" closes descriptor 2; a file opened next can then receive descriptor 2, and console
    // text written to it would land in the MP3. Equal bytes to the reference show the output
    // stayed clean.
    ProcessResult closed = run_vorn_redirected("2>&-", {"-", dir_.file("closed.mp3")}, options);
    EXPECT_EQ(closed.exit_code, 0);
    EXPECT_TRUE(test::read_file(dir_.file("closed.mp3")) == test::read_file(dir_.file("reference.mp3")));
}

// ---- standard input and output ----

TEST_F(CliTest, StandardInputAndOutputMayBothBeUsed) {
    REQUIRE_WORKING_ENCODER();
    // A chunk before the format chunk makes the reader skip bytes on a pipe.
    std::vector<int16_t> pcm(2 * 4410, 500);
    test::WaveSpec layout;
    // A LIST chunk of 4097 bytes is placed ahead of the format chunk, which the reader has to pass
    // over without seeking.
    layout.extra_chunks = {{"LIST", test::Bytes(4097, 'x')}};
    const test::Bytes wave = test::wave_file(layout, test::pcm16(pcm));
    ProcessOptions options;
    // The whole WAVE file is given as standard input instead of as a named file.
    options.input.assign(wave.begin(), wave.end());
    ProcessResult r = run_vorn({"-", "-"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GT(r.out.size(), 4u);
    // The first byte 0xFF and the top three bits of the second form the MPEG frame sync, so
    // standard output starts directly with an audio frame.
    EXPECT_EQ(uint8_t(r.out[0]), 0xFF);
    EXPECT_EQ(uint8_t(r.out[1]) & 0xE0, 0xE0);
}

TEST_F(CliTest, ReplayGainGoesIntoTheTagOrIsRefusedWithAReason) {
    REQUIRE_WORKING_ENCODER();
    const std::string output = dir_.file("rg.mp3");
    ProcessResult to_file = run_vorn({"--replaygain-id3v2", input_, output});
    EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_EQ(to_file.err.find("Error"), std::string::npos) << to_file.err;
    const std::string bytes = test::read_file(output);
    // With a file as output, the ID3v2 tag is written at the very start.
    EXPECT_EQ(bytes.substr(0, 3), "ID3");
    const size_t gain = bytes.find("REPLAYGAIN_TRACK_GAIN");
    ASSERT_NE(gain, std::string::npos);
    // The search for "0.00 dB" starts at the gain field, so a match there would mean the value was
    // never rewritten after encoding.
    EXPECT_EQ(bytes.find("0.00 dB", gain), std::string::npos) << "the placeholder was replaced by the result";

    // A pipe cannot be rewound to the tag at the end.
    ProcessResult to_pipe = run_vorn({"--replaygain-id3v2", input_, "-"});
    EXPECT_EQ(to_pipe.exit_code, 0) << to_pipe.err;
    EXPECT_NE(to_pipe.err.find("WARNING: not writing ReplayGain to the ID3v2 tag: the output cannot be written to twice"),
              std::string::npos)
        << to_pipe.err;
}

TEST_F(CliTest, FullOutputFailsWithOne) {
    REQUIRE_WORKING_ENCODER();
    // Opening /dev/full succeeds but every write to it fails, so this checks the exit code 1 for a
    // failed write, unlike the -1 for files that cannot be opened.
    ProcessResult to_file = run_vorn({"--quiet", input_, "/dev/full"});
    EXPECT_EQ(to_file.exit_code, 1);
    ProcessOptions options;
    // The same failing device as standard output, with "-" as the output name; this run also has
    // to say so on standard error.
    options.stdout_file = "/dev/full";
    ProcessResult to_stdout = run_vorn({input_, "-"}, options);
    EXPECT_EQ(to_stdout.exit_code, 1);
    EXPECT_NE(to_stdout.err.find("Error writing"), std::string::npos) << to_stdout.err;
}

// ---- real encodes ----

TEST_F(CliTest, EncodedFileDecodesToTheInputLength) {
    REQUIRE_WORKING_ENCODER();
    const std::string output = dir_.file("tone.mp3");
    ProcessResult r = run_vorn({"--quiet", input_, output});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string bytes = test::read_file(output);
    const test::DecodedStream decoded =
        test::decode_mp3({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(decoded.clean());
    EXPECT_EQ(decoded.sample_rate, 44100);
    EXPECT_EQ(decoded.channels, 2);
    // 11025 samples per channel is exactly the length of in.wav.
    EXPECT_EQ(decoded.samples_per_channel(), 11025u) << "delay and padding are trimmed exactly";
}

TEST_F(CliTest, EveryInputLayoutEncodesToItsLengthRateAndChannels) {
    REQUIRE_WORKING_ENCODER();
    // All four layouts carry 6000 sample frames, and each must decode to exactly 6000 samples per
    // channel.
    const int frames = 6000;
    std::vector<int16_t> mono16(frames);
    std::vector<float> stereo_float(2 * frames);
    for (int i = 0; i < frames; ++i) {
        mono16[size_t(i)] = int16_t(9000.0 * std::sin(i * 0.07));
        stereo_float[2 * size_t(i)] = float(0.3 * std::sin(i * 0.05));
        stereo_float[2 * size_t(i) + 1] = float(0.2 * std::sin(i * 0.09));
    }
    test::Bytes stereo24;
    // Each 24-bit sample is stored little-endian as the low three bytes of v; the casts to uint8_t
    // keep the two's-complement bytes, and an amplitude of 2000000 stays inside the signed 24-bit
    // range of plus or minus 8388607.
    for (int i = 0; i < 2 * frames; ++i) {
        const int32_t v = int32_t(2000000.0 * std::sin(i * 0.03));
        stereo24.push_back(uint8_t(v));
        stereo24.push_back(uint8_t(v >> 8));
        stereo24.push_back(uint8_t(v >> 16));
    }
    test::AiffSpec aiff;
    aiff.channels = 1;
    aiff.sample_rate = 44100.0;
    test::WaveSpec wave24;
    wave24.bits = 24;
    wave24.sample_rate = 48000;
    test::WaveSpec wave_float;
    // Format tag 3 is IEEE floating point in WAVE, with 32 bits per sample.
    wave_float.format_tag = 3;
    wave_float.bits = 32;
    wave_float.sample_rate = 24000;
    const struct {
        const char* name;
        test::Bytes file;
        std::vector<std::string> options;
        int rate;
        int channels;
    } cases[] = {
        {"mono.aiff", test::aiff_file(aiff, test::pcm16(mono16, true)), {}, 44100, 1},
        {"stereo24.wav", test::wave_file(wave24, stereo24), {}, 48000, 2},
        {"float.wav", test::wave_file(wave_float, test::float32(stereo_float)), {}, 24000, 2},
        {"mono.raw", test::pcm16(mono16), {"-r", "-s", "32", "-m", "m"}, 32000, 1},
    };
    // Rate and channel count come from each file's header, except for mono.raw, which has none, so
    // -s 32 and -m m give it 32000 Hz mono.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir_.file(c.name), c.file);
        std::vector<std::string> args = c.options;
        args.push_back("--quiet");
        args.push_back(dir_.file(c.name));
        // Every case overwrites the same layout.mp3; the ASSERT inside the loop stops the
        // remaining cases after the first failing encode.
        args.push_back(dir_.file("layout.mp3"));
        ProcessResult r = run_vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string bytes = test::read_file(dir_.file("layout.mp3"));
        const test::DecodedStream decoded =
            test::decode_mp3({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        EXPECT_EQ(decoded.sample_rate, c.rate);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.samples_per_channel(), size_t(frames));
    }
}

TEST_F(CliTest, FloatSamplesAboveFullScaleAreEncodedWithAWarning) {
    REQUIRE_WORKING_ENCODER();
    test::WaveSpec layout;
    layout.format_tag = 3;
    layout.bits = 32;
    // Only two samples, one above +1.0 and one below -1.0, exceed full scale, so the warning must
    // count samples beyond full scale in both directions, one by one.
    std::vector<float> samples(2 * 4410, 0.25f);
    samples[10] = 1.5f;
    samples[11] = -3.0f;
    test::write_file(dir_.file("loud.wav"), test::wave_file(layout, test::float32(samples)));
    ProcessResult r = run_vorn({dir_.file("loud.wav"), dir_.file("loud.mp3")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: 2 input sample(s) are above full scale."), std::string::npos) << r.err;
}

TEST_F(CliTest, InputEndingInsideASampleFrameIsEncodedButFailsTheRun) {
    REQUIRE_WORKING_ENCODER();
    // 8820 whole samples plus a single stray byte, so the file ends inside a sample frame; the
    // whole frames are still encoded into odd.mp3, yet the run reports -1.
    test::Bytes raw = test::pcm16(std::vector<int16_t>(2 * 4410, 1000));
    raw.push_back(0x12);
    test::write_file(dir_.file("odd.raw"), raw);
    ProcessResult r = run_vorn({"--quiet", dir_.file("odd.raw"), dir_.file("odd.mp3")});
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_GT(test::read_file(dir_.file("odd.mp3")).size(), 0u);
}

// Bitrates of the rows of the last histogram block printed to a pipe.
std::vector<int> last_histogram_rows(const std::string& err) {
    std::vector<int> rows;
    bool in_block = false;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // The last line may lack a newline; it is then taken up to the end of the text.
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        const bool is_row = line.size() > 5 && line[3] == ' ' && line[4] == '[' && std::isdigit(line[2]);
        if (is_row) {
            if (!in_block) rows.clear();
            rows.push_back(std::atoi(line.c_str()));
        }
        in_block = is_row;
        start = end + 1;
    }
    return rows;
}

TEST_F(CliTest, HistogramShowsTheRowsOfTheBitrateRange) {
    REQUIRE_WORKING_ENCODER();
    ProcessResult cbr = run_vorn({"-b", "128", input_, dir_.file("cbr.mp3")});
    ASSERT_EQ(cbr.exit_code, 0) << cbr.err;
    // A constant bitrate of 128 kbps gives a one-row histogram.
    EXPECT_EQ(last_histogram_rows(cbr.err), (std::vector<int>{128}));

    ProcessResult vbr = run_vorn({"-V", "2", "-b", "32", "-B", "320", input_, dir_.file("vbr.mp3")});
    ASSERT_EQ(vbr.exit_code, 0) << vbr.err;
    // A VBR range from 32 to 320 kbps shows one row for each of the 14 MPEG-1 bitrates in between.
    EXPECT_EQ(last_histogram_rows(vbr.err),
              (std::vector<int>{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}));

    ProcessResult off = run_vorn({"--nohist", input_, dir_.file("nohist.mp3")});
    // Only the absence of histogram rows is checked here, not the exit code.
    EXPECT_TRUE(last_histogram_rows(off.err).empty());
}

// ---- MPEG input and decode mode ----

// Interleaved 16-bit samples of a WAVE file written by the decoder (44-byte
// header).
std::vector<int16_t> wave_samples(const std::string& file) {
    // Skips the fixed 44-byte header and joins little-endian byte pairs into samples; the i + 1 <
    // size condition drops a stray last byte. A file with extra chunks ahead of the data would be
    // misread.
    std::vector<int16_t> samples;
    for (size_t i = 44; i + 1 < file.size(); i += 2) {
        samples.push_back(int16_t(uint8_t(file[i]) | (uint8_t(file[i + 1]) << 8)));
    }
    return samples;
}

// Reads four little-endian bytes with no bounds check; callers must make sure offset + 4 fits, as
// the ASSERT_GE on 44 bytes does. Bytes 04 00 01 00 give 0x00010004, that is 65540.
uint32_t le32_at(const std::string& bytes, size_t offset) {
    return uint32_t(uint8_t(bytes[offset])) | (uint32_t(uint8_t(bytes[offset + 1])) << 8) |
           (uint32_t(uint8_t(bytes[offset + 2])) << 16) | (uint32_t(uint8_t(bytes[offset + 3])) << 24);
}

class MpegCliTest : public CliTest {
protected:
    void SetUp() override {
        // Runs the base SetUp first so in.wav exists before it is encoded into tone.mp3.
        CliTest::SetUp();
        if (!encoder_works()) {
            GTEST_SKIP() << "the encoder does not produce output yet";
        }
        mp3_ = dir_.file("tone.mp3");
        // A fatal failure here returns from SetUp, and googletest then skips the test body.
        ASSERT_EQ(run_vorn({"--quiet", input_, mp3_}).exit_code, 0);
    }
    std::string mp3_;
};

TEST_F(MpegCliTest, DecodeModeRestoresTheInputLengthAndSignal) {
    const std::string output = dir_.file("decoded.wav");
    ProcessResult r = run_vorn({"--decode", mp3_, output});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The note about skipping the decoder's initial samples is printed even without --quiet.
    EXPECT_NE(r.err.find("skipping initial"), std::string::npos);
    const std::string wav = test::read_file(output);
    ASSERT_GE(wav.size(), 44u);
    // 11025 frames of two channels of 2 bytes give 44100 data bytes; the RIFF size at offset 4
    // adds the 36 header bytes after that field, which requires the header to be rewritten once
    // the decode has finished.
    EXPECT_EQ(le32_at(wav, 40), 11025u * 4) << "the final header holds the real data length";
    EXPECT_EQ(le32_at(wav, 4), 11025u * 4 + 36);
    const std::vector<int16_t> original = wave_samples(test::read_file(input_));
    const std::vector<int16_t> decoded = wave_samples(wav);
    // Equal counts mean encoder delay and padding were trimmed in the decode.
    ASSERT_EQ(decoded.size(), original.size());
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < original.size(); ++i) {
        signal += double(original[i]) * original[i];
        noise += (double(original[i]) - decoded[i]) * (double(original[i]) - decoded[i]);
    }
    // The ratio in decibels, with the noise floored at 1.0 so a perfect decode does not divide by
    // zero; above 20 dB the difference carries under 1% of the signal's energy, and any offset
    // between the two streams would show up as noise.
    EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1.0)), 20.0) << "decoded audio is aligned with the input";
}

TEST_F(MpegCliTest, DecodingToStandardOutputKeepsTheProvisionalLength) {
    ProcessResult r = run_vorn({"--quiet", "--decode", mp3_, "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Exactly the 44-byte header plus the 44100 bytes of samples.
    ASSERT_EQ(r.out.size(), 44u + 11025u * 4);
    // Standard output cannot be rewound, so the data length keeps the provisional value written
    // into the header at the start.
    EXPECT_EQ(le32_at(r.out, 40), 0x7FFFFFFFu);
}

TEST_F(MpegCliTest, RawDecodeOutputIsBigEndianWithSwap) {
    // -t drops the WAVE header and -x swaps the bytes of every sample; the third run uses -x
    // without -t.
    ProcessResult plain = run_vorn({"--quiet", "--decode", "-t", mp3_, "-"});
    ProcessResult swapped = run_vorn({"--quiet", "--decode", "-t", "-x", mp3_, "-"});
    ProcessResult header = run_vorn({"--quiet", "--decode", "-x", mp3_, "-"});
    ASSERT_EQ(plain.out.size(), 11025u * 4);
    ASSERT_EQ(swapped.out.size(), plain.out.size());
    bool all_swapped = true;
    // Every 2-byte sample of the swapped output must be the plain sample reversed.
    for (size_t i = 0; i + 1 < plain.out.size(); i += 2) {
        all_swapped = all_swapped && plain.out[i] == swapped.out[i + 1] && plain.out[i + 1] == swapped.out[i];
    }
    EXPECT_TRUE(all_swapped);
    EXPECT_TRUE(header.out.substr(44) == plain.out) << "without -t the -x flag leaves the output alone";
}

TEST_F(MpegCliTest, MpegInputsAreReencodedToTheSameLength) {
    const std::string mp3 = test::read_file(mp3_);
    // An ID3v2 tag in front (a TIT2 frame "Hello") is copied through.
    const test::Bytes id3_bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0,
                                   0,   0,   6,   0, 0, 0, 'H', 'e', 'l', 'l', 'o'};
    const std::string id3(id3_bytes.begin(), id3_bytes.end());
    const std::string tagged = id3 + mp3;
    test::write_file(dir_.file("tagged.mp3"), test::Bytes(tagged.begin(), tagged.end()));
    test::WaveSpec layout;
    // Format tag 0x55 declares MPEG Layer III data inside the WAVE file, carried with 0 bits per
    // sample.
    layout.format_tag = 0x55;
    layout.bits = 0;
    test::write_file(dir_.file("wrapped.wav"), test::wave_file(layout, test::Bytes(mp3.begin(), mp3.end())));
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool tagged;
    } cases[] = {
        {"MP3 by extension", {mp3_, dir_.file("again.mp3")}, false},
        {"MP3 by option", {"--mp3input", mp3_, dir_.file("again2.mp3")}, false},
        {"MP3 with an ID3v2 tag", {dir_.file("tagged.mp3"), dir_.file("again3.mp3")}, true},
        {"MP3 inside WAVE", {dir_.file("wrapped.wav"), dir_.file("again4.mp3")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--quiet");
        ProcessResult r = run_vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The output is always the last argument of each case.
        const std::string out = test::read_file(args.back());
        if (c.tagged) {
            // The copied tag must head the new file byte for byte, and only the bytes after it are
            // decoded.
            EXPECT_EQ(out.substr(0, id3.size()), id3);
        }
        const std::string audio = c.tagged ? out.substr(id3.size()) : out;
        const test::DecodedStream decoded =
            test::decode_mp3({reinterpret_cast<const unsigned char*>(audio.data()), audio.size()});
        EXPECT_EQ(decoded.samples_per_channel(), 11025u);
    }
}

TEST_F(CliTest, PreserveModtimeCopiesTheInputTimes) {
    REQUIRE_WORKING_ENCODER();
    // Access time and modification time are both set to the same second.
    struct timespec stamps[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, input_.c_str(), stamps, 0), 0);
    const std::string output = dir_.file("timed.mp3");
    ASSERT_EQ(run_vorn({"--quiet", "--preserve-modtime", input_, output}).exit_code, 0);
    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    // Only the modification time is compared.
    EXPECT_EQ(info.st_mtim.tv_sec, 978307200);
}

TEST_F(CliTest, NogapOutputThatWouldOverwriteAnotherFileOfTheChainIsRefused) {
    REQUIRE_WORKING_ENCODER();
    // The same 16000 bytes of raw audio are written as x.mp3 and as x.raw, so -r can read both.
    const test::Bytes raw = test::pcm16(std::vector<int16_t>(2 * 4000, 700));
    test::write_file(dir_.file("x.mp3"), raw);
    test::write_file(dir_.file("x.raw"), raw);
    test::write_file(dir_.file("in.WAVE"), tone_wave(3000));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        // x.raw would become x.mp3, the chain's first input.
        {"an earlier input", {"-r", "--nogap", "x.mp3", "x.raw"}, "would overwrite the input file 'x.mp3'"},
        // in.wav and in.WAVE would both become in.mp3.
        {"an earlier output", {"--nogap", "in.wav", "in.WAVE"}, "would overwrite the output of 'in.wav'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.cwd = dir_.path();
        ProcessResult r = run_vorn(c.args, options);
        // Only the second file of each chain is refused; the first is still encoded, which the
        // file checks after the loop confirm.
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 of 2 files failed"), std::string::npos) << r.err;
    }
    // x.mp3 keeps its raw bytes, the first raw input was encoded under the derived name x.mp3.mp3,
    // and in.wav still produced in.mp3.
    EXPECT_TRUE(test::read_file(dir_.file("x.mp3")) == std::string(raw.begin(), raw.end()));
    EXPECT_TRUE(file_exists(dir_.file("x.mp3.mp3")));
    EXPECT_TRUE(file_exists(dir_.file("in.mp3")));
}

TEST_F(CliTest, NogapFileBeforeInputsThatCannotStartIsFlushedCompletely) {
    REQUIRE_WORKING_ENCODER();
    ProcessOptions options;
    options.cwd = dir_.path();
    // Decodes in.mp3 afresh on each call; the first call, after the solo encode, gives the
    // reference count.
    auto decoded_frames = [&]() {
        const std::string bytes = test::read_file(dir_.file("in.mp3"));
        return test::decode_mp3({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}).frame_count();
    };
    ASSERT_EQ(run_vorn({"--quiet", "--nogap", "in.wav"}, options).exit_code, 0);
    const size_t alone = decoded_frames();
    test::write_file(dir_.file("noise.wav"), {'n', 'o', 'i', 's', 'e'});
    // missing.wav cannot be found and noise.wav holds five bytes that are no audio, so in.wav is
    // the last file that starts and must be flushed exactly as when encoded alone.
    ProcessResult r = run_vorn({"--quiet", "--nogap", "in.wav", "missing.wav", "noise.wav"}, options);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(decoded_frames(), alone) << "the last samples of in.wav are encoded into in.mp3";
}

TEST_F(CliTest, NogapInputFromAPipeIsReadOnlyOnce) {
    REQUIRE_WORKING_ENCODER();
    test::write_file(dir_.file("first.wav"), tone_wave(5000));
    // A FIFO can be read only once, so nothing may read ahead in it to decide whether first.wav is
    // the chain's last file.
    ASSERT_EQ(mkfifo(dir_.file("piped.wav").c_str(), 0644), 0);
    ProcessOptions options;
    options.cwd = dir_.path();
    // Whether the file before it is the last of the chain must not be found
    // out by reading the pipe.
    ProcessResult r = run_process(
        {"/bin/sh", "-c", "cat in.wav > piped.wav & exec \"$0\" --quiet --nogap first.wav piped.wav", VORN_BINARY},
        options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string piped = test::read_file(dir_.file("piped.mp3"));
    const test::DecodedStream decoded =
        test::decode_mp3({reinterpret_cast<const unsigned char*>(piped.data()), piped.size()});
    EXPECT_GE(decoded.samples_per_channel(), 11025u);
}

TEST_F(MpegCliTest, NogapInputsOfDifferentFormatsAreEachRecognised) {
    test::write_file(dir_.file("c.wav"), tone_wave(5000));
    ProcessOptions options;
    options.cwd = dir_.path();
    // An MP3 and a WAVE file in one chain: each input's format is recognised on its own, and the
    // MP3 input's derived name gains a second .mp3.
    ProcessResult r = run_vorn({"--quiet", "--nogap", "tone.mp3", "c.wav"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(test::read_file(dir_.file("tone.mp3.mp3")).size(), 0u);
    EXPECT_GT(test::read_file(dir_.file("c.mp3")).size(), 0u);
}

TEST_F(CliTest, NogapChainSkipsAnUnreadableFileAndReportsIt) {
    REQUIRE_WORKING_ENCODER();
    test::write_file(dir_.file("c.wav"), tone_wave(5000));
    ProcessOptions options;
    options.cwd = dir_.path();
    // The unreadable file in the middle makes the run end with -1, but both readable files are
    // still encoded.
    ProcessResult r = run_vorn({"--nogap", "in.wav", "missing.wav", "c.wav"}, options);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_NE(r.err.find("1 of 3 files failed"), std::string::npos) << r.err;
    EXPECT_TRUE(file_exists(dir_.file("in.mp3")));
    EXPECT_TRUE(file_exists(dir_.file("c.mp3")));
}

}  // namespace
}  // namespace vorn
