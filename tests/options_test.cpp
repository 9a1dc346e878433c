// The option parser, VORNOPT splitting, output-name derivation and the
// progress time format, driven directly on an encoder handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/encoder_params.h"
#include "encoder/encoder.h"
#include "frontend/options.h"
#include "frontend/output_name.h"
#include "frontend/progress.h"
#include "frontend/text_convert.h"

namespace vorn {
namespace {

class OptionsTest : public ::testing::Test {
protected:
    // A failed ASSERT here stops the test before its body runs, so no test ever works on a null
    // handle.
    void SetUp() override {
        handle_ = encoder_create();
        ASSERT_NE(handle_, nullptr);
    }
    // Closes whatever handle_ holds at the end, including a handle a test created again part-way
    // through. Tests that recreate it close the old one first, so each handle is closed exactly
    // once.
    void TearDown() override { encoder_close(handle_); }

    // Takes the arguments by value and puts "vorn" in front, so the list looks like a full command
    // line with the program name first.
    int parse(std::vector<std::string> args) {
        args.insert(args.begin(), "vorn");
        return parse_options(handle_, options_, args, names_);
    }

    // The handle is the parameter struct itself, which lets tests read fields directly through
    // pointers to members.
    EncoderParams* handle_ = nullptr;
    FrontendOptions options_;
    CommandLineNames names_;
};

// In "-hb", h sets quality 2 and b, having nothing left in its token, takes the next argument. 192
// then serves as both the CBR bitrate and the VBR minimum.
TEST_F(OptionsTest, ShortClusterTakesItsValueFromTheNextArgumentOrTheRestOfTheToken) {
    ASSERT_EQ(parse({"-hb", "192", "in.wav"}), kParseContinue);
    EXPECT_EQ(encoder_get_quality(handle_), 2);
    EXPECT_EQ(encoder_get_cbr_bitrate(handle_), 192);
    EXPECT_EQ(encoder_get_vbr_min_kbps(handle_), 192);
    EXPECT_EQ(names_.input, "in.wav");

    encoder_close(handle_);
    handle_ = encoder_create();
    // Here b takes the rest of its own token as its value, so the trailing h is part of that value
    // and the quality stays at its default of -1.
    ASSERT_EQ(parse({"-b192h", "in.wav"}), kParseContinue);
    EXPECT_EQ(encoder_get_cbr_bitrate(handle_), 192);
    EXPECT_EQ(encoder_get_quality(handle_), -1) << "the h after the value is not an option";
}

TEST_F(OptionsTest, LongOptionAtTheEndTakesNoValueFromPastTheArguments) {
    for (const char* option : {"--tn", "--tt", "--ti", "--tv", "--pad-id3v2-size"}) {
        SCOPED_TRACE(option);
        // Each option sits last with no value after it. The recorded tag options must hold only
        // its name.
        parse({"in.wav", option});
        EXPECT_EQ(options_.tags.options, std::vector<std::string>{option}) << "no value is recorded";
    }
}

// Each row expects a unit conversion or clamp. For example, --abr 128000 gives 128 kbps, 500 gives
// 320 and 4 gives 8, while -s 44.1 gives 44100 and -s 192 gives 192000.
TEST_F(OptionsTest, NumericOptionsConvertTheirUnits) {
    const struct {
        std::vector<std::string> args;
        int EncoderParams::*field;
        int expected;
    } cases[] = {
        {{"--lowpass", "16"}, &EncoderParams::lowpass_freq, 16000},
        {{"--LOWPASS", "50"}, &EncoderParams::lowpass_freq, 50},
        {{"--lowpass", "-1"}, &EncoderParams::lowpass_freq, -1},
        {{"--highpass", "0.1"}, &EncoderParams::highpass_freq, 100},
        {{"--abr", "128000"}, &EncoderParams::abr_mean_kbps, 128},
        {{"--abr", "500"}, &EncoderParams::abr_mean_kbps, 320},
        {{"--abr", "4"}, &EncoderParams::abr_mean_kbps, 8},
        {{"-s", "44.1"}, &EncoderParams::input_rate, 44100},
        {{"-s", "44100"}, &EncoderParams::input_rate, 44100},
        {{"-s", "192"}, &EncoderParams::input_rate, 192000},
        {{"--resample", "22.05"}, &EncoderParams::output_rate, 22050},
        {{"--resample", "44100"}, &EncoderParams::output_rate, 44100},
        {{"--preset", "cd"}, &EncoderParams::preset, 192},
        {{"--preset", "cbr", "192"}, &EncoderParams::preset, 192},
        {{"--preset", "cbr", "192"}, &EncoderParams::vbr_mode, 0},
        {{"--preset", "standard"}, &EncoderParams::vbr_quality, 2},
        {{"--preset", "phone"}, &EncoderParams::mode, 3},
        {{"-V", "2", "-b", "64"}, &EncoderParams::vbr_mode, 4},
        {{"-mf"}, &EncoderParams::force_mid_side, 1},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) trace += arg + " ";
        SCOPED_TRACE(trace);
        // A fresh handle for every case keeps settings from an earlier row out of the next one.
        encoder_close(handle_);
        handle_ = encoder_create();
        std::vector<std::string> args = c.args;
        args.push_back("in.wav");
        ASSERT_EQ(parse(args), kParseContinue);
        // Reads the field named in the row straight from the handle through its pointer to member.
        EXPECT_EQ(handle_->*c.field, c.expected);
    }
}

TEST_F(OptionsTest, UnusableValuesAreAllReportedAndFailTheParseAtTheEnd) {
    // -b 2000000 and --scale inf are both unusable, yet the later -h is still applied, and the
    // parse fails only once the whole line is read.
    EXPECT_EQ(parse({"-b", "2000000", "--scale", "inf", "-h", "in.wav"}), kParseFailed);
    EXPECT_EQ(encoder_get_quality(handle_), 2) << "options after an unusable value are still applied";
    EXPECT_EQ(encoder_get_cbr_bitrate(handle_), 0) << "an unusable value is used as 0";
}

// A value is missing only when nothing follows it. Any following text that holds no number is
// consumed as the value. In the last row in.wav is eaten by --scale, so out.mp3 becomes the input.
TEST_F(OptionsTest, OnlyAnAbsentValueIsMissingAnyTextThatIsNoNumberIsUnusable) {
    const struct {
        std::vector<std::string> args;
        int result;
        const char* input;
    } cases[] = {
        // Nothing follows: a warning, and the parse goes on.
        {{"in.wav", "--scale"}, kParseContinue, "in.wav"},
        {{"in.wav", "-b"}, kParseContinue, "in.wav"},
        // Text that holds no number is taken as the value and fails the run,
        // rather than being mistaken for a file name.
        {{"--scale", "abc", "in.wav"}, kParseFailed, "in.wav"},
        {{"-q", "x", "in.wav"}, kParseFailed, "in.wav"},
        {{"-bfast", "in.wav"}, kParseFailed, "in.wav"},
        {{"--scale", "in.wav", "out.mp3"}, kParseFailed, "out.mp3"},
    };
    for (const auto& c : cases) {
        // Every row has at least two arguments, so args[1] exists.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        encoder_close(handle_);
        handle_ = encoder_create();
        EXPECT_EQ(parse(c.args), c.result);
        EXPECT_EQ(names_.input, c.input);
    }
}

TEST_F(OptionsTest, NamesAfterNogapGoToTheNogapList) {
    ASSERT_EQ(parse({"--nogap", "a.wav", "b.wav"}), kParseContinue);
    EXPECT_EQ(names_.nogap_inputs, (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_TRUE(names_.output.empty());
    // In nogap mode the option also turns the VBR tag off.
    EXPECT_EQ(encoder_get_write_vbr_tag(handle_), 0) << "the Xing/Info frame is switched off in nogap mode";
}

TEST_F(OptionsTest, CompletionDerivesOutputAndLeavesTheTagToTheOpenedOutput) {
    // A lone "-" is the input. The output is derived as "-" too, and silent mode is switched on.
    ASSERT_EQ(parse({"-"}), kParseContinue);
    EXPECT_EQ(names_.output, "-");
    EXPECT_EQ(options_.silent, 1);
    // Standard output may be a file that can be rewound: the driver decides
    // from the opened output whether the Xing/Info frame can be written.
    EXPECT_EQ(encoder_get_write_vbr_tag(handle_), 1);
    EXPECT_EQ(encoder_get_replaygain_analysis(handle_), 1);

    encoder_close(handle_);
    handle_ = encoder_create();
    // "-m m" leads to one input channel. The uppercase .AIFF extension selects AIFF input and is
    // replaced to give the output name.
    ASSERT_EQ(parse({"--noreplaygain", "-m", "m", "dir/Track.AIFF"}), kParseContinue);
    EXPECT_EQ(names_.output, "dir/Track.mp3");
    EXPECT_EQ(options_.input_format, kInputAiff);
    EXPECT_EQ(encoder_get_replaygain_analysis(handle_), 0);
    EXPECT_EQ(encoder_get_input_channels(handle_), 1);
}

TEST_F(OptionsTest, VornoptTokensComeBetweenTheProgramAndTheArguments) {
    // Tokens split on runs of spaces and tabs, and double quotes group words and are stripped.
    EXPECT_EQ(split_option_text("  -V 2\t--tt \"My Title\"  "),
              (std::vector<std::string>{"-V", "2", "--tt", "My Title"}));
    // The 1 lets setenv overwrite any existing value. unsetenv runs before the first ASSERT, so a
    // failure cannot leave the variable set for later tests.
    ASSERT_EQ(setenv("VORNOPT", "-V 2 -b 128", 1), 0);
    char program[] = "vorn";
    char bitrate[] = "-b";
    char value[] = "192";
    char input[] = "in.wav";
    char* argv[] = {program, bitrate, value, input};
    // The VORNOPT tokens are parsed before argv, so -b 192 replaces -b 128 while -V 2, given only
    // in VORNOPT, survives.
    const int result = parse_command_line(handle_, options_, 4, argv, names_);
    unsetenv("VORNOPT");
    ASSERT_EQ(result, kParseContinue);
    EXPECT_EQ(encoder_get_cbr_bitrate(handle_), 192) << "the command line overrides VORNOPT";
    EXPECT_FLOAT_EQ(encoder_get_vbr_quality_float(handle_), 2.0f);
}

TEST(TextConvertTest, Utf8BecomesLatin1OrIsRefusedWhenInvalid) {
    const struct {
        const char* name;
        std::string utf8;
        bool valid;
        std::string latin1;
    } cases[] = {
        {"ASCII", "Title 1", true, "Title 1"},
        {"accented", "Caf\xC3\xA9", true, "Caf\xE9"},
        {"beyond Latin-1", "\xE6\x97\xA5\xF0\x9F\x98\x80.", true, "??."},
        {"truncated sequence", "Caf\xC3", false, ""},
        {"overlong slash", "\xC0\xAF", false, ""},
        {"surrogate", "\xED\xA0\x80", false, ""},
        {"stray continuation", "a\x80", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding "previous" shows that invalid input leaves the string empty and valid input
        // replaces it rather than appending.
        std::string out = "previous";
        // Each code point above Latin-1 becomes a single '?', whether it took three or four bytes,
        // as in the "beyond Latin-1" row.
        EXPECT_EQ(utf8_to_latin1(c.utf8, out), c.valid);
        EXPECT_EQ(out, c.latin1);
    }
}

TEST(TextConvertTest, Utf8BecomesUtf16WithMarkAndReplacements) {
    // The output starts with the FEFF mark and ends with a 0 terminator. The four-byte sequence
    // becomes the surrogate pair D83D DE00.
    EXPECT_EQ(utf8_to_utf16_with_bom("A\xE2\x82\xAC\xF0\x9F\x98\x80"),
              (std::vector<uint16_t>{0xFEFF, 'A', 0x20AC, 0xD83D, 0xDE00, 0}));
    // The lone FF and each byte of the truncated E2 82 at the end become one FFFD apiece.
    EXPECT_EQ(utf8_to_utf16_with_bom("x\xFFy\xE2\x82"), (std::vector<uint16_t>{0xFEFF, 'x', 0xFFFD, 'y', 0xFFFD, 0xFFFD, 0}));
    EXPECT_EQ(utf8_to_utf16_with_bom(""), (std::vector<uint16_t>{0xFEFF, 0}));
}

// The rows show that .wav, .flac and .oga are replaced without regard to case. The extension is
// appended instead when the name has the target extension already, an unknown one, or only a
// leading dot. A slash is added after the directory when it lacks one, and a dot in a directory
// name is not an extension.
TEST(OutputNameTest, DerivedNamesFollowTheExtensionRules) {
    const struct {
        const char* input;
        const char* dir;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"song.mp3", "", ".mp3", "song.mp3.mp3"},
        {"song.mp3", "out", ".mp3", "out/song.mp3"},
        {"song.mp3", "out/", ".mp3", "out/song.mp3"},
        {"dir/take.WAV", "", ".mp3", "dir/take.mp3"},
        {"dir/take.wav", "", ".wav", "dir/take.wav.wav"},
        {"notes.txt", "", ".mp3", "notes.txt.mp3"},
        {".hidden", "", ".mp3", ".hidden.mp3"},
        {"a.b/c", "", ".mp3", "a.b/c.mp3"},
        {"/abs/x.flac", "", ".mp3", "/abs/x.mp3"},
        {"ogg/x.OGA", "", ".mp3", "ogg/x.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string out;
        ASSERT_EQ(make_output_name(c.input, c.dir, c.ext, out), 0);
        EXPECT_EQ(out, c.expected);
    }
    std::string out = "unchanged";
    // The name is 1025 characters long. The call returns 1 and must leave out untouched.
    EXPECT_EQ(make_output_name(std::string(1021, 'x') + ".wav", "", ".mp3", out), 1);
    EXPECT_EQ(out, "unchanged");
}

// Durations under an hour show m:ss, durations up to 99:59:59 show h:mm:ss, and longer ones show
// whole hours with " h". Every row is padded to the same width, fractions are dropped (59.9 shows
// 0:59) and negatives show as 0:00.
TEST(ProgressTimeTest, DurationsUseMinutesHoursOrWholeHours) {
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0.0, "    0:00/"},
        {59.9, "    0:59/"},
        {3599.0, "   59:59/"},
        {3600.0, " 1:00:00/"},
        {359999.0, "99:59:59/"},
        {360000.0, "   100 h/"},
        {-5.0, "    0:00/"},
    };
    for (const auto& c : cases) {
        // The second argument is the character appended after the time.
        EXPECT_EQ(format_progress_time(c.seconds, '/'), c.expected) << c.seconds;
    }
}

}  // namespace
}  // namespace vorn
