// ReplayGain analysis: levels of steady sines against the filters' own
// frequency response, the percentile, the special results, slicing, channel
// handling and the reset between tracks.
#include "input/replaygain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "config/vector_routines.h"
#include "encoder/encoder.h"
#include "input/replaygain_filter_tables.h"
#include "support/measured_encode.h"
#include "support/signals.h"
#include "support/stream_encode.h"
#include "support/subprocess.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kReferenceLevelDb = 64.82f;

// amplitude * sin(2 pi f n / rate) in the 16-bit sample scale.
std::vector<float> sine16(int count, double frequency, int rate, double amplitude) {
    std::vector<float> s(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) s[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * n / rate));
    return s;
}

// |B(e^jw) / A(e^jw)| of one filter stage.
template <size_t nb>
double stage_magnitude(const double (&b)[nb], const double (&a)[nb], double w) {
    std::complex<double> num = 0.0;
    std::complex<double> den = 0.0;
    for (size_t i = 0; i < nb; ++i) {
        const std::complex<double> z = std::polar(1.0, -w * static_cast<double>(i));
        num += b[i] * z;
        den += a[i] * z;
    }
    return std::abs(num / den);
}

const ReplayGainFilter& filter_of(int rate) {
    for (const ReplayGainFilter& f : kReplayGainFilters) {
        if (f.rate == rate) return f;
    }
    throw std::invalid_argument("rate");
}

// The gain a steady sine must get: its mean square after the equal-loudness
// filter (taken from the filter's frequency response, not by running it),
// on the histogram's 0.01 dB grid, below the reference level.
double expected_sine_gain_db(int rate, double frequency, double amplitude) {
    const ReplayGainFilter& f = filter_of(rate);
    const double w = 2.0 * kPi * frequency / rate;
    const double h = stage_magnitude(f.yule_b, f.yule_a, w) * stage_magnitude(f.butter_b, f.butter_a, w);
    const double level_db = 10.0 * std::log10(amplitude * amplitude / 2.0 * h * h);
    return kReferenceLevelDb - std::floor(100.0 * level_db) / 100.0;
}

class Analyzer {
public:
    explicit Analyzer(int rate, int32_t vector_set_id = kVectorSetNone) : a_(std::make_unique<ReplayGainAnalyzer>()) {
        EXPECT_EQ(replaygain_init(*a_, rate, vector_set_id), 1);
    }
    int feed(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t count) {
        return replaygain_analyze(*a_, left.data() + from, right.data() + from, static_cast<int>(count), 2);
    }
    int feed(const std::vector<float>& both) { return feed(both, both, 0, both.size()); }
    float result() { return replaygain_result(*a_); }
    ReplayGainAnalyzer& get() { return *a_; }

private:
    std::unique_ptr<ReplayGainAnalyzer> a_;  // about 100 KB: not on the stack
};

struct SineCase {
    int rate;
    double frequency;
    double amplitude;  // 16-bit scale
};

void PrintTo(const SineCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.frequency << " Hz sine of amplitude " << c.amplitude;
}

class ReplayGainSineTest : public testing::TestWithParam<SineCase> {};

// Every rate's row, at frequencies where the equal-loudness curve differs a
// lot: a wrong row, a wrong block length or a broken stage moves the result
// by far more than the histogram step.
TEST_P(ReplayGainSineTest, SteadySineGetsTheGainOfItsFilteredLevel) {
    const SineCase c = GetParam();
    Analyzer analyzer(c.rate);
    ASSERT_EQ(analyzer.feed(sine16(2 * c.rate, c.frequency, c.rate, c.amplitude)), 1);
    EXPECT_NEAR(analyzer.result(), expected_sine_gain_db(c.rate, c.frequency, c.amplitude), 0.015);
}

INSTANTIATE_TEST_SUITE_P(AllRates, ReplayGainSineTest,
                         testing::Values(SineCase{48000, 1000.0, 16384.0}, SineCase{44100, 1000.0, 16384.0},
                                         SineCase{44100, 3000.0, 2000.0}, SineCase{32000, 3000.0, 8000.0},
                                         SineCase{24000, 200.0, 30000.0}, SineCase{22050, 1000.0, 16384.0},
                                         SineCase{16000, 100.0, 16384.0}, SineCase{12000, 4000.0, 100.0},
                                         SineCase{11025, 1000.0, 16384.0}, SineCase{8000, 1000.0, 29000.0}));

