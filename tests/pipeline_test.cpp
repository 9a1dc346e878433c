// End-to-end tests of sample intake and the frame pipeline through the public
// interface: encode, decode with libmpg123, and judge what a player gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/mp3_decode.h"
#include "support/signals.h"
#include "support/encoder_handle.h"
#include "support/stream_encode.h"

namespace vorn::test {
namespace {

constexpr int kOutBufferBytes = 147456;
constexpr int kEncoderDelay = 576;
// The Xing/Info magic follows the header and side information of its frame.
constexpr size_t kMpeg1StereoSideInfoBytes = 36;

using vorn::test::Handle;

struct EncodeSetup {
    int input_rate = 44100;
    int channels = 2;
    int output_rate = 0;  // 0: chosen by the encoder
    int cbr_kbps = 128;
    int mode = 4;  // not set
    bool force_mid_side = false;
};

Handle make_encoder(const EncodeSetup& s) {
    Handle h(encoder_create());
    if (!h) return h;
    encoder_set_input_rate(h.get(), s.input_rate);
    encoder_set_input_channels(h.get(), s.channels);
    if (s.output_rate != 0) encoder_set_output_rate(h.get(), s.output_rate);
    encoder_set_cbr_bitrate(h.get(), s.cbr_kbps);
    encoder_set_mode(h.get(), s.mode);
    if (s.force_mid_side) encoder_set_force_mid_side(h.get(), 1);
    return h;
}

using Encoded = StreamEncodeResult;

Encoded encode_float(EncoderParams* h, const std::vector<std::vector<float>>& pcm, size_t block_size = 1152) {
    return encode_float_stream(h, pcm, {.block_samples = block_size});
}

// Delay and padding of the encoder tag, found behind the "Xing"/"Info" magic.
struct TagTiming {
    bool found = false;
    int delay = -1;
    int padding = -1;
};

TagTiming read_tag_timing(const std::vector<unsigned char>& bytes) {
    TagTiming t;
    const size_t start = tag_frame_offset(bytes);
    for (size_t i = start; i + 144 < bytes.size() && i < start + 64; ++i) {
        if (std::memcmp(&bytes[i], "Info", 4) == 0 || std::memcmp(&bytes[i], "Xing", 4) == 0) {
            const unsigned char* p = &bytes[i + 141];
            t.found = true;
            t.delay = (p[0] << 4) | (p[1] >> 4);
            t.padding = ((p[1] & 0x0F) << 8) | p[2];
            return t;
        }
    }
    return t;
}

std::vector<std::vector<float>> stereo_music(size_t n, int rate) {
    return {music_like(n, rate, 0), music_like(n, rate, 1)};
}

// ---- stream structure ------------------------------------------------------

struct StreamCase {
    const char* name;
    EncodeSetup setup;
    size_t samples;
    int expected_frames;  // -1: trust encoder_get_frame_estimate alone
    int expected_version;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamStructure : public ::testing::TestWithParam<StreamCase> {};

// Every stream decodes without a single complaint, holds exactly the frames
// the estimate promised, all at the configured bitrate, and a gapless player
// gets back exactly as many samples as went in.
TEST_P(StreamStructure, DecodesCleanlyWithExactLengths) {
    const StreamCase& c = GetParam();
    Handle h = make_encoder(c.setup);
    ASSERT_TRUE(h);
    std::vector<std::vector<float>> pcm;
    for (int ch = 0; ch < c.setup.channels; ++ch) pcm.push_back(music_like(c.samples, c.setup.input_rate, ch));
    const Encoded e = encode_float(h.get(), pcm);
    ASSERT_EQ(e.status, 0);
    if (c.expected_frames >= 0) {
        EXPECT_EQ(e.frame_estimate, c.expected_frames);
    }
    EXPECT_EQ(e.frames_encoded, e.frame_estimate);

    const DecodedStream gapless = decode_mp3(e.bytes);
    EXPECT_TRUE(gapless.clean()) << (gapless.messages.empty() ? "" : gapless.messages.front());
    EXPECT_EQ(gapless.samples_per_channel(), c.samples);
    EXPECT_EQ(gapless.sample_rate, e.output_rate);

    // Untrimmed, the decoder returns every frame (a gapless decoder skips a
    // last frame that is padding only) and every sample of each.
    DecodeOptions raw;
    raw.gapless = false;
    const DecodedStream untrimmed = decode_mp3(e.bytes, raw);
    EXPECT_TRUE(untrimmed.clean());
    ASSERT_EQ(untrimmed.frame_count(), static_cast<size_t>(e.frame_estimate));
    EXPECT_EQ(untrimmed.samples_per_channel(), static_cast<size_t>(e.frame_estimate * e.frame_samples));
    for (const FrameFacts& f : untrimmed.frames) {
        ASSERT_EQ(f.bitrate_kbps, c.setup.cbr_kbps);
        ASSERT_EQ(f.version, c.expected_version);
        ASSERT_EQ(f.layer, 3);
    }

    // The tag accounts for every extra sample: delay in front, padding behind.
    const TagTiming t = read_tag_timing(e.bytes);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.delay, kEncoderDelay);
    EXPECT_EQ(t.padding, e.frame_estimate * e.frame_samples - kEncoderDelay - static_cast<int>(c.samples));
    EXPECT_GE(t.padding, kEncoderDelay);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamStructure,
    ::testing::Values(
        // 99 frames while feeding, 2 from the flush: 576 + 115200 + 576 samples.
        StreamCase{"Mpeg1Stereo", {44100, 2, 0, 128, 4}, 115200, 101, 1},
        // 38 whole frames of input and 324 samples over: 252 samples of
        // padding would be below 576, so a whole frame more is added (1404).
        StreamCase{"Mpeg1Mono", {44100, 1, 44100, 64, 3}, 44100, 40, 1},
        StreamCase{"Mpeg1At48kHz320", {48000, 2, 48000, 320, 1}, 20000, -1, 1},
        StreamCase{"Mpeg2Stereo", {24000, 2, 24000, 64, 1}, 30000, -1, 2},
        // 32 kbit/s: the smallest MPEG-2.5 frame that can hold the encoder tag.
        StreamCase{"Mpeg25Mono", {8000, 1, 8000, 32, 3}, 10000, -1, 25},
        // An input that ends exactly on a frame boundary still gets the full
        // 576 samples of trailing padding.
        StreamCase{"ExactFrameMultiple", {44100, 2, 0, 128, 4}, 1152 * 20 - 576, -1, 1},
        StreamCase{"SingleSample", {44100, 2, 0, 128, 4}, 1, 2, 1}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Silence is the easiest input and still has to produce a full, valid stream.
TEST(Pipeline, SilenceDecodesToSilenceOfTheSameLength) {
    Handle h = make_encoder({});
    ASSERT_TRUE(h);
    const size_t n = 30000;
    const Encoded e = encode_float(h.get(), {std::vector<float>(n), std::vector<float>(n)});
    ASSERT_EQ(e.status, 0);
    const DecodedStream d = decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean());
    EXPECT_EQ(d.frame_count(), static_cast<size_t>(e.frame_estimate));
    ASSERT_EQ(d.samples_per_channel(), n);
    for (const auto& channel : d.pcm) EXPECT_EQ(rms(channel), 0.0);
}

// The "clean" verdict above means something only if damage is noticed:
// a stream with bytes cut out of its middle must not decode cleanly.
TEST(Pipeline, DecoderCheckNoticesDamagedStream) {
    Handle h = make_encoder({});
    ASSERT_TRUE(h);
    const Encoded e = encode_float(h.get(), {std::vector<float>(20000), std::vector<float>(20000)});
    ASSERT_EQ(e.status, 0);
    ASSERT_TRUE(decode_mp3(e.bytes).clean());
    const size_t cut = e.bytes.size() / 2;
    std::vector<unsigned char> damaged(e.bytes.begin(), e.bytes.begin() + static_cast<long>(cut));
    damaged.insert(damaged.end(), e.bytes.begin() + static_cast<long>(cut + 100), e.bytes.end());
    const DecodedStream d = decode_mp3(damaged);
    EXPECT_FALSE(d.clean() && d.frame_count() == static_cast<size_t>(e.frame_estimate));
}

// ---- what a listener hears ---------------------------------------------------

struct QualityCase {
    const char* name;
    EncodeSetup setup;
    int signal;  // 0 sine, 1 chord, 2 music-like
    double min_snr_db;
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class SignalQuality : public ::testing::TestWithParam<QualityCase> {};

// Blocks of this many samples are judged one by one for clicks.
constexpr size_t kClickBlock = 64;
// The onset and the end of a tone are transients; they are left out.
constexpr size_t kEdgeSamples = 2304;
// Measured when written: at most 0.0004 (tones at 0.5); a click from a
// misplaced or repeated stretch of samples is far above.
constexpr double kMaxToneBlockError = 0.002;

// The largest root-mean-square error of decoded against gain x reference
// over blocks of kClickBlock samples, leaving out `edge` samples at each end.
double worst_block_error(const std::vector<float>& reference, const std::vector<float>& decoded, double gain,
                         size_t edge) {
    double worst = 0.0;
    const size_t n = std::min(reference.size(), decoded.size());
    for (size_t start = edge; start + kClickBlock + edge <= n; start += kClickBlock) {
        double sum = 0.0;
        for (size_t i = start; i < start + kClickBlock; ++i) {
            const double e = gain * reference[i] - decoded[i];
            sum += e * e;
        }
        worst = std::max(worst, std::sqrt(sum / kClickBlock));
    }
    return worst;
}

// Gapless decoding gives back the input in place (no lag) with a
// signal-to-noise ratio no silent, shifted or garbled stream reaches. The
// ratio is taken after matching the level, since the bitrate presets scale
// the input by up to 0.95 on purpose. Measured when written: sine 57-61 dB,
// chord 50 dB, the music-like mix 15-17 dB; levels within 0.8 % of the
// encoder's gain.
TEST_P(SignalQuality, DecodedSignalIsAlignedAndClose) {
    const QualityCase& c = GetParam();
    const int rate = c.setup.input_rate;
    const size_t n = static_cast<size_t>(rate);  // one second
    std::vector<std::vector<float>> pcm;
    static constexpr double kChord[] = {261.63, 329.63, 392.0, 523.25};
    for (int ch = 0; ch < c.setup.channels; ++ch) {
        switch (c.signal) {
            case 0: pcm.push_back(sine(n, 997.0 + 200.0 * ch, rate, 0.5)); break;
            case 1: pcm.push_back(chord(n, kChord, rate, 0.6)); break;
            default: pcm.push_back(music_like(n, rate, ch)); break;
        }
    }
    Handle h = make_encoder(c.setup);
    ASSERT_TRUE(h);
    const Encoded e = encode_float(h.get(), pcm);
    ASSERT_EQ(e.status, 0);
    const DecodedStream d = decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean());
    ASSERT_EQ(d.samples_per_channel(), n);
    ASSERT_EQ(d.channels, c.setup.channels);
    // The level is the input's times the encoder's own gain, nothing else.
    const double gain = encoder_get_scale(h.get());
    for (int ch = 0; ch < c.setup.channels; ++ch) {
        EXPECT_EQ(best_lag(pcm[ch], d.pcm[ch], 64), 0) << "channel " << ch;
        EXPECT_GT(level_matched_snr_db(pcm[ch], d.pcm[ch]), c.min_snr_db) << "channel " << ch;
        EXPECT_NEAR(rms(d.pcm[ch]) / rms(pcm[ch]), gain, 0.02 * gain) << "channel " << ch;
        // Steady tones are coded almost exactly everywhere: no stretch away
        // from the start and the end (frame boundaries included) may carry
        // a click that the whole second's ratio would average away.
        if (c.signal != 2) {
            EXPECT_LT(worst_block_error(pcm[ch], d.pcm[ch], gain, kEdgeSamples), kMaxToneBlockError) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalQuality,
    ::testing::Values(QualityCase{"SineStereo128", {44100, 2, 0, 128, 1}, 0, 45.0},
                      // Every frame mid/side, each channel its own tone: the
                      // channels come back apart, in place and at their level.
                      QualityCase{"SineForcedMidSide128", {44100, 2, 0, 128, 1, true}, 0, 45.0},
                      QualityCase{"ChordMono96", {44100, 1, 44100, 96, 3}, 1, 40.0},
                      QualityCase{"MusicJointStereo192", {44100, 2, 0, 192, 1}, 2, 13.0},
                      QualityCase{"MusicMpeg2Stereo64", {22050, 2, 22050, 64, 1}, 2, 12.0}),
    [](const ::testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

// ---- rate-control modes ---------------------------------------------------------

struct RateCase {
    const char* name;
    int vbr_mode;
    const char* magic;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class RateControl : public ::testing::TestWithParam<RateCase> {};

// Each rate-control mode is dispatched to its own loop: every mode gives a
// clean stream of exact length, and the variable modes spend visibly fewer
// bits on a silent stretch than on music.
TEST_P(RateControl, EveryModeGivesAFullStream) {
    const RateCase& c = GetParam();
    const size_t n = 44100;
    auto pcm = stereo_music(n, 44100);
    for (auto& channel : pcm) std::fill(channel.begin() + 10000, channel.begin() + 20000, 0.0f);
    Handle h(encoder_create());
    encoder_set_vbr_mode(h.get(), c.vbr_mode);
    const Encoded e = encode_float(h.get(), pcm);
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.frames_encoded, e.frame_estimate);
    const DecodedStream d = decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean());
    ASSERT_EQ(d.samples_per_channel(), n);
    EXPECT_GT(level_matched_snr_db(pcm[0], d.pcm[0]), 12.0);
    const size_t tag = tag_frame_offset(e.bytes) + kMpeg1StereoSideInfoBytes;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e.bytes[tag]), 4), c.magic);

