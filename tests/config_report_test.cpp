// The configuration report: the summary shown before encoding and the
// internals list of verbose output, captured from the message callback for
// several configurations, and both as the vorn program prints them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/subprocess.h"
#include "support/wav_writer.h"
#include "support/encoder_handle.h"

namespace vorn {
namespace {

using vorn::test::Handle;

// Text sent to the message callback of the current test.
std::string g_messages;

// Appends each formatted message to g_messages. Text longer than 1023 characters is cut off in buf
// by vsnprintf, though the returned n still counts the full length.
int capture_message(const char* format, va_list args) {
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    g_messages += buf;
    return n;
}

using ParamSetup = std::function<void(EncoderParams*)>;

// A handle set up by `setup` and initialised, its messages captured from here on.
Handle initialised(const ParamSetup& setup) {
    Handle h(encoder_create());
    encoder_set_message_callback(h.get(), capture_message);
    setup(h.get());
    EXPECT_EQ(encoder_init_params(h.get()), 0);
    // Drops whatever setup and initialisation printed, so only the report produced afterwards is
    // compared.
    g_messages.clear();
    return h;
}

std::string summary_of(const ParamSetup& setup) {
    Handle h = initialised(setup);
    encoder_report_summary(h.get());
    return g_messages;
}

std::string details_of(const ParamSetup& setup) {
    Handle h = initialised(setup);
    encoder_report_details(h.get());
    return g_messages;
}

// Splits on '\n'. A final newline adds no empty last element, but blank lines inside the text
// become empty strings: "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Matches whole lines only, so a line that merely starts with or contains the text does not count.
bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text)) {
        if (l == line) return true;
    }
    return false;
}

// The expected first line of every summary, built from the library's own version, build-width and
// home texts so it follows whatever the build reports.
std::string version_line() {
    return std::string("VORN ") + encoder_version_text() + " " + encoder_build_width_text() + " (" +
           encoder_home_text() + ")";
}

// Choosing the "none" vector set makes the summary say "vector routines: NONE" and omit the CPU
// features line, so the expected line lists do not depend on the machine.
void plain_routines(EncoderParams* h) { encoder_set_vector_set(h, "none"); }