TEST(ReplayGainTest, SilenceLandsInTheLowestEntry) {
    Analyzer analyzer(44100);
    ASSERT_EQ(analyzer.feed(std::vector<float>(44100, 0.0f)), 1);
    EXPECT_EQ(analyzer.result(), kReferenceLevelDb);
}

TEST(ReplayGainTest, LessThanOneBlockGivesTheNoResultValue) {
    // 44100 Hz blocks hold 2205 samples.
    const std::vector<float> tone = sine16(2205, 1000.0, 44100, 10000.0);
    Analyzer short_of_a_block(44100);
    short_of_a_block.feed(tone, tone, 0, 2204);
    EXPECT_EQ(short_of_a_block.result(), -24601.0f);

    Analyzer one_block(44100);
    one_block.feed(tone, tone, 0, 2205);
    EXPECT_NE(one_block.result(), -24601.0f);
}

// 100 blocks of which the last k are 20 dB louder: the gain is read where the
// loudest 5 % of the blocks (here 5) are reached.
TEST(ReplayGainTest, GainIsReadAtTheNinetyFifthPercentile) {
    constexpr int kRate = 48000;
    constexpr int kWindow = 2400;
    constexpr double kQuiet = 1000.0;
    constexpr double kLoud = 10000.0;
    for (int loud_blocks : {4, 5}) {
        std::vector<float> signal = sine16(100 * kWindow, 1000.0, kRate, kQuiet);
        const std::vector<float> loud = sine16(100 * kWindow, 1000.0, kRate, kLoud);
        for (int i = (100 - loud_blocks) * kWindow; i < 100 * kWindow; ++i) signal[i] = loud[i];
        Analyzer analyzer(kRate);
        ASSERT_EQ(analyzer.feed(signal), 1);
        const double expected = expected_sine_gain_db(kRate, 1000.0, loud_blocks == 5 ? kLoud : kQuiet);
        EXPECT_NEAR(analyzer.result(), expected, 0.3) << loud_blocks << " loud blocks";
    }
}

// The filters run on across calls of any size: slices of 1 to 25 samples
// (the first ones shorter than the filter memory, many crossing a block end)
// give the result of one call. Only the single-precision partial sums differ.
TEST(ReplayGainTest, SlicedInputContinuesTheFiltersSeamlessly) {
    constexpr int kRate = 44100;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-8000.0f, 8000.0f);
    std::vector<float> left(kRate);
    std::vector<float> right(kRate);
    for (int i = 0; i < kRate; ++i) {
        const float envelope = 0.2f + 0.8f * static_cast<float>(i) / kRate;
        left[i] = envelope * noise(random);
        right[i] = 0.5f * left[i] + 0.3f * noise(random);
    }
    Analyzer whole(kRate);
    ASSERT_EQ(whole.feed(left, right, 0, left.size()), 1);

    Analyzer sliced(kRate);
    ASSERT_EQ(sliced.feed(left, right, 0, 1000), 1);
    ASSERT_EQ(sliced.feed(left, right, 1000, 3), 1);
    std::uniform_int_distribution<size_t> slice(1, 25);
    for (size_t pos = 1003; pos < left.size();) {
        const size_t n = std::min(slice(random), left.size() - pos);
        ASSERT_EQ(sliced.feed(left, right, pos, n), 1);
        pos += n;
    }
    EXPECT_NEAR(sliced.result(), whole.result(), 0.011);
}

// The two filter stages evaluated straight from their definition over one
// continuous signal, in single precision, each sum from i = 0 (forward) and
// i = 1 (feedback) upward: the order the analysis rounds in.
struct DirectFilterOutput {
    std::vector<float> yule, butter;
};

