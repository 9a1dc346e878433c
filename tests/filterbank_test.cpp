// The analysis filterbank and MDCT against a plain double-precision evaluation
// of their definitions, and against a standard decoder's synthesis path.
#include "analysis/filterbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

#include "analysis/analysis_window_table.h"
#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "support/mp3_decode.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kLines = 576;
constexpr int kSb = 32;
constexpr int kSlots = 18;
// Input is in 16-bit units, lines in the decoder's units (full scale 1.0).
constexpr double kFullScale = 32768.0;
constexpr double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

double window_c(int i) {
    return static_cast<double>(vorn::kAnalysisWindowNumerator[i]) / vorn::kAnalysisWindowDenominator;
}

double block_window(int type, int n) {
    const double normal = std::sin(kPi / 36 * (n + 0.5));
    if (type == 1) return n < 18 ? normal : n < 24 ? 1.0 : n < 30 ? std::sin(kPi / 12 * (n - 18 + 0.5)) : 0.0;
    if (type == 3) return n < 6 ? 0.0 : n < 12 ? std::sin(kPi / 12 * (n - 6 + 0.5)) : n < 18 ? 1.0 : normal;
    return normal;
}
double short_window(int n) { return std::sin(kPi / 12 * (n + 0.5)); }

// S_t[k] of the standard for the 512 samples starting at x (the last newest),
// with the odd subbands' odd slots negated (slot parity given by `odd_slot`).
void reference_subbands(const float* x, bool odd_slot, double s[kSb]) {
    double y[64];
    for (int i = 0; i < 64; ++i) {
        y[i] = 0;
        for (int j = 0; j < 8; ++j) y[i] += window_c(i + 64 * j) * x[511 - (i + 64 * j)];
    }
    for (int k = 0; k < kSb; ++k) {
        s[k] = 0;
        for (int i = 0; i < 64; ++i) s[k] += std::cos((2 * k + 1) * (i - 16) * kPi / 64) * y[i];
        if (odd_slot && k % 2 == 1) s[k] = -s[k];
    }
}

// Spectral lines of one granule from the 36 subband samples z[sb][0..35].
void reference_lines(const double z[kSb][36], int type, const float* gain, double xr[kLines]) {
    for (int sb = 0; sb < kSb; ++sb) {
        double* lines = xr + 18 * sb;
        if (static_cast<double>(gain[sb]) < 1e-12) {
            std::fill(lines, lines + 18, 0.0);
        } else if (type == 2) {
            for (int w = 0; w < 3; ++w) {
                for (int k = 0; k < 6; ++k) {
                    double sum = 0;
                    for (int n = 0; n < 12; ++n) {
                        sum += short_window(n) * z[sb][6 + 6 * w + n] * std::cos(kPi / 24 * (2 * n + 7) * (2 * k + 1));
                    }
                    lines[3 * k + w] = sum / (3 * kFullScale);
                }
            }
        } else {
            for (int k = 0; k < 18; ++k) {
                double sum = 0;
                for (int n = 0; n < 36; ++n)
                    sum += block_window(type, n) * z[sb][n] * std::cos(kPi / 72 * (2 * n + 19) * (2 * k + 1));
                lines[k] = sum / (9 * kFullScale);
            }
        }
    }
    if (type == 2) return;
    for (int sb = 1; sb < kSb; ++sb) {
        for (int i = 0; i < 8; ++i) {
            const double cs = 1 / std::sqrt(1 + kAliasC[i] * kAliasC[i]);
            const double ca = kAliasC[i] * cs;
            const double lo = xr[18 * sb - 1 - i];
            const double hi = xr[18 * sb + i];
            xr[18 * sb - 1 - i] = hi * ca + lo * cs;
            xr[18 * sb + i] = hi * cs - lo * ca;
        }
    }
}