// Each case compares the complete summary line by line. A lowpass of −1 produces the "disabled"
// line. Mono input is not converted, but mode 3 on stereo input adds the autoconvert line. Free
// format above 320 kbit/s adds a second warning after the first.
TEST(ConfigReportSummary, LinesInTheirOrderForEachConfiguration) {
    struct Case {
        const char* name;
        ParamSetup setup;
        std::vector<std::string> lines;  // after the version and vector-routine lines
    };
    const std::string autoconvert = "Autoconverting from stereo to mono. Setting encoding to mono mode.";
    const std::string no_lowpass = "polyphase lowpass filter disabled";
    const Case cases[] = {
        {"stereo CBR without filters",
         [](EncoderParams* h) {
             encoder_set_cbr_bitrate(h, 128);
             encoder_set_lowpass_freq(h, -1);
         },
         {no_lowpass}},
        {"mono input is not converted",
         [](EncoderParams* h) {
             encoder_set_input_channels(h, 1);
             encoder_set_lowpass_freq(h, -1);
         },
         {no_lowpass}},
        {"stereo input coded as mono",
         [](EncoderParams* h) {
             encoder_set_mode(h, 3);
             encoder_set_lowpass_freq(h, -1);
         },
         {autoconvert, no_lowpass}},
        {"downmix and resampling",
         [](EncoderParams* h) {
             encoder_set_mode(h, 3);
             encoder_set_output_rate(h, 22050);
             encoder_set_lowpass_freq(h, -1);
         },
         {autoconvert, "Resampling:  input 44.1 kHz  output 22.05 kHz", no_lowpass}},
        {"VBR upsampled to 48 kHz",
         [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 4);
             encoder_set_input_rate(h, 32000);
             encoder_set_output_rate(h, 48000);
             encoder_set_lowpass_freq(h, -1);
         },
         {"Resampling:  input 32 kHz  output 48 kHz", no_lowpass}},
        {"free format",
         [](EncoderParams* h) {
             encoder_set_free_format(h, 1);
             encoder_set_cbr_bitrate(h, 200);
             encoder_set_lowpass_freq(h, -1);
         },
         {no_lowpass, "Warning: many decoders cannot handle free format bitstreams"}},
        {"free format above 320 kbps",
         [](EncoderParams* h) {
             encoder_set_free_format(h, 1);
             encoder_set_cbr_bitrate(h, 400);
             encoder_set_lowpass_freq(h, -1);
         },
         {no_lowpass, "Warning: many decoders cannot handle free format bitstreams",
          "Warning: many decoders cannot handle free format bitrates >320 kbps (see documentation)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = {version_line(), "vector routines: NONE"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        // plain_routines runs before the case's setup, so a case could still choose another vector
        // set.
        EXPECT_EQ(lines_of(summary_of([&c](EncoderParams* h) {
                      plain_routines(h);
                      c.setup(h);
                  })),
                  expected);
    }
}

// The transition band printed for a filter, in Hz.
struct Band {
    double start = -1.0;
    double end = -1.0;
};

// Reads the two edge frequencies that follow the label. If the label is absent, both edges stay at
// −1, so the caller's EXPECT_LT(start, end) fails.
Band band_after(const std::string& text, const std::string& label) {
    Band band;
    const size_t at = text.find(label);
    if (at == std::string::npos) return band;
    std::sscanf(text.c_str() + at + label.size(), "%lf Hz - %lf Hz", &band.start, &band.end);
    return band;
}

// Both printed edges of each filter must lie within one subband of the requested frequency. At
// 22050 Hz a subband is 0.5 × 22050 / 32 ≈ 344.5 Hz, so the lowpass edges must fall within 8000 ±
// 344.5 and the highpass edges within 1000 ± 344.5.
TEST(ConfigReportSummary, FilterBandsAreInHertzAroundTheChosenFrequencies) {
    struct Case {
        int out_rate;
        int highpass_hz;
        int lowpass_hz;
    };
    // Rates other than 44.1 kHz show a band computed for the wrong rate.
    const Case cases[] = {{22050, 1000, 8000}, {48000, 2000, 15000}, {11025, 500, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out_rate);
        const std::string text = summary_of([&c](EncoderParams* h) {
            encoder_set_output_rate(h, c.out_rate);
            encoder_set_highpass_freq(h, c.highpass_hz);
            encoder_set_lowpass_freq(h, c.lowpass_hz);
        });
        const Band high = band_after(text, "Using polyphase highpass filter, transition band: ");
        const Band low = band_after(text, "Using polyphase lowpass filter, transition band: ");
        // The bands are snapped to the 32 subbands of the filterbank.
        const double subband_hz = 0.5 * c.out_rate / 32.0;
        EXPECT_LT(high.start, high.end);
        EXPECT_NEAR(high.start, c.highpass_hz, subband_hz);
        EXPECT_NEAR(high.end, c.highpass_hz, subband_hz);
        EXPECT_LT(low.start, low.end);
        EXPECT_NEAR(low.start, c.lowpass_hz, subband_hz);
        EXPECT_NEAR(low.end, c.lowpass_hz, subband_hz);
        EXPECT_FALSE(has_line(text, "polyphase lowpass filter disabled"));
    }
}

// Three summaries: SSE2 forced, the automatic choice, and the plain routines. Searching for "\nCPU
// features: SSE2" requires the list to start a line and to begin with SSE2.
TEST(ConfigReportSummary, CpuFeaturesAreListedUnlessThePlainRoutinesWereChosen) {
    const std::string chosen_sse2 = summary_of([](EncoderParams* h) { encoder_set_vector_set(h, "sse2"); });
    EXPECT_TRUE(has_line(chosen_sse2, "vector routines: SSE2")) << chosen_sse2;
    // Every processor of this build runs SSE2, so the feature list is never empty.
    EXPECT_NE(chosen_sse2.find("\nCPU features: SSE2"), std::string::npos) << chosen_sse2;

    const std::string automatic = summary_of([](EncoderParams*) {});
    EXPECT_NE(automatic.find("\nCPU features: SSE2"), std::string::npos) << automatic;
    const bool named_set = has_line(automatic, "vector routines: SSE2") ||
                           has_line(automatic, "vector routines: AVX2") ||
                           has_line(automatic, "vector routines: AVX512");
    EXPECT_TRUE(named_set) << automatic;

    const std::string plain = summary_of(plain_routines);
    EXPECT_EQ(plain.find("CPU features"), std::string::npos) << plain;
    EXPECT_TRUE(has_line(plain, "vector routines: NONE")) << plain;
}

// For each setup, every present line must appear as a whole line and no absent line may. Several
// expected lines end in a space, such as "\tconstant bitrate - CBR ", so the report line must
// carry that trailing space exactly.
TEST(ConfigReportDetails, StreamFormatAndPsychoacousticLines) {
    struct Case {
        const char* name;
        ParamSetup setup;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"CBR stereo",
         [](EncoderParams* h) { encoder_set_cbr_bitrate(h, 128); },
         {"\tMPEG-1 Layer 3", "\t2 channel - joint stereo", "\tpadding: off", "\tconstant bitrate - CBR ",
          "\tusing VORN Tag", "\tusing short blocks: channel coupled", "\tATH: using"},
         {}},
        {"CBR without the tag frame, left/right stereo",
         [](EncoderParams* h) {
             encoder_set_write_vbr_tag(h, 0);
             encoder_set_mode(h, 0);
         },
         {"\t2 channel - stereo"},
         {"\tusing VORN Tag"}},
        {"free format",
         [](EncoderParams* h) {
             encoder_set_free_format(h, 1);
             encoder_set_cbr_bitrate(h, 200);
         },
         {"\tconstant bitrate - CBR (free format)"},
         {}},
        {"default VBR", [](EncoderParams* h) { encoder_set_vbr_mode(h, 4); },
         {"\tvariable bitrate - VBR mtrh (default)", "\tpadding: all"}, {}},
        {"new VBR", [](EncoderParams* h) { encoder_set_vbr_mode(h, 1); }, {"\tvariable bitrate - VBR mt "}, {}},
        {"old VBR", [](EncoderParams* h) { encoder_set_vbr_mode(h, 2); }, {"\tvariable bitrate - VBR rh "}, {}},
        {"ABR", [](EncoderParams* h) { encoder_set_vbr_mode(h, 3); }, {"\tvariable bitrate - ABR "}, {}},
        {"mono at 8 kHz",
         [](EncoderParams* h) {
             encoder_set_input_channels(h, 1);
             encoder_set_input_rate(h, 8000);
         },
         {"\tMPEG-2.5 Layer 3", "\t1 channel - mono", "\tusing short blocks: allowed"},
         {}},
        {"dual channel at 22.05 kHz",
         [](EncoderParams* h) {
             encoder_set_mode(h, 2);
             encoder_set_input_rate(h, 22050);
         },
         {"\tMPEG-2 Layer 3", "\t2 channel - dual channel"},
         {}},
        {"short blocks off, no ATH",
         [](EncoderParams* h) {
             encoder_set_disallow_short_blocks(h, 1);
             encoder_set_no_ath(h, 1);
             encoder_set_ath_only(h, 1);
         },
         {"\tusing short blocks: dispensed", "\tATH: not used"},
         {}},
        {"only short blocks, ATH only",
         [](EncoderParams* h) {
             encoder_set_only_short_blocks(h, 1);
             encoder_set_ath_only(h, 1);
             encoder_set_ath_short(h, 1);
         },
         {"\tusing short blocks: forced", "\tATH: the only masking"},
         {}},
        {"ATH only for short blocks", [](EncoderParams* h) { encoder_set_ath_short(h, 1); },
         {"\tATH: the only masking for short blocks"}, {}},
        {"scales and masking adjustments",
         [](EncoderParams* h) {
             encoder_set_scale_left(h, 0.25f);
             encoder_set_scale_right(h, 2.0f);
             encoder_set_masking_adjust(h, 1.5f);
             encoder_set_masking_adjust_short(h, -2.0f);
             encoder_set_interchannel_ratio(h, 0.125f);
         },
         {"\tch0 (left) scaling: 0.25", "\tch1 (right) scaling: 2", "\tadjust masking: 1.5 dB",
          "\tadjust masking short: -2 dB", "\tinterchannel masking ratio: 0.125"},
         {}},
        {"temporal masking off", [](EncoderParams* h) { encoder_set_temporal_masking(h, 0); },
         {"\tusing temporal masking effect: no"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = details_of(c.setup);
        for (const std::string& line : c.present) EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
        for (const std::string& line : c.absent) EXPECT_FALSE(has_line(text, line)) << line << "\n" << text;
    }
}

// The default report must start with the misc heading at offset 0, followed by the stream format
// and psychoacoustic sections, and end with "\n\t...\n\n". If the text were shorter than 7
// characters, size() − 7 would wrap and substr would throw std::out_of_range.
TEST(ConfigReportDetails, SectionsComeInOrderAndEndWithABlankLine) {
    const std::string text = details_of([](EncoderParams*) {});
    const size_t misc = text.find("\nmisc:\n\n");
    const size_t stream = text.find("\nstream format:\n\n");
    const size_t psy = text.find("\npsychoacoustic:\n\n");
    EXPECT_EQ(misc, 0u);
    EXPECT_LT(misc, stream);
    EXPECT_LT(stream, psy);
    EXPECT_NE(psy, std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "\n\t...\n\n") << "the last section ends with a blank line";
}

TEST(ConfigReportDetails, ScalingIsTheScaleInUse) {
    // Presets may scale the caller's value further; the report shows the result.
    Handle h = initialised([](EncoderParams* h) { encoder_set_scale(h, 0.5f); });
    encoder_report_details(h.get());
    char expected[64];
    // The expected line is formatted with %g from the scale read back after init, so it matches
    // whatever factor the preset applied on top of 0.5.
    std::snprintf(expected, sizeof expected, "\tscaling: %g", double(encoder_get_scale(h.get())));
    EXPECT_TRUE(has_line(g_messages, expected)) << expected << "\n" << g_messages;
}

// The flag puts 4 into a quarter-dB field at bit 2, i.e. +1 dB. Bass is expected at 0.5, the
// band's own −0.5 plus 1, while alto, treble and sfb21 keep their own values. The sscanf must
// parse all four numbers.
TEST(ConfigReportDetails, BandMaskingAdjustmentsAreShownInDecibels) {
    // A band gain of +1 dB on top of the bass band's own -0.5 dB: a report
    // that took 20 log10 of the power gain would show 1 dB.
    constexpr int kBassQuarterDbShift = 2;
    const std::string text = details_of([](EncoderParams* h) {
        encoder_set_vbr_mode(h, 0);
        encoder_set_psy_tuning_flags(h, 4 << kBassQuarterDbShift);
    });
    const size_t at = text.find("adjust masking bass=");
    ASSERT_NE(at, std::string::npos) << text;
    double bass = 0.0, alto = 0.0, treble = 0.0, sfb21 = 0.0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "adjust masking bass=%lf dB, alto=%lf dB, treble=%lf dB, sfb21=%lf dB",
                          &bass, &alto, &treble, &sfb21),
              4);
    EXPECT_NEAR(bass, 0.5, 1e-4);
    EXPECT_NEAR(alto, -0.25, 1e-4);
    EXPECT_NEAR(treble, -0.025, 1e-4);
    EXPECT_NEAR(sfb21, 0.5, 1e-4);
}