DirectFilterOutput direct_filter(const std::vector<float>& x, const ReplayGainFilter& f) {
    constexpr int kMemory = kReplayGainHistory;
    const size_t n = x.size();
    std::vector<float> in(kMemory, 0.0f), y(kMemory, 0.0f), z(kMemory, 0.0f);
    in.insert(in.end(), x.begin(), x.end());
    for (size_t k = kMemory; k < kMemory + n; ++k) {
        float forward = static_cast<float>(f.yule_b[0]) * in[k];
        for (int i = 1; i <= 10; ++i) forward += static_cast<float>(f.yule_b[i]) * in[k - i];
        float feedback = static_cast<float>(f.yule_a[1]) * y[k - 1];
        for (int i = 2; i <= 10; ++i) feedback += static_cast<float>(f.yule_a[i]) * y[k - i];
        y.push_back(forward - feedback);
        float forward2 = static_cast<float>(f.butter_b[0]) * y[k];
        for (int i = 1; i <= 2; ++i) forward2 += static_cast<float>(f.butter_b[i]) * y[k - i];
        const float feedback2 =
            static_cast<float>(f.butter_a[1]) * z[k - 1] + static_cast<float>(f.butter_a[2]) * z[k - 2];
        z.push_back(forward2 - feedback2);
    }
    return {std::vector<float>(y.begin() + kMemory, y.end()), std::vector<float>(z.begin() + kMemory, z.end())};
}

// The filter outputs the analyzer keeps in its block buffers are bit for bit
// those of the definition, across calls shorter than the filter memory and
// across a block end (where the last outputs become the next block's
// history), with the plain and the vector kernel.
class ReplayGainKernelTest : public testing::TestWithParam<int32_t> {};

TEST_P(ReplayGainKernelTest, FilterOutputIsExactlyTheDefinitionAcrossCallsAndBlocks) {
    constexpr int kRate = 44100;
    constexpr int kWindow = 2205;
    constexpr int kSecondBlock = 300;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-20000.0f, 20000.0f);
    std::vector<float> left(kWindow + kSecondBlock), right(kWindow + kSecondBlock);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = noise(random);
        right[i] = 0.25f * noise(random);
    }
    Analyzer analyzer(kRate, GetParam());
    size_t pos = 0;
    for (size_t n : {1000, 3, 7, 1195, 5, 295}) {
        ASSERT_EQ(analyzer.feed(left, right, pos, n), 1) << pos;
        pos += n;
    }
    ASSERT_EQ(pos, left.size());

    const ReplayGainAnalyzer& a = analyzer.get();
    ASSERT_EQ(a.filled, kSecondBlock);
    struct Channel {
        const char* name;
        const std::vector<float>& input;
        int lane;
        double sum;
    };
    const ReplayGainFilter& f = filter_of(kRate);
    for (const Channel& c : {Channel{"left", left, 0, a.sum_left}, Channel{"right", right, 1, a.sum_right}}) {
        const DirectFilterOutput expected = direct_filter(c.input, f);
        // History part: the last outputs of the first block; then the second block.
        const int first = kWindow - kReplayGainHistory;
        double second_block_energy = 0.0;
        for (int k = 0; k < kReplayGainHistory + kSecondBlock; ++k) {
            ASSERT_EQ(a.step_buf[k][c.lane], expected.yule[first + k]) << c.name << " Yule output " << first + k;
            ASSERT_EQ(a.out_buf[k][c.lane], expected.butter[first + k]) << c.name << " Butterworth output " << first + k;
            const double output = expected.butter[first + k];
            if (k >= kReplayGainHistory) second_block_energy += output * output;
        }
        EXPECT_NEAR(c.sum, second_block_energy, 1e-4 * second_block_energy) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReplayGainKernelTest, testing::Values(kVectorSetNone, kVectorSetSse2),
                         [](const testing::TestParamInfo<int32_t>& info) { return vector_set_name(info.param); });