// The filterbank of one channel evaluated from its definitions, granule after
// granule, with the subband gains applied to the stored samples.
class ReferenceFilterbank {
public:
    explicit ReferenceFilterbank(const float* gain) : gain_(gain) {}
    // Lines of the granule whose analysis starts at x (576 + 480 samples).
    void granule(const float* x, int type, double xr[kLines]) {
        double current[kSlots][kSb];
        for (int t = 0; t < kSlots; ++t) reference_subbands(x + 32 * t, t % 2 == 1, current[t]);
        double z[kSb][36];
        for (int sb = 0; sb < kSb; ++sb) {
            const double g = gain_[sb];
            const bool scaled = g >= 1e-12 && g < 1.0;
            for (int t = 0; t < kSlots; ++t) {
                if (scaled) current[t][sb] *= g;
                z[sb][t] = previous_[t][sb];
                z[sb][18 + t] = current[t][sb];
            }
        }
        reference_lines(z, type, gain_, xr);
        std::copy(&current[0][0], &current[0][0] + kSlots * kSb, &previous_[0][0]);
    }

private:
    const float* gain_;
    double previous_[kSlots][kSb] = {};
};

std::vector<float> noise(int n, unsigned seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& s : v) s = dist(rng);
    return v;
}

std::unique_ptr<vorn::EncoderState> make_state(int granules, int channels) {
    auto state = std::make_unique<vorn::EncoderState>();
    state->config.granules_per_frame = granules;
    state->config.coded_channels = channels;
    std::fill(std::begin(state->subband_gain), std::end(state->subband_gain), 1.0f);
    return state;
}

enum class Gains { Unity, Mixed };

void set_gains(vorn::EncoderState& state, Gains gains) {
    if (gains == Gains::Unity) return;
    // A highpass/lowpass shape with exact 1.0, values just below 1.0, gains
    // below the 1e-12 cut-off next to live subbands, and zeros at the top.
    // 1e-12f lies just below 1e-12 in double, so subband 25 is dropped too: a
    // comparison in single precision would keep it (and fail the zero check).
    const float table[kSb] = {0.0f,  1e-13f, 0.3f, 0.999f, 1.0f, 1.0f, 1e-13f, 1.0f, 0.9999999f, 1.0f, 1.0f,
                              1.0f,  1.0f,   1.0f, 1.0f,   1.0f, 1.0f, 1.0f,   1.0f, 1.0f,       1.0f, 1.0f,
                              0.75f, 0.5f,   0.2f, 1e-12f, 0.0f, 0.0f, 0.0f,   0.0f, 0.0f,       0.0f};
    std::copy(std::begin(table), std::end(table), state.subband_gain);
}

struct FilterbankCase {
    const char* name;
    int granules;
    int channels;
    int block_type;
    Gains gains;
};

void PrintTo(const FilterbankCase& c, std::ostream* os) { *os << c.name; }

class FilterbankDefinition : public ::testing::TestWithParam<FilterbankCase> {};

// Three frames, so the subband history of the previous frame and the scaled
// samples it keeps both enter the comparison.
TEST_P(FilterbankDefinition, MatchesDirectEvaluation) {
    const FilterbankCase& c = GetParam();
    auto state = make_state(c.granules, c.channels);
    set_gains(*state, c.gains);
    constexpr int kFrames = 3;
    const int frame = kLines * c.granules;
    const int length = kFrames * frame + 480;
    std::vector<float> signal[2] = {noise(length, 11, 30000.0f), noise(length, 12, 8000.0f)};

    std::vector<ReferenceFilterbank> reference(c.channels, ReferenceFilterbank(state->subband_gain));
    double worst = 0;
    vorn::FrameSpectrum spectrum;
    for (int f = 0; f < kFrames; ++f) {
        for (int gr = 0; gr < c.granules; ++gr) {
            for (int ch = 0; ch < 2; ++ch) spectrum.block_type[gr][ch] = c.block_type;
        }
        const int p = f * frame;
        // Mono passes no right channel: it must not be read.
        filterbank_mdct(*state, signal[0].data() + p, c.channels == 2 ? signal[1].data() + p : nullptr, spectrum);
        for (int ch = 0; ch < c.channels; ++ch) {
            for (int gr = 0; gr < c.granules; ++gr) {
                double expect[kLines];
                reference[ch].granule(signal[ch].data() + p + kLines * gr, c.block_type, expect);
                const float* got = spectrum.xr[gr][ch];
                double peak = 0;
                for (double v : expect) peak = std::max(peak, std::fabs(v));
                ASSERT_GT(peak, 0.01);
                for (int i = 0; i < kLines; ++i) {
                    const double err = std::fabs(got[i] - expect[i]) / peak;
                    worst = std::max(worst, err);
                    ASSERT_LT(err, 2e-6) << "frame " << f << " granule " << gr << " channel " << ch << " line " << i
                                         << " got " << got[i] << " expected " << expect[i];
                    if (expect[i] == 0.0) {
                        ASSERT_EQ(got[i], 0.0f) << "line " << i;
                    }
                }
            }
        }
    }
    std::printf("[ %s ] largest error relative to the granule's peak line: %.3g\n", c.name, worst);
}