    int lowest = 1000;
    int highest = 0;
    for (const FrameFacts& f : d.frames) {
        lowest = std::min(lowest, f.bitrate_kbps);
        highest = std::max(highest, f.bitrate_kbps);
    }
    if (c.vbr_mode == 0) {
        EXPECT_EQ(lowest, highest);
    } else {
        EXPECT_LT(lowest, highest);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RateControl,
                         ::testing::Values(RateCase{"Cbr", 0, "Info"}, RateCase{"VbrNew", 1, "Xing"},
                                           RateCase{"VbrOld", 2, "Xing"}, RateCase{"Abr", 3, "Xing"},
                                           RateCase{"VbrDefault", 4, "Xing"}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// ---- stereo decision and statistics ---------------------------------------------

struct StereoCase {
    const char* name;
    int mode;
    bool force_mid_side;
    bool identical_channels;
    int expect;  // 0 every frame left/right, 2 every frame mid/side, -1 either
};

void PrintTo(const StereoCase& c, std::ostream* os) { *os << c.name; }

class StereoDecision : public ::testing::TestWithParam<StereoCase> {};

// The frame headers carry the stereo decision, and the statistics count
// exactly what the headers say: one stereo-mode count per frame (none in
// mono), one block-type count per granule and coded channel, never a mixed block.
TEST_P(StereoDecision, HeadersAndStatisticsAgree) {
    const StereoCase& c = GetParam();
    const size_t n = 30000;
    auto pcm = stereo_music(n, 44100);
    if (c.identical_channels) pcm[1] = pcm[0];
    Handle h = make_encoder({44100, 2, 44100, 128, c.mode});
    encoder_set_force_mid_side(h.get(), c.force_mid_side ? 1 : 0);
    const Encoded e = encode_float(h.get(), pcm);
    ASSERT_EQ(e.status, 0);
    const int frames = e.frames_encoded;
    const int coded_channels = c.mode == 3 ? 1 : 2;

    const DecodedStream d = decode_mp3(e.bytes, {.gapless = false});
    EXPECT_TRUE(d.clean());
    ASSERT_EQ(d.frame_count(), static_cast<size_t>(frames));
    int mid_side_headers = 0;
    for (const FrameFacts& f : d.frames) {
        EXPECT_EQ(f.mode, c.mode);
        if (f.mode_ext == 2) ++mid_side_headers;
        EXPECT_TRUE(f.mode_ext == 0 || f.mode_ext == 2) << f.mode_ext;
    }

    int stereo[4] = {};
    encoder_get_stereo_mode_counts(h.get(), stereo);
    EXPECT_EQ(stereo[1], 0);
    EXPECT_EQ(stereo[3], 0);
    if (coded_channels == 1) {
        EXPECT_EQ(stereo[0] + stereo[2], 0);
    } else {
        EXPECT_EQ(stereo[0] + stereo[2], frames);
        EXPECT_EQ(stereo[2], mid_side_headers);
    }
    if (c.expect >= 0) {
        EXPECT_EQ(mid_side_headers, c.expect == 2 ? frames : 0);
    }

    int blocks[6] = {};
    encoder_get_block_type_counts(h.get(), blocks);
    EXPECT_EQ(blocks[5], frames * 2 * coded_channels);
    EXPECT_EQ(blocks[0] + blocks[1] + blocks[2] + blocks[3], blocks[5]);
    EXPECT_EQ(blocks[4], 0);

    int kbps[14] = {};
    int counts[14] = {};
    encoder_get_bitrate_values(h.get(), kbps);
    encoder_get_bitrate_counts(h.get(), counts);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(counts[i], kbps[i] == 128 ? frames : 0) << kbps[i] << " kbit/s";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StereoDecision,
    ::testing::Values(StereoCase{"PlainStereoNeverMidSide", 0, false, false, 0},
                      StereoCase{"ForcedMidSide", 1, true, false, 2},
                      // A side channel of nothing costs nothing: mid/side in every frame.
                      StereoCase{"JointIdenticalChannels", 1, false, true, 2},
                      StereoCase{"JointMusic", 1, false, false, -1},
                      StereoCase{"MonoDownmix", 3, false, false, -1}),
    [](const ::testing::TestParamInfo<StereoCase>& info) { return std::string(info.param.name); });

// ---- the caller's blocks -----------------------------------------------------

// The intake only buffers: the stream does not depend on how the caller cuts
// its input, down to one sample per call, with and without resampling.
TEST(Intake, BlockSizeDoesNotChangeTheStream) {
    for (const EncodeSetup& setup : {EncodeSetup{}, EncodeSetup{48000, 2, 44100, 128, 4}}) {
        const size_t n = 12000;
        const auto pcm = stereo_music(n, setup.input_rate);
        Handle whole = make_encoder(setup);
        Handle single = make_encoder(setup);
        Handle odd = make_encoder(setup);
        const Encoded a = encode_float(whole.get(), pcm, n);
        const Encoded b = encode_float(single.get(), pcm, 1);
        const Encoded c = encode_float(odd.get(), pcm, 1000);
        ASSERT_EQ(a.status, 0);
        ASSERT_FALSE(a.bytes.empty());
        EXPECT_EQ(a.bytes, b.bytes) << setup.input_rate;
        EXPECT_EQ(a.bytes, c.bytes) << setup.input_rate;
    }
}

// 32-bit integer input is the same signal as float input: full scale 2^31
// against 1.0. With samples on the 16-bit grid and the float path's 32767
// matched by the scale, both paths round the same products: equal streams.
TEST(Intake, Int32InputMatchesFloatInput) {
    const size_t n = 8000;
    std::vector<float> left = music_like(n, 44100, 0);
    std::vector<float> right = music_like(n, 44100, 1);
    for (float& s : left) s = std::round(s * 32768.0f) / 32768.0f;
    for (float& s : right) s = std::round(s * 32768.0f) / 32768.0f;
    Handle f = make_encoder({});
    const Encoded from_float = encode_float(f.get(), {left, right});
    ASSERT_EQ(from_float.status, 0);

    Handle h = make_encoder({});
    encoder_set_scale(h.get(), 32767.0f / 32768.0f);
    const auto l32 = to_int32(left);
    const auto r32 = to_int32(right);
    const Encoded from_int = encode_stream(h.get(), n, [&](size_t pos, int count, unsigned char* out, int) {
        return encoder_encode_buffer_int32(h.get(), l32.data() + pos, r32.data() + pos, count, out, 0);
    });
    ASSERT_EQ(from_int.status, 0);
    ASSERT_FALSE(from_float.bytes.empty());
    EXPECT_EQ(from_float.bytes, from_int.bytes);
}

// Interleaved input is the same signal as planar input: 16-bit samples
// against the same values in the upper half of 32-bit ones, floats against
// floats; mono and stereo alike give equal streams.
TEST(Intake, InterleavedInputMatchesPlanarInput) {
    const size_t n = 8000;
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels == 1 ? "mono" : "stereo");
        std::vector<std::vector<float>> planar;
        for (int ch = 0; ch < channels; ++ch) {
            planar.push_back(music_like(n, 44100, ch));
            for (float& v : planar.back()) v = std::round(v * 32768.0f) / 32768.0f;
        }
        std::vector<float> interleaved_float;
        std::vector<int16_t> interleaved_int16;
        std::vector<std::vector<int32_t>> planar_int32;
        for (int ch = 0; ch < channels; ++ch) planar_int32.push_back(to_int32(planar[ch]));
        for (size_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                interleaved_float.push_back(planar[ch][i]);
                interleaved_int16.push_back(static_cast<int16_t>(planar_int32[ch][i] >> 16));
            }
        }
        const EncodeSetup setup{44100, channels, 0, 128, channels == 1 ? 3 : 4};
        Handle f = make_encoder(setup);
        const Encoded from_float = encode_float(f.get(), planar);
        ASSERT_EQ(from_float.status, 0);
        Handle i32 = make_encoder(setup);
        const Encoded from_int32 = encode_stream(i32.get(), n, [&](size_t pos, int count, unsigned char* out, int) {
            const int32_t* right = channels == 2 ? planar_int32[1].data() + pos : nullptr;
            return encoder_encode_buffer_int32(i32.get(), planar_int32[0].data() + pos, right, count, out, 0);
        });
        ASSERT_EQ(from_int32.status, 0);

        Handle fi = make_encoder(setup);
        const Encoded from_interleaved_float =
            encode_stream(fi.get(), n, [&](size_t pos, int count, unsigned char* out, int) {
                return encoder_encode_buffer_interleaved_float(fi.get(), interleaved_float.data() + pos * channels,
                                                               count, out, 0);
            });
        Handle si = make_encoder(setup);
        const Encoded from_interleaved_int16 =
            encode_stream(si.get(), n, [&](size_t pos, int count, unsigned char* out, int) {
                return encoder_encode_buffer_interleaved_int16(si.get(), interleaved_int16.data() + pos * channels,
                                                               count, out, 0);
            });
        ASSERT_FALSE(from_float.bytes.empty());
        EXPECT_TRUE(from_interleaved_float.bytes == from_float.bytes);
        EXPECT_TRUE(from_interleaved_int16.bytes == from_int32.bytes);
    }
}

struct BadSampleCase {
    const char* name;
    float value;
    float scale;
    int expected;  // 0: accepted
};

void PrintTo(const BadSampleCase& c, std::ostream* os) { *os << c.name; }

class SampleRange : public ::testing::TestWithParam<BadSampleCase> {};

// A sample beyond 4096 x full scale, an infinity or a NaN anywhere in a block
// rejects the whole block: -14 and not one byte or frame of it.
TEST_P(SampleRange, RejectsOutOfRangeBlocksWhole) {
    const BadSampleCase& c = GetParam();
    // At 320 kbit/s the bitrate preset leaves the input gain at exactly 1.
    Handle h = make_encoder({44100, 2, 0, 320, 4});
    encoder_set_scale(h.get(), c.scale);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const size_t n = 5000;  // enough for several frames
    std::vector<float> left = music_like(n, 44100, 0);
    std::vector<float> right = music_like(n, 44100, 1);
    right[n - 10] = c.value;
    std::vector<unsigned char> out(kOutBufferBytes);
    const int r = encoder_encode_buffer_float(h.get(), left.data(), right.data(), static_cast<int>(n), out.data(),
                                              kOutBufferBytes);
    if (c.expected == 0) {
        EXPECT_GT(r, 0);
        EXPECT_GT(encoder_get_frames_encoded(h.get()), 0);
    } else {
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(encoder_get_frames_encoded(h.get()), 0);
        // The encoder stays usable: a clean block afterwards encodes.
        right[n - 10] = 0.0f;
        EXPECT_GT(encoder_encode_buffer_float(h.get(), left.data(), right.data(), static_cast<int>(n), out.data(),
                                              kOutBufferBytes),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SampleRange,
    ::testing::Values(BadSampleCase{"Exactly4096", 4096.0f, 1.0f, 0},
                      BadSampleCase{"Minus4096", -4096.0f, 1.0f, 0},
                      BadSampleCase{"Above4096", 4097.0f, 1.0f, ENCODER_STATUS_BAD_SAMPLE},
                      BadSampleCase{"ScaledBeyond", 1.5f, 4096.0f, ENCODER_STATUS_BAD_SAMPLE},
                      BadSampleCase{"NaN", std::numeric_limits<float>::quiet_NaN(), 1.0f, ENCODER_STATUS_BAD_SAMPLE},
                      BadSampleCase{"PlusInfinity", std::numeric_limits<float>::infinity(), 1.0f,
                                    ENCODER_STATUS_BAD_SAMPLE},
                      BadSampleCase{"MinusInfinity", -std::numeric_limits<float>::infinity(), 1.0f,
                                    ENCODER_STATUS_BAD_SAMPLE},
                      // NaN stays NaN under a zero gain and must still be refused.
                      BadSampleCase{"NaNUnderZeroScale", std::numeric_limits<float>::quiet_NaN(), 0.0f,
                                    ENCODER_STATUS_BAD_SAMPLE}),
    [](const ::testing::TestParamInfo<BadSampleCase>& info) { return std::string(info.param.name); });

// Full-scale 32-bit integers under the largest scale reach exactly 2^27 and
// are accepted; the range check must not reject the boundary.
TEST(Intake, Int32FullScaleUnderLargestScaleIsAccepted) {
    Handle h = make_encoder({44100, 2, 0, 320, 4});
    encoder_set_scale(h.get(), 4096.0f);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    std::vector<int32_t> left(3000, std::numeric_limits<int32_t>::min());
    std::vector<int32_t> right(3000, std::numeric_limits<int32_t>::max());
    std::vector<unsigned char> out(kOutBufferBytes);
    EXPECT_GT(encoder_encode_buffer_int32(h.get(), left.data(), right.data(), 3000, out.data(), 0), 0);
}

// ---- calls the encoder must refuse or ignore ----------------------------------

TEST(Intake, EveryEntryRefusesAnEncoderThatIsNotSetUp) {
    Handle h = make_encoder({});
    ASSERT_TRUE(h);
    float pcm[4] = {};
    int32_t pcm32[4] = {};
    unsigned char out[64];
    for (EncoderParams* handle : {h.get(), static_cast<EncoderParams*>(nullptr)}) {
        EXPECT_EQ(encoder_encode_buffer_float(handle, pcm, pcm, 4, out, 64), ENCODER_STATUS_NOT_SET_UP);
        EXPECT_EQ(encoder_encode_buffer_int32(handle, pcm32, pcm32, 4, out, 64), ENCODER_STATUS_NOT_SET_UP);
        EXPECT_EQ(encoder_encode_buffer_interleaved_float(handle, pcm, 2, out, 64), ENCODER_STATUS_NOT_SET_UP);
        EXPECT_EQ(encoder_encode_buffer_interleaved_int16(handle, nullptr, 2, out, 64), ENCODER_STATUS_NOT_SET_UP);
        EXPECT_EQ(encoder_flush(handle, out, 64), ENCODER_STATUS_NOT_SET_UP);
        EXPECT_EQ(encoder_flush_gapless(handle, out, 64), ENCODER_STATUS_NOT_SET_UP);
    }
}

TEST(Intake, CountsAndPointersThatEncodeNothing) {
    Handle stereo = make_encoder({});
    ASSERT_EQ(encoder_init_params(stereo.get()), 0);
    std::vector<float> pcm(3000, 0.1f);
    std::vector<unsigned char> out(kOutBufferBytes);
    EXPECT_EQ(encoder_encode_buffer_float(stereo.get(), pcm.data(), pcm.data(), 0, out.data(), 0), 0);
    EXPECT_EQ(encoder_encode_buffer_float(stereo.get(), pcm.data(), pcm.data(), -1, out.data(), 0),
              ENCODER_STATUS_BAD_SAMPLE);
    // Two channels need both arrays.
    EXPECT_EQ(encoder_encode_buffer_float(stereo.get(), pcm.data(), nullptr, 3000, out.data(), 0), 0);
    EXPECT_EQ(encoder_encode_buffer_float(stereo.get(), nullptr, pcm.data(), 3000, out.data(), 0), 0);
    EXPECT_EQ(encoder_get_frames_encoded(stereo.get()), 0);

    // One channel reads only the left array.
    Handle mono = make_encoder({44100, 1, 44100, 64, 3});
    ASSERT_EQ(encoder_init_params(mono.get()), 0);
    EXPECT_GT(encoder_encode_buffer_float(mono.get(), pcm.data(), nullptr, 3000, out.data(), 0), 0);
}

// An output buffer too small for a frame gives -1, but the frame is coded and
// its bytes wait for the next call: nothing is lost and nothing is coded
// twice. When they leave they still count as audio, so the finished stream,
// Xing/Info frame included (byte count, music CRC, measured peak), is the
// same as without the refusal.
TEST(Intake, TooSmallOutputBufferKeepsTheFrameForTheNextCall) {
    const size_t n = 1152 * 12;
    const auto pcm = stereo_music(n, 44100);
    for (const bool measure_output : {false, true}) {
        SCOPED_TRACE(measure_output ? "output measured" : "output not measured");
        Handle plain = make_encoder({});
        encoder_set_measure_output(plain.get(), measure_output ? 1 : 0);
        const Encoded reference = encode_float(plain.get(), pcm);
        ASSERT_EQ(reference.status, 0);

        Handle h = make_encoder({});
        encoder_set_measure_output(h.get(), measure_output ? 1 : 0);
        bool refused = false;
        const Encoded e = encode_stream(h.get(), n, [&](size_t pos, int count, unsigned char* out, int) {
            // The second block completes the first frame; offer it no room.
            const int room = pos == 1152 ? 1 : kOutBufferBytes;
            const int r =
                encoder_encode_buffer_float(h.get(), pcm[0].data() + pos, pcm[1].data() + pos, count, out, room);
            if (room == 1) {
                refused = r == ENCODER_STATUS_BUFFER_TOO_SMALL;
                EXPECT_EQ(encoder_get_frames_encoded(h.get()), 1);
                return 0;
            }
            return r;
        });
        EXPECT_TRUE(refused);
        ASSERT_EQ(e.status, 0);
        EXPECT_EQ(e.frames_encoded, e.frame_estimate);
        const DecodedStream d = decode_mp3(e.bytes);
        EXPECT_TRUE(d.clean());
        EXPECT_EQ(d.frame_count(), static_cast<size_t>(e.frame_estimate));
        EXPECT_EQ(d.samples_per_channel(), n);
        EXPECT_TRUE(e.bytes == reference.bytes) << "the stream differs from one coded without the refusal";
        EXPECT_EQ(encoder_get_output_peak(h.get()), encoder_get_output_peak(plain.get()));
    }
}

// A caller that keeps only what a call reports: 40 blocks of 4608 samples,
// each call with a buffer of 1000 bytes or another room from a fixed cycle
// (once a negative size), one block refused whole for a NaN. A call that cannot place all of its
// bytes writes none of them and returns -1; its samples are taken and its
// bytes come first in the next call with room, so the kept bytes are exactly
// the stream of an encoder that never ran short.
TEST(Intake, ACallWritesAllItsBytesOrNone) {
    constexpr size_t kBlock = 4608;
    constexpr size_t kBlocks = 40;
    constexpr size_t kNaNBlock = 17;
    constexpr size_t kNegativeSizeBlock = 34;  // after a call with 600 bytes of room
    const int rooms[] = {1000, 1000, 2500, 600, 1000, 9000};
    const size_t n = kBlock * kBlocks;
    const auto pcm = stereo_music(n, 44100);
    Handle plain = make_encoder({});
    const Encoded reference = encode_float(plain.get(), pcm, kBlock);
    ASSERT_EQ(reference.status, 0);

    Handle h = make_encoder({});
    encoder_set_expected_samples(h.get(), static_cast<uint32_t>(n));
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    std::vector<unsigned char> out(kOutBufferBytes);
    std::vector<unsigned char> kept;
    int refused = 0;
    const auto keep = [&](int r) {
        if (r > 0) kept.insert(kept.end(), out.begin(), out.begin() + r);
    };
    for (size_t b = 0; b < kBlocks; ++b) {
        const int room = rooms[b % std::size(rooms)];
        if (b == kNaNBlock) {
            std::vector<float> bad(pcm[1].begin() + b * kBlock, pcm[1].begin() + (b + 1) * kBlock);
            bad[100] = std::numeric_limits<float>::quiet_NaN();
            std::fill(out.begin(), out.end(), 0xEE);
            EXPECT_EQ(encoder_encode_buffer_float(h.get(), pcm[0].data() + b * kBlock, bad.data(), kBlock,
                                                  out.data(), kOutBufferBytes),
                      ENCODER_STATUS_BAD_SAMPLE);
        }
        const int frames_before = encoder_get_frames_encoded(h.get());
        if (b == kNegativeSizeBlock) {
            // A negative size has room for nothing, not even the bytes held.
            std::vector<unsigned char> tiny(16);
            EXPECT_EQ(encoder_encode_buffer_float(h.get(), pcm[0].data() + b * kBlock, pcm[1].data() + b * kBlock,
                                                  kBlock, tiny.data(), -5),
                      ENCODER_STATUS_BUFFER_TOO_SMALL);
            ++refused;
            continue;
        }
        const int r = encoder_encode_buffer_float(h.get(), pcm[0].data() + b * kBlock, pcm[1].data() + b * kBlock,
                                                  kBlock, out.data(), room);
        ASSERT_TRUE(r >= 0 || r == ENCODER_STATUS_BUFFER_TOO_SMALL) << r;
        EXPECT_LE(r, room);
        if (r < 0) ++refused;
        EXPECT_GE(encoder_get_frames_encoded(h.get()), frames_before + 3) << "the samples are taken either way";
        keep(r);
    }
    EXPECT_GE(refused, 10);
    keep(encoder_flush(h.get(), out.data(), kOutBufferBytes));
    write_tag_frame(h.get(), kept);
    EXPECT_EQ(kept.size(), reference.bytes.size());
    EXPECT_TRUE(kept == reference.bytes) << "the kept bytes differ from the stream";
}

// ---- the end of a stream --------------------------------------------------------

TEST(Flush, SecondFlushDoesNothing) {
    Handle h = make_encoder({});
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const auto pcm = stereo_music(5000, 44100);
    std::vector<unsigned char> out(kOutBufferBytes);
    ASSERT_GE(encoder_encode_buffer_float(h.get(), pcm[0].data(), pcm[1].data(), 5000, out.data(), 0), 0);
    EXPECT_GT(encoder_flush(h.get(), out.data(), 0), 0);
    const int frames = encoder_get_frames_encoded(h.get());
    EXPECT_EQ(encoder_flush(h.get(), out.data(), 0), 0);
    EXPECT_EQ(encoder_get_frames_encoded(h.get()), frames);
}

// A flush that cannot place its bytes says so instead of dropping them.
TEST(Flush, TooSmallOutputBufferReportsMinusOne) {
    Handle h = make_encoder({});
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const auto pcm = stereo_music(5000, 44100);
    std::vector<unsigned char> out(kOutBufferBytes);
    ASSERT_GE(encoder_encode_buffer_float(h.get(), pcm[0].data(), pcm[1].data(), 5000, out.data(), 0), 0);
    EXPECT_EQ(encoder_flush(h.get(), out.data(), 16), ENCODER_STATUS_BUFFER_TOO_SMALL);
}

// A flush whose buffer is too small keeps everything it coded; called again
// with room it hands out the complete end of the stream, and a third call
// has nothing left.
TEST(Flush, ARetriedFlushCompletesTheStream) {
    const size_t n = 30000;
    const auto pcm = stereo_music(n, 44100);
    Handle plain = make_encoder({});
    const Encoded reference = encode_float(plain.get(), pcm);
    ASSERT_EQ(reference.status, 0);

    Handle h = make_encoder({});
    bool refused = false;
    const Encoded e = encode_stream(
        h.get(), n,
        [&](size_t pos, int count, unsigned char* out, int out_size) {
            const int r =
                encoder_encode_buffer_float(h.get(), pcm[0].data() + pos, pcm[1].data() + pos, count, out, out_size);
            // After the last block the flush comes: offer it too little first.
            if (r >= 0 && pos + count == n) {
                refused = encoder_flush(h.get(), out + r, 16) == ENCODER_STATUS_BUFFER_TOO_SMALL;
            }
            return r;
        });
    EXPECT_TRUE(refused);
    ASSERT_EQ(e.status, 0);
    EXPECT_TRUE(e.bytes == reference.bytes) << "the retried flush did not complete the stream";
    std::vector<unsigned char> out(kOutBufferBytes);
    EXPECT_EQ(encoder_flush(h.get(), out.data(), kOutBufferBytes), 0);
    const DecodedStream d = decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean());
    EXPECT_EQ(d.samples_per_channel(), n);
}

// The gapless flush drains the reservoir but appends no silence: a file cut
// into two parts of a gapless chain holds the same frames as the whole.
TEST(Flush, GaplessFlushAddsNoFrames) {
    const size_t n = 40000;
    const size_t cut = 17000;
    const auto pcm = stereo_music(n, 44100);

    Handle whole = make_encoder({});
    const Encoded single = encode_float(whole.get(), pcm);
    ASSERT_EQ(single.status, 0);

    Handle h = make_encoder({});
    encoder_set_gapless_count(h.get(), 2);
    encoder_set_gapless_index(h.get(), 0);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    std::vector<unsigned char> out(kOutBufferBytes);
    std::vector<unsigned char> first;
    int r = encoder_encode_buffer_float(h.get(), pcm[0].data(), pcm[1].data(), cut, out.data(), 0);
    ASSERT_GE(r, 0);
    first.insert(first.end(), out.begin(), out.begin() + r);
    const int frames_before = encoder_get_frames_encoded(h.get());
    r = encoder_flush_gapless(h.get(), out.data(), 0);
    ASSERT_GE(r, 0);
    first.insert(first.end(), out.begin(), out.begin() + r);
    write_tag_frame(h.get(), first);
    EXPECT_EQ(encoder_get_frames_encoded(h.get()), frames_before);
    const DecodedStream d1 = decode_mp3(first, {.gapless = false});
    EXPECT_TRUE(d1.clean()) << (d1.messages.empty() ? "" : d1.messages.front());
    EXPECT_EQ(d1.frame_count(), static_cast<size_t>(frames_before));

    encoder_set_gapless_index(h.get(), 1);
    ASSERT_EQ(encoder_restart_stream(h.get()), 0);
    std::vector<unsigned char> second;
    r = encoder_encode_buffer_float(h.get(), pcm[0].data() + cut, pcm[1].data() + cut, n - cut, out.data(), 0);
    ASSERT_GE(r, 0);
    second.insert(second.end(), out.begin(), out.begin() + r);
    r = encoder_flush(h.get(), out.data(), 0);
    ASSERT_GE(r, 0);
    second.insert(second.end(), out.begin(), out.begin() + r);
    write_tag_frame(h.get(), second);
    const DecodedStream d2 = decode_mp3(second, {.gapless = false});
    EXPECT_TRUE(d2.clean()) << (d2.messages.empty() ? "" : d2.messages.front());
    EXPECT_EQ(d1.frame_count() + d2.frame_count(), static_cast<size_t>(single.frames_encoded));
}

// ---- resampled streams ------------------------------------------------------------

struct ResampleCase {
    const char* name;
    int input_rate;
    int output_rate;
    size_t samples;
};

void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

class Resampled : public ::testing::TestWithParam<ResampleCase> {};

// The decoded length of a resampled stream is the input length times the rate
// ratio. The flush pads by the resampler's reach (16 input samples at the
// output rate) on top of what the resampler produced; observed, in every case
// here, the gapless length is that product rounded to the nearest integer
// (e.g. 10007 at 48 kHz -> 9193.93 at 44.1 kHz decodes to 9194 samples,
// 20000 at 44.1 kHz -> 3628.12 at 8 kHz to 3628). The test demands less than
// one sample of difference.
TEST_P(Resampled, DecodedLengthFollowsTheRateRatio) {
    const ResampleCase& c = GetParam();
    EncodeSetup s;
    s.input_rate = c.input_rate;
    s.output_rate = c.output_rate;
    s.cbr_kbps = c.output_rate >= 32000 ? 128 : (c.output_rate < 16000 ? 32 : 64);
    Handle h = make_encoder(s);
    const Encoded e = encode_float(h.get(), stereo_music(c.samples, c.input_rate));
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.frames_encoded, e.frame_estimate);
    const DecodedStream d = decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean());
    EXPECT_EQ(d.sample_rate, c.output_rate);
    const double exact = static_cast<double>(c.samples) * c.output_rate / c.input_rate;
    const double got = static_cast<double>(d.samples_per_channel());
    EXPECT_LT(std::fabs(got - exact), 1.0) << "decoded " << got << " of " << exact;
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampled,
                         ::testing::Values(ResampleCase{"Down48To44", 48000, 44100, 10007},
                                           ResampleCase{"Up44To48", 44100, 48000, 10007},
                                           ResampleCase{"Up22To44", 22050, 44100, 22050},
                                           ResampleCase{"Up32To44", 32000, 44100, 12345},
                                           ResampleCase{"Down44To32", 44100, 32000, 12345},
                                           ResampleCase{"Down44To8", 44100, 8000, 20000}),
                         [](const ::testing::TestParamInfo<ResampleCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vorn::test