// The vector kernel against the plain one on random, loud, tiny and silent
// pairs, for every length from 0 to 40 (both sample-pair paths and the odd
// tail), with guard pairs after the outputs.
TEST(ReplayGainTest, VectorFilterMatchesThePlainKernel) {
    constexpr int kMaxLength = 40;
    constexpr float kGuard = -12345.0f;
    const ReplayGainCoefficients c = {{0.05f, -0.03f, -0.02f, 0.01f, -0.06f, 0.04f, -0.01f, 0.02f, 0.005f, -0.004f, 0.003f},
                                      {1.0f, -3.47845948f, 6.36317777f, -8.54751527f, 9.47693607f, -8.81498681f,
                                       6.85401540f, -4.39470996f, 2.19611685f, -0.75104302f, 0.13149318f},
                                      {0.98621192f, -1.97242384f, 0.98621192f},
                                      {1.0f, -1.97223373f, 0.97261396f}};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> loud(-32768.0f, 32768.0f);
    for (int round = 0; round < 200; ++round) {
        const int n = round % (kMaxLength + 1);
        ReplayGainPair in[kReplayGainHistory + kMaxLength];
        for (auto& p : in) {
            for (float& v : p) {
                switch (random() % 4) {
                    case 0: v = loud(random); break;
                    case 1: v = loud(random) * 1e-43f; break;  // denormal
                    case 2: v = 0.0f; break;
                    default: v = loud(random) * 1e-3f; break;
                }
            }
        }
        ReplayGainPair step[2][kReplayGainHistory + kMaxLength + 1];
        ReplayGainPair out[2][kReplayGainHistory + kMaxLength + 1];
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < kReplayGainHistory + kMaxLength + 1; ++i) {
                for (int lane = 0; lane < 2; ++lane) {
                    const bool history = i < kReplayGainHistory;
                    step[k][i][lane] = history ? in[i][1 - lane] * 0.5f : kGuard;
                    out[k][i][lane] = history ? in[i][lane] * 0.25f : kGuard;
                }
            }
        }
        const ReplayGainPair* x = in + kReplayGainHistory;
        const ReplayGainEnergy plain =
            replaygain_filter_plain(x, step[0] + kReplayGainHistory, out[0] + kReplayGainHistory, n, c);
        const ReplayGainEnergy vector =
            replaygain_filter_sse2(x, step[1] + kReplayGainHistory, out[1] + kReplayGainHistory, n, c);
        ASSERT_EQ(std::memcmp(step[0], step[1], sizeof(step[0])), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(out[0], out[1], sizeof(out[0])), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(&plain, &vector, sizeof(plain)), 0) << "round " << round;
    }
}

TEST(ReplayGainTest, MonoEqualsIdenticalChannels) {
    const std::vector<float> tone = sine16(30000, 440.0, 32000, 12000.0);
    Analyzer stereo(32000);
    stereo.feed(tone);
    Analyzer mono(32000);
    ASSERT_EQ(replaygain_analyze(mono.get(), tone.data(), nullptr, static_cast<int>(tone.size()), 1), 1);
    EXPECT_EQ(mono.result(), stereo.result());
}

TEST(ReplayGainTest, BadChannelCountFailsAndChangesNothing) {
    const std::vector<float> tone = sine16(20000, 1000.0, 44100, 12000.0);
    const std::vector<float> loud = sine16(20000, 3000.0, 44100, 30000.0);
    Analyzer reference(44100);
    reference.feed(tone);

    Analyzer analyzer(44100);
    analyzer.feed(tone, tone, 0, 10000);
    for (int channels : {0, 3, -1}) {
        EXPECT_EQ(replaygain_analyze(analyzer.get(), loud.data(), loud.data(), 5000, channels), 0) << channels;
    }
    analyzer.feed(tone, tone, 10000, 10000);
    EXPECT_EQ(analyzer.result(), reference.result());
}

TEST(ReplayGainTest, EmptyCallSucceeds) {
    Analyzer analyzer(44100);
    EXPECT_EQ(replaygain_analyze(analyzer.get(), nullptr, nullptr, 0, 2), 1);
}