// Three handles must print nothing: a null handle, one created but never initialised, and one
// whose initialisation fails because the minimum of 320 exceeds the maximum of 64.
TEST(ConfigReport, NothingIsPrintedWithoutAnInitialisedEncoder) {
    g_messages.clear();
    encoder_report_summary(nullptr);
    encoder_report_details(nullptr);
    Handle fresh(encoder_create());
    encoder_set_message_callback(fresh.get(), capture_message);
    encoder_report_summary(fresh.get());
    encoder_report_details(fresh.get());
    EXPECT_EQ(g_messages, "");

    Handle failed(encoder_create());
    encoder_set_message_callback(failed.get(), capture_message);
    encoder_set_vbr_mode(failed.get(), 3);
    encoder_set_vbr_min_kbps(failed.get(), 320);
    encoder_set_vbr_max_kbps(failed.get(), 64);
    encoder_set_error_callback(failed.get(), nullptr);
    ASSERT_NE(encoder_init_params(failed.get()), 0);
    g_messages.clear();
    encoder_report_summary(failed.get());
    encoder_report_details(failed.get());
    EXPECT_EQ(g_messages, "") << "a failed initialisation leaves nothing to report";
}

// ---- the vorn program ----

class ConfigReportCliTest : public ::testing::Test {
protected:
    // Writes 4410 interleaved stereo frames of two sines with different amplitudes and frequencies
    // as a 16-bit WAV, so the channels differ for the mono conversion.
    void SetUp() override {
        std::vector<int16_t> pcm;
        for (int i = 0; i < 4410; ++i) {
            pcm.push_back(int16_t(8000.0 * std::sin(i * 0.05)));
            pcm.push_back(int16_t(6000.0 * std::sin(i * 0.031)));
        }
        input_ = dir_.file("in.wav");
        test::write_file(input_, test::wave_file({}, test::pcm16(pcm)));
    }