INSTANTIATE_TEST_SUITE_P(BlockTypes, FilterbankDefinition,
                         ::testing::Values(FilterbankCase{"normal_stereo_2gr", 2, 2, 0, Gains::Unity},
                                           FilterbankCase{"start_stereo_2gr", 2, 2, 1, Gains::Unity},
                                           FilterbankCase{"short_stereo_2gr", 2, 2, 2, Gains::Unity},
                                           FilterbankCase{"stop_stereo_2gr", 2, 2, 3, Gains::Unity},
                                           FilterbankCase{"normal_gains_2gr", 2, 2, 0, Gains::Mixed},
                                           FilterbankCase{"short_gains_2gr", 2, 2, 2, Gains::Mixed},
                                           FilterbankCase{"normal_mono_1gr", 1, 1, 0, Gains::Unity},
                                           FilterbankCase{"short_mono_1gr_gains", 1, 1, 2, Gains::Mixed},
                                           FilterbankCase{"start_stereo_1gr_gains", 1, 2, 1, Gains::Mixed}),
                         [](const ::testing::TestParamInfo<FilterbankCase>& info) {
                             return std::string(info.param.name);
                         });

// A subband below the 1e-12 gain cut-off has no transform, yet in long
// blocks its lowest eight lines refill from the subband below through the
// alias butterflies, and its top eight from the subband above; lines 8 and 9
// stay zero. Short blocks have no butterflies, so all 18 stay zero.
TEST(FilterbankGain, SilentSubbandRefillsOnlyThroughLongBlockButterflies) {
    constexpr int kSilent = 9;
    for (int type : {0, 2}) {
        auto state = make_state(2, 1);
        state->subband_gain[kSilent] = 1e-13f;
        const std::vector<float> x = noise(2 * kLines + 480, 5, 20000.0f);
        vorn::FrameSpectrum spectrum;
        spectrum.block_type[0][0] = type;
        spectrum.block_type[1][0] = type;
        filterbank_mdct(*state, x.data(), nullptr, spectrum);
        const float* xr = spectrum.xr[1][0];
        for (int k = 0; k < 18; ++k) {
            const float line = xr[18 * kSilent + k];
            if (type == 0 && (k < 8 || k >= 10)) {
                EXPECT_NE(line, 0.0f) << "long block, line " << k;
            } else {
                EXPECT_EQ(line, 0.0f) << "block type " << type << ", line " << k;
            }
        }
    }
}

// A standard decoder's path in double precision: inverse alias reduction,
// IMDCT with the block windows, overlap-add, the frequency inversion of the
// odd subbands and the synthesis filterbank (window D_i = 32 C_i), writing
// 16-bit PCM (full scale 32768).
class ReferenceDecoder {
public:
    void granule(const float* lines, int type, float* out) {
        double xr[kLines];
        std::copy(lines, lines + kLines, xr);
        if (type != 2) {
            for (int sb = 1; sb < kSb; ++sb) {
                for (int i = 0; i < 8; ++i) {
                    const double cs = 1 / std::sqrt(1 + kAliasC[i] * kAliasC[i]);
                    const double ca = kAliasC[i] * cs;
                    const double lo = xr[18 * sb - 1 - i];
                    const double hi = xr[18 * sb + i];
                    xr[18 * sb - 1 - i] = lo * cs - hi * ca;
                    xr[18 * sb + i] = hi * cs + lo * ca;
                }
            }
        }
        double subband[kSlots][kSb];
        for (int sb = 0; sb < kSb; ++sb) {
            const double* x = xr + 18 * sb;
            double raw[36] = {};
            if (type == 2) {
                for (int w = 0; w < 3; ++w) {
                    for (int n = 0; n < 12; ++n) {
                        double sum = 0;
                        for (int k = 0; k < 6; ++k)
                            sum += x[3 * k + w] * std::cos(kPi / 24 * (2 * n + 7) * (2 * k + 1));
                        raw[6 + 6 * w + n] += short_window(n) * sum;
                    }
                }
            } else {
                for (int n = 0; n < 36; ++n) {
                    double sum = 0;
                    for (int k = 0; k < 18; ++k) sum += x[k] * std::cos(kPi / 72 * (2 * n + 19) * (2 * k + 1));
                    raw[n] = block_window(type, n) * sum;
                }
            }
            for (int t = 0; t < kSlots; ++t) {
                subband[t][sb] = raw[t] + overlap_[sb][t];
                overlap_[sb][t] = raw[18 + t];
                if (sb % 2 == 1 && t % 2 == 1) subband[t][sb] = -subband[t][sb];
            }
        }
        for (int t = 0; t < kSlots; ++t) synthesise(subband[t], out + 32 * t);
    }

private:
    void synthesise(const double s[kSb], float* out) {
        std::copy_backward(v_, v_ + 1024 - 64, v_ + 1024);
        for (int i = 0; i < 64; ++i) {
            v_[i] = 0;
            for (int k = 0; k < kSb; ++k) v_[i] += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
        }
        double u[512];
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = v_[128 * i + j];
                u[64 * i + 32 + j] = v_[128 * i + 96 + j];
            }
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 16; ++i) sum += u[j + 32 * i] * 32 * window_c(j + 32 * i);
            out[j] = static_cast<float>(sum * kFullScale);
        }
    }

    double overlap_[kSb][kSlots] = {};
    double v_[1024] = {};
};