TEST(ReplayGainTest, OnlyTheNineStandardRatesAreAccepted) {
    auto analyzer = std::make_unique<ReplayGainAnalyzer>();
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        EXPECT_EQ(replaygain_init(*analyzer, rate, kVectorSetNone), 1) << rate;
    }
    for (int rate : {0, -44100, 44000, 64000, 88200, 96000}) {
        EXPECT_EQ(replaygain_init(*analyzer, rate, kVectorSetNone), 0) << rate;
        // An analyzer without a rate refuses to analyze instead of guessing one.
        const float one = 1.0f;
        EXPECT_EQ(replaygain_analyze(*analyzer, &one, &one, 1, 2), 0) << rate;
    }
}

// Each track of a gapless chain gets its own result: reading it forgets the
// blocks and the filter memory of the previous track.
TEST(ReplayGainTest, ResultStartsTheNextTrackFromNothing) {
    // 17 samples beyond 20 whole blocks leave a partly filled block behind.
    const std::vector<float> first = sine16(44100 + 17, 3000.0, 44100, 32000.0);
    const std::vector<float> second = sine16(44100, 300.0, 44100, 1000.0);
    Analyzer fresh(44100);
    fresh.feed(second);

    Analyzer chained(44100);
    chained.feed(first);
    chained.result();
    chained.feed(second);
    EXPECT_EQ(chained.result(), fresh.result());
}

// Through the encoder: the track gain getter and the tag's radio gain field.