    // The arguments are the binary, the options, the input, then an output file in the temporary
    // directory, which each run reuses.
    test::ProcessResult run_vorn(const std::vector<std::string>& options) {
        std::vector<std::string> args = {VORN_BINARY};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(input_);
        args.push_back(dir_.file("out.mp3"));
        return test::run_process(args);
    }

    test::TempDir dir_;
    std::string input_;
};

// With the default options, -S and --brief, only the summary is printed, and it comes before the
// "Encoding" banner. --verbose adds the details after the "Encoding as 44.1 kHz" line, while
// --silent and --quiet print neither.
TEST_F(ConfigReportCliTest, SummaryBeforeTheBannerAndDetailsOnlyWhenVerbose) {
    struct Case {
        std::vector<std::string> options;
        bool summary;
        bool details;
    };
    const Case cases[] = {
        {{}, true, false},
        {{"-S"}, true, false},
        {{"--brief"}, true, false},
        {{"--verbose"}, true, true},
        {{"--silent"}, false, false},
        {{"--quiet"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no options" : c.options.front());
        const test::ProcessResult r = run_vorn(c.options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const size_t version = r.err.find(version_line() + "\n");
        const size_t vectors = r.err.find("\nvector routines: ");
        const size_t banner = r.err.find("Encoding " + input_);
        const size_t encoding_as = r.err.find("Encoding as 44.1 kHz");
        const size_t details = r.err.find("\nmisc:\n");
        const size_t psy = r.err.find("\tinterchannel masking ratio: ");
        EXPECT_EQ(version != std::string::npos, c.summary) << r.err;
        if (c.summary) {
            EXPECT_LT(version, vectors) << r.err;
            EXPECT_LT(vectors, banner) << r.err;
        }
        EXPECT_EQ(details != std::string::npos, c.details) << r.err;
        EXPECT_EQ(psy != std::string::npos, c.details) << r.err;
        if (c.details) {
            EXPECT_LT(encoding_as, details) << "the internals follow the banner\n" << r.err;
        }
    }
}

TEST_F(ConfigReportCliTest, VerboseRunShowsTheConversionsItMakes) {
    const test::ProcessResult r = run_vorn({"--verbose", "-m", "m", "--resample", "22.05", "--lowpass", "5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "Autoconverting from stereo to mono. Setting encoding to mono mode.")) << r.err;
    EXPECT_TRUE(has_line(r.err, "Resampling:  input 44.1 kHz  output 22.05 kHz")) << r.err;
    EXPECT_NE(r.err.find("Using polyphase lowpass filter, transition band: "), std::string::npos) << r.err;
    EXPECT_TRUE(has_line(r.err, "\tMPEG-2 Layer 3")) << r.err;
    EXPECT_TRUE(has_line(r.err, "\t1 channel - mono")) << r.err;
}

}  // namespace
}  // namespace vorn