struct RoundTripCase {
    const char* name;
    std::vector<int> block_types;  // per granule, repeated; both channels alike
    double sine_cycles;            // 0 for noise, else cycles per sample of a sine
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class FilterbankRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The lines are at the decoder's scale: a standard decoder fed the
// unquantized lines writes the input samples back, delayed, whatever the
// block types. A level 32768 times off (lines in 16-bit units) fails too.
TEST_P(FilterbankRoundTrip, StandardDecoderReproducesInput) {
    const RoundTripCase& c = GetParam();
    constexpr int kFrames = 6;
    constexpr int kFrame = 2 * kLines;
    const int length = kFrames * kFrame + 480;
    std::vector<float> x;
    if (c.sine_cycles > 0) {
        constexpr double kAmplitude = 12000.0;
        for (int i = 0; i < length; ++i)
            x.push_back(static_cast<float>(kAmplitude * std::sin(2 * kPi * c.sine_cycles * i)));
    } else {
        x = noise(length, 21, 16000.0f);
    }

    auto state = make_state(2, 1);
    ReferenceDecoder decoder;
    std::vector<float> decoded(kFrames * kFrame);
    vorn::FrameSpectrum spectrum;
    for (int f = 0; f < kFrames; ++f) {
        int types[2];
        for (int gr = 0; gr < 2; ++gr) {
            types[gr] = c.block_types[(2 * f + gr) % c.block_types.size()];
            spectrum.block_type[gr][0] = types[gr];
        }
        filterbank_mdct(*state, x.data() + f * kFrame, nullptr, spectrum);
        for (int gr = 0; gr < 2; ++gr)
            decoder.granule(spectrum.xr[gr][0], types[gr], decoded.data() + f * kFrame + kLines * gr);
    }

    // Relative to the frame reference, the hybrid filterbank with a standard
    // decoder delays the signal by 577 samples; with the wrong sign fix-up or
    // scale nothing lines up and the ratio collapses.
    constexpr int kDelay = 577;
    const int first = 2 * kFrame;  // past the start-up
    const int last = kFrames * kFrame - 1;
    double signal = 0;
    double error = 0;
    for (int i = first; i <= last; ++i) {
        const double ref = x[i - kDelay];
        signal += ref * ref;
        error += (decoded[i] - ref) * (decoded[i] - ref);
    }
    const double snr_db = 10 * std::log10(signal / error);
    std::printf("[ %s ] SNR after the round trip: %.1f dB\n", c.name, snr_db);
    EXPECT_GT(snr_db, 80.0);
}

INSTANTIATE_TEST_SUITE_P(BlockSequences, FilterbankRoundTrip,
                         ::testing::Values(RoundTripCase{"normal_noise", {0}, 0},
                                           RoundTripCase{"switching_noise", {0, 1, 2, 2, 3, 0}, 0},
                                           RoundTripCase{"short_noise", {2}, 0},
                                           // centres of an even and an odd subband (k + 0.5) / 64
                                           RoundTripCase{"sine_subband_4", {0}, 4.5 / 64},
                                           RoundTripCase{"sine_subband_7", {0, 1, 2, 3}, 7.5 / 64}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

struct LevelCase {
    const char* name;
    int kbps;
    int channels;
    double hz;
    float expected_scale;  // the input gain the bitrate's preset row applies
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class DecodedLevel : public ::testing::TestWithParam<LevelCase> {};

// Through the whole encoder and libmpg123 a sine comes back at its input level
// times the input scale in use, and nothing else: the lines are at the scale
// the quantizer's global gain and a real decoder assume. Lines in 16-bit
// units would come back 32768 times too loud (clipped), a wrong MDCT gain as
// a constant factor. The presets of the lower bitrates scale the input on
// purpose (0.95 at 128 kbit/s, 0.97 at 192), which is the whole of the level
// a decoded 128 kbit/s stream lacks.
TEST_P(DecodedLevel, IsInputLevelTimesConfiguredScale) {
    const LevelCase& c = GetParam();
    constexpr int kRate = 44100;
    constexpr int kSamples = kRate / 2;
    constexpr double kAmplitude = 8000.0 / kFullScale;
    EncoderParams* h = encoder_create();
    ASSERT_NE(h, nullptr);
    encoder_set_input_rate(h, kRate);
    encoder_set_input_channels(h, c.channels);
    encoder_set_mode(h, c.channels == 1 ? 3 : 1);
    encoder_set_cbr_bitrate(h, c.kbps);
    encoder_set_expected_samples(h, kSamples);
    ASSERT_EQ(encoder_init_params(h), 0);
    EXPECT_FLOAT_EQ(encoder_get_scale(h), c.expected_scale);

    std::vector<float> x(kSamples);
    for (int i = 0; i < kSamples; ++i) x[i] = static_cast<float>(kAmplitude * std::sin(2 * kPi * c.hz * i / kRate));
    std::vector<unsigned char> out(147456);
    std::vector<unsigned char> stream;
    for (int pos = 0; pos < kSamples; pos += 1152) {
        const int n = std::min(1152, kSamples - pos);
        const int r = encoder_encode_buffer_float(h, x.data() + pos, x.data() + pos, n, out.data(), 0);
        ASSERT_GE(r, 0);
        stream.insert(stream.end(), out.begin(), out.begin() + r);
    }
    const int r = encoder_flush(h, out.data(), 0);
    ASSERT_GE(r, 0);
    stream.insert(stream.end(), out.begin(), out.begin() + r);
    // The encoder tag tells the decoder the delay and padding to trim.
    const size_t tag_size = encoder_get_vbr_tag_frame(h, nullptr, 0);
    ASSERT_GT(tag_size, 0u);
    ASSERT_EQ(encoder_get_vbr_tag_frame(h, stream.data(), tag_size), tag_size);
    encoder_close(h);

    const vorn::test::DecodedStream d = vorn::test::decode_mp3(stream);
    ASSERT_TRUE(d.clean());
    ASSERT_EQ(d.samples_per_channel(), static_cast<size_t>(kSamples));
    for (int ch = 0; ch < c.channels; ++ch) {
        // Least-squares gain of the decoded sine against the input, past the
        // first and last frames.
        double cross = 0;
        double energy = 0;
        for (int i = 2 * 1152; i < kSamples - 2 * 1152; ++i) {
            cross += static_cast<double>(d.pcm[ch][i]) * x[i];
            energy += static_cast<double>(x[i]) * x[i];
        }
        const double gain = cross / energy;
        std::printf("[ %s ] decoded gain of channel %d: %.5f\n", c.name, ch, gain);
        EXPECT_NEAR(gain, c.expected_scale, 2e-3) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Bitrates, DecodedLevel,
                         ::testing::Values(LevelCase{"mono_320_1kHz", 320, 1, 1000.0, 1.0f},
                                           // an odd subband high up (12 kHz is in subband 17)
                                           LevelCase{"mono_320_12kHz", 320, 1, 12000.0, 1.0f},
                                           LevelCase{"mono_128_1kHz", 128, 1, 1000.0, 0.95f},
                                           LevelCase{"joint_stereo_192_3kHz", 192, 2, 3000.0, 0.97f}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