struct TrackCase {
    const char* name;
    int rate;
    int output_rate;  // the analysis runs at this rate
    int channels;
    int kbps;
    bool measure_output;  // analyze the decoded output instead of the input
    double amplitude;     // of a 1 kHz sine, full scale 1.0
    int tolerance;        // 0.1 dB
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class TrackGainTest : public testing::TestWithParam<TrackCase> {};

uint32_t radio_gain_field(int gain) {
    const int g = std::clamp(gain, -510, 510);
    return g >= 0 ? 0x2C00u | static_cast<uint32_t>(g) : 0x2C00u | 0x200u | static_cast<uint32_t>(-g);
}

// Radio gain field of the encoder tag: 2 bytes at 135 past "Info"/"Xing".
uint32_t tag_radio_gain(const std::vector<unsigned char>& frame) {
    for (size_t i = 0; i + 137 <= frame.size(); ++i) {
        const std::string magic(frame.begin() + i, frame.begin() + i + 4);
        if (magic == "Info" || magic == "Xing") return (uint32_t{frame[i + 135]} << 8) | frame[i + 136];
    }
    return 0xFFFFFFFFu;
}

TEST_P(TrackGainTest, SineGetsTheGainOfItsLevelAfterTheEncoderGain) {
    const TrackCase c = GetParam();
    const std::vector<float> signal = test::sine(3 * static_cast<size_t>(c.rate), 1000.0, c.rate, c.amplitude);
    test::MeasuredEncodeSetup setup;
    setup.rate = c.rate;
    setup.output_rate = c.output_rate;
    setup.channels = c.channels;
    setup.cbr_kbps = c.kbps;
    setup.replaygain = true;
    setup.measure_output = c.measure_output;
    const test::MeasuredEncodeResult r = test::measured_encode(setup, signal, signal);
    ASSERT_TRUE(r.ok);

    // The samples reach the analysis in the 16-bit scale (float input times
    // 32767) after the gain the encoder applies.
    int expected = 648;  // silence: the reference level 64.82 dB
    if (c.amplitude > 0.0) {
        const double amplitude16 = c.amplitude * 32767.0 * r.applied_scale;
        expected = static_cast<int>(std::floor(10.0 * expected_sine_gain_db(c.output_rate, 1000.0, amplitude16) + 0.5));
    }
    EXPECT_NEAR(r.track_gain, expected, c.tolerance);
    EXPECT_EQ(tag_radio_gain(r.tag_frame), radio_gain_field(r.track_gain));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TrackGainTest,
    testing::Values(TrackCase{"input_44100_stereo", 44100, 44100, 2, 128, false, 0.5, 1},
                    TrackCase{"output_44100_stereo", 44100, 44100, 2, 128, true, 0.5, 2},
                    TrackCase{"output_48000_mono", 48000, 48000, 1, 64, true, 0.25, 2},
                    TrackCase{"input_16000_mono", 16000, 16000, 1, 48, false, 0.5, 1},
                    TrackCase{"output_22050_stereo", 22050, 22050, 2, 64, true, 0.7, 3},
                    TrackCase{"input_resampled_48000_to_32000", 48000, 32000, 2, 96, false, 0.5, 2},
                    TrackCase{"input_silence", 44100, 44100, 2, 128, false, 0.0, 0},
                    TrackCase{"output_silence", 44100, 44100, 2, 128, true, 0.0, 0}),
    [](const testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// In a gapless chain every file gets the gain of its own samples.
TEST(TrackGainChainTest, EachFileOfAGaplessChainGetsItsOwnGain) {
    constexpr int kRate = 44100;
    EncoderParams* h = encoder_create();
    encoder_set_replaygain_analysis(h, 1);
    encoder_set_write_vbr_tag(h, 0);
    ASSERT_EQ(encoder_init_params(h), 0);
    const double scale = encoder_get_scale(h);
    for (double amplitude : {0.8, 0.05}) {
        const std::vector<float> file = test::sine(3 * kRate, 1000.0, kRate, amplitude);
        const test::StreamEncodeResult encoded = test::encode_float_stream(
            h, {file, file}, {.initialise = false, .flush = test::StreamFlush::kGapless, .write_tag_frame = false});
        ASSERT_EQ(encoded.status, 0) << amplitude;
        const double expected = expected_sine_gain_db(kRate, 1000.0, amplitude * 32767.0 * scale);
        EXPECT_NEAR(encoder_get_track_gain(h), std::floor(10.0 * expected + 0.5), 1) << amplitude;
        ASSERT_EQ(encoder_restart_stream(h), 0);
    }
    encoder_close(h);
}

// The program's end-of-run report.

struct ReportCase {
    const char* name;
    std::vector<std::string> options;
    double amplitude;
    const char* must_contain;      // besides the ReplayGain line
    const char* must_not_contain;  // "" for nothing
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReplayGainReportTest : public testing::TestWithParam<ReportCase> {};

// The gain the program applies with its defaults (44100 Hz stereo, 128 kbps).
float default_encoder_gain() {
    EncoderParams* h = encoder_create();
    encoder_init_params(h);
    const float scale = encoder_get_scale(h);
    encoder_close(h);
    return scale;
}

TEST_P(ReplayGainReportTest, ProgramPrintsTheGainAndTheHeadroom) {
    const ReportCase c = GetParam();
    constexpr int kRate = 44100;
    const std::vector<float> tone = test::sine(2 * kRate, 1000.0, kRate, c.amplitude);
    std::vector<int16_t> interleaved;
    for (float s : tone) {
        const auto v = static_cast<int16_t>(std::lround(s * 32767.0f));
        interleaved.insert(interleaved.end(), {v, v});
    }
    test::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    test::write_file(wav, test::wave_file({}, test::pcm16(interleaved)));

    std::vector<std::string> args = {VORN_BINARY};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {wav, dir.file("tone.mp3")});
    const test::ProcessResult run = test::run_process(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const size_t at = run.err.find("ReplayGain: ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const double printed = std::stod(run.err.substr(at + 12));
    const double expected =
        c.amplitude > 0.0 ? expected_sine_gain_db(kRate, 1000.0, c.amplitude * 32767.0 * default_encoder_gain()) : 64.8;
    EXPECT_NEAR(printed, expected, 0.25) << run.err;
    EXPECT_NE(run.err.find(c.must_contain), std::string::npos) << run.err;
    if (*c.must_not_contain != '\0') {
        EXPECT_EQ(run.err.find(c.must_not_contain), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ReplayGainReportTest,
    testing::Values(ReportCase{"accurate_sine", {"--replaygain-accurate", "--clipdetect"}, 0.5,
                               "The waveform does not clip and is at least", "WARNING"},
                    ReportCase{"fast_sine_without_clip_report", {"--replaygain-fast"}, 0.5, "ReplayGain: -",
                               "The waveform"},
                    ReportCase{"accurate_silence", {"--replaygain-accurate", "--clipdetect"}, 0.0,
                               "The waveform contains no signal, so it has no headroom to report.",
                               "does not clip"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorn
