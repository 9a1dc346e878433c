// Constant- and average-bitrate streams through the public interface,
// decoded by libmpg123: valid frames, exact lengths, bitrates and header
// fields per setting, and signal-to-noise floors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/mp3_decode.h"
#include "support/signals.h"
#include "support/encoder_handle.h"
#include "support/stream_encode.h"

namespace vorn {
namespace {

// ---- whole streams through the public interface ---------------------------------

using vorn::test::Handle;

struct StreamSetup {
    int rate = 44100;  // input and output rate
    int channels = 2;
    int vbr_mode = 0;  // 0 CBR, 3 ABR
    int kbps = 128;    // CBR bitrate or ABR mean
    int mode = 1;      // 0 stereo, 1 joint, 2 dual, 3 mono
    int quality = -1;
    int force_mid_side = 0;
    int error_protection = 0;
    int no_reservoir = 0;
    int free_format = 0;
};

using Encoded = test::StreamEncodeResult;

Encoded encode(const StreamSetup& s, const std::vector<std::vector<float>>& pcm) {
    Handle h(encoder_create());
    EncoderParams* p = h.get();
    encoder_set_input_rate(p, s.rate);
    encoder_set_output_rate(p, s.rate);
    encoder_set_input_channels(p, s.channels);
    encoder_set_mode(p, s.channels == 1 ? 3 : s.mode);
    encoder_set_vbr_mode(p, s.vbr_mode);
    if (s.vbr_mode == 3) {
        encoder_set_abr_mean_kbps(p, s.kbps);
    } else {
        encoder_set_cbr_bitrate(p, s.kbps);
    }
    if (s.quality >= 0) encoder_set_quality(p, s.quality);
    encoder_set_force_mid_side(p, s.force_mid_side);
    encoder_set_error_protection(p, s.error_protection);
    encoder_set_no_reservoir(p, s.no_reservoir);
    encoder_set_free_format(p, s.free_format);
    return test::encode_float_stream(p, pcm);
}

// Mean over 1152-sample segments of the per-segment SNR (each clamped to
// [-10, 60] dB), skipping segments where the reference is nearly silent:
// judges every part of the signal, not just its loudest. The reference is
// the input times the gain the encoder applied, so only coding noise counts.
double segmental_snr_db(const std::vector<float>& input, const std::vector<float>& out, float gain) {
    constexpr size_t kSegment = 1152;
    const size_t n = std::min(input.size(), out.size());
    double sum = 0.0;
    int segments = 0;
    for (size_t start = 0; start + kSegment <= n; start += kSegment) {
        double signal = 0.0;
        double noise = 0.0;
        for (size_t i = start; i < start + kSegment; ++i) {
            const double ref = static_cast<double>(input[i]) * gain;
            signal += ref * ref;
            const double d = ref - out[i];
            noise += d * d;
        }
        if (signal < kSegment * 1e-8) continue;
        sum += std::clamp(10.0 * std::log10(signal / std::max(noise, 1e-30)), -10.0, 60.0);
        ++segments;
    }
    return segments ? sum / segments : -100.0;
}

std::vector<std::vector<float>> music(size_t n, int rate, int channels) {
    std::vector<std::vector<float>> pcm;
    for (int ch = 0; ch < channels; ++ch) pcm.push_back(test::music_like(n, rate, ch));
    return pcm;
}

// main_data_begin of every audio frame after the Xing/Info frame, read from
// the headers and side information of the stream.
std::vector<int> main_data_begins(const std::vector<unsigned char>& bytes) {
    test::DecodeOptions raw;
    raw.gapless = false;
    const test::DecodedStream d = test::decode_mp3(bytes, raw);
    std::vector<int> result;
    size_t at = test::tag_frame_offset(bytes);
    // Skip the Xing/Info frame: it is one frame of the stream's size class.
    const size_t tag_bytes = bytes.size() - at - d.bytes_in_frames;
    at += tag_bytes;
    for (const test::FrameFacts& f : d.frames) {
        if (at + 6 > bytes.size()) break;
        const size_t side = at + 4 + (f.crc ? 2 : 0);
        result.push_back(f.version == 1 ? (bytes[side] << 1) | (bytes[side + 1] >> 7) : bytes[side]);
        at += static_cast<size_t>(f.frame_bytes);
    }
    return result;
}

// Frames in the stream as a player without gapless trimming decodes them
// (trimming may skip a last frame that holds only padding).
size_t untrimmed_frames(const Encoded& e) {
    test::DecodeOptions raw;
    raw.gapless = false;
    const test::DecodedStream d = test::decode_mp3(e.bytes, raw);
    EXPECT_TRUE(d.clean());
    return d.frame_count();
}

// Encoder delay plus the decoder's own delay of 529 samples: where the input
// starts in a stream decoded without gapless trimming.
constexpr size_t kTotalDelay = 576 + 529;

// What a listener gets, lined up with the input: with the encoder tag the
// player trims delay and padding itself and must return exactly n samples;
// without it (frames too small to carry the tag) every decoded sample comes
// out and the input must sit exactly kTotalDelay samples in.
struct Heard {
    test::DecodedStream stream;
    std::vector<std::vector<float>> aligned;
    bool ok = false;
};

Heard listen(const Encoded& e, size_t n) {
    Heard h;
    test::DecodeOptions options;
    options.gapless = e.has_tag;
    h.stream = test::decode_mp3(e.bytes, options);
    EXPECT_TRUE(h.stream.clean()) << (h.stream.messages.empty() ? "" : h.stream.messages.front());
    const size_t expected = e.has_tag ? n : static_cast<size_t>(e.frames_encoded) * e.frame_samples;
    EXPECT_EQ(h.stream.samples_per_channel(), expected) << (e.has_tag ? "trimmed" : "untrimmed");
    if (h.stream.samples_per_channel() != expected) return h;
    const size_t offset = e.has_tag ? 0 : kTotalDelay;
    for (const auto& channel : h.stream.pcm) {
        h.aligned.emplace_back(channel.begin() + static_cast<long>(offset), channel.begin() + static_cast<long>(offset + n));
    }
    h.ok = true;
    return h;
}

struct StreamCase {
    const char* name;
    StreamSetup setup;
    int expected_version;  // 1, 2 or 25
    double min_segmental_snr_db;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class CbrAbrStream : public ::testing::TestWithParam<StreamCase> {};

// Every setting gives a stream that decodes without complaint, with exactly
// the frames the encoder wrote, the input's length after gapless trimming,
// the header fields the setting asks for, and sound that resembles the input.
TEST_P(CbrAbrStream, DecodesCleanlyWithExactLengthAndFields) {
    const StreamCase& c = GetParam();
    const StreamSetup& s = c.setup;
    const size_t n = static_cast<size_t>(s.rate) / 4;  // a quarter second
    const auto pcm = music(n, s.rate, s.channels);
    const Encoded e = encode(s, pcm);
    ASSERT_EQ(e.status, 0);
    ASSERT_EQ(untrimmed_frames(e), static_cast<size_t>(e.frames_encoded));
    const Heard heard = listen(e, n);
    ASSERT_TRUE(heard.ok);
    const test::DecodedStream& d = heard.stream;
    EXPECT_EQ(d.sample_rate, s.rate);
    ASSERT_EQ(d.channels, s.channels);

    int frames_at_mid_side = 0;
    for (const test::FrameFacts& f : d.frames) {
        ASSERT_EQ(f.version, c.expected_version);
        ASSERT_EQ(f.layer, 3);
        ASSERT_EQ(f.mode, s.channels == 1 ? 3 : s.mode);
        ASSERT_EQ(f.crc, s.error_protection != 0);
        if (s.vbr_mode == 0 && !s.free_format) {
            ASSERT_EQ(f.bitrate_kbps, s.kbps);
        }
        frames_at_mid_side += (f.mode == 1 && (f.mode_ext & 2));
    }
    if (s.force_mid_side) {
        EXPECT_EQ(frames_at_mid_side, static_cast<int>(d.frame_count()));
    }
    if (s.mode != 1) {
        EXPECT_EQ(frames_at_mid_side, 0);
    }
    if (s.free_format) {
        // Free format: one bitrate throughout, so every frame (less padding) has one size.
        int smallest = 1 << 30;
        int largest = 0;
        for (const test::FrameFacts& f : d.frames) {
            smallest = std::min(smallest, f.frame_bytes);
            largest = std::max(largest, f.frame_bytes);
        }
        EXPECT_LE(largest - smallest, 1);
        const double kbps = 8.0 * smallest * s.rate / e.frame_samples / 1000.0;
        EXPECT_NEAR(kbps, s.kbps, 1.0);
    }
    if (s.no_reservoir) {
        const std::vector<int> begins = main_data_begins(e.bytes);
        EXPECT_EQ(begins.size(), static_cast<size_t>(e.frames_encoded));
        for (int begin : begins) ASSERT_EQ(begin, 0);
    }
    for (int ch = 0; ch < s.channels; ++ch) {
        EXPECT_GT(segmental_snr_db(pcm[ch], heard.aligned[ch], e.scale), c.min_segmental_snr_db) << "channel " << ch;
    }
}

// Music-like input; 44.1 kHz, 128 kbit/s CBR, joint stereo unless stated.
// Floors lie 3 to 4 dB under the measured segmental SNR (about 19 to 21 dB at
// 128 kbit/s, 24 dB free format at 200, 17 dB at 8 kHz and 16 kbit/s).
INSTANTIATE_TEST_SUITE_P(
    Settings, CbrAbrStream,
    ::testing::Values(
        StreamCase{"Default128", {}, 1, 16.0},
        StreamCase{"Stereo", {.mode = 0}, 1, 16.0},
        StreamCase{"ForcedMidSide", {.force_mid_side = 1}, 1, 16.0},
        StreamCase{"DualChannel", {.mode = 2}, 1, 16.0},
        StreamCase{"Mono", {.channels = 1, .kbps = 64}, 1, 16.0},
        StreamCase{"Crc", {.error_protection = 1}, 1, 16.0},
        StreamCase{"NoReservoir", {.no_reservoir = 1}, 1, 16.0},
        StreamCase{"FreeFormat200", {.kbps = 200, .free_format = 1}, 1, 20.0},
        StreamCase{"Mpeg1At48k", {.rate = 48000, .kbps = 160}, 1, 16.0},
        StreamCase{"Mpeg1At32k", {.rate = 32000, .kbps = 96}, 1, 16.0},
        StreamCase{"Mpeg2At22k", {.rate = 22050, .kbps = 64}, 2, 16.0},
        StreamCase{"Mpeg2At24k", {.rate = 24000, .kbps = 80}, 2, 16.0},
        StreamCase{"Mpeg2At16k", {.rate = 16000, .kbps = 48}, 2, 16.0},
        StreamCase{"Mpeg25At11k", {.rate = 11025, .kbps = 32}, 25, 15.0},
        StreamCase{"Mpeg25At12k", {.rate = 12000, .kbps = 32}, 25, 15.0},
        StreamCase{"Mpeg25At8kMono", {.rate = 8000, .channels = 1, .kbps = 16}, 25, 13.0},
        StreamCase{"Abr128", {.vbr_mode = 3, .kbps = 128}, 1, 16.0},
        StreamCase{"Abr64Mpeg2", {.rate = 22050, .vbr_mode = 3, .kbps = 64}, 2, 16.0},
        StreamCase{"AbrNoReservoir", {.vbr_mode = 3, .kbps = 160, .no_reservoir = 1}, 1, 18.0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Every bitrate of each MPEG version's table, at a rate that allows it.
TEST(CbrBitrates, EveryTableBitrateDecodesAtItsRate) {
    struct Row {
        int rate;
        int version;
        std::vector<int> kbps;
        double floor_db;  // segmental SNR every bitrate of the row reaches
    };
    const Row rows[] = {
        // Measured: 17.5 dB at 32 kbit/s rising to 30 dB at 320.
        {44100, 1, {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, 14.0},
        // Measured: 4.9 dB at 8 kbit/s (a 2 kHz lowpass), 14 dB from 16 on, 21 at 160.
        {22050, 2, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, 3.0},
        // Measured: 8 dB at 8 kbit/s rising to 18 dB at 64.
        {11025, 25, {8, 16, 24, 32, 40, 48, 56, 64}, 6.0},
    };
    for (const Row& row : rows) {
        const size_t n = static_cast<size_t>(row.rate) / 5;
        const auto pcm = music(n, row.rate, 2);
        double previous_snr = -100.0;
        for (int kbps : row.kbps) {
            StreamSetup s;
            s.rate = row.rate;
            s.kbps = kbps;
            const Encoded e = encode(s, pcm);
            ASSERT_EQ(e.status, 0) << row.rate << " Hz, " << kbps << " kbit/s";
            ASSERT_EQ(untrimmed_frames(e), static_cast<size_t>(e.frames_encoded)) << row.rate << " Hz, " << kbps;
            const Heard heard = listen(e, n);
            ASSERT_TRUE(heard.ok) << row.rate << " Hz, " << kbps << " kbit/s";
            for (const test::FrameFacts& f : heard.stream.frames) {
                ASSERT_EQ(f.bitrate_kbps, kbps);
                ASSERT_EQ(f.version, row.version);
            }
            // Every bitrate resembles the input; more bits never sound clearly worse.
            const double snr = segmental_snr_db(pcm[0], heard.aligned[0], e.scale);
            EXPECT_GT(snr, row.floor_db) << row.rate << " Hz, " << kbps << " kbit/s";
            EXPECT_GT(snr, previous_snr - 2.0) << row.rate << " Hz, " << kbps << " kbit/s";
            previous_snr = std::max(previous_snr, snr);
        }
    }
}

TEST(CbrQuality, EveryQualityLevelDecodesWithinTheFloor) {
    const size_t n = 44100 / 4;
    const auto pcm = music(n, 44100, 2);
    for (int q = 0; q <= 9; ++q) {
        StreamSetup s;
        s.quality = q;
        const Encoded e = encode(s, pcm);
        ASSERT_EQ(e.status, 0) << "quality " << q;
        ASSERT_EQ(untrimmed_frames(e), static_cast<size_t>(e.frames_encoded)) << "quality " << q;
        const Heard heard = listen(e, n);
        ASSERT_TRUE(heard.ok) << "quality " << q;
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_GT(segmental_snr_db(pcm[ch], heard.aligned[ch], e.scale), 16.0) << "quality " << q << " channel " << ch;
        }
    }
}

TEST(Abr, AverageBitrateFollowsTheTargetWithinTheLimits) {
    const size_t n = 44100 * 2;
    const auto pcm = music(n, 44100, 2);
    for (int target : {96, 160}) {
        StreamSetup s;
        s.vbr_mode = 3;
        s.kbps = target;
        const Encoded e = encode(s, pcm);
        ASSERT_EQ(e.status, 0);
        const Heard heard = listen(e, n);
        ASSERT_TRUE(heard.ok);
        const test::DecodedStream& d = heard.stream;
        double bits = 0.0;
        int distinct = 0;
        int last = -1;
        for (const test::FrameFacts& f : d.frames) {
            ASSERT_GE(f.bitrate_kbps, 32);
            ASSERT_LE(f.bitrate_kbps, 320);
            bits += 8.0 * f.frame_bytes;
            distinct += f.bitrate_kbps != last;
            last = f.bitrate_kbps;
        }
        const double seconds = static_cast<double>(d.frame_count()) * e.frame_samples / 44100.0;
        const double average = bits / seconds / 1000.0;
        EXPECT_NEAR(average, target, 0.2 * target) << "target " << target;
        EXPECT_GT(distinct, 1) << "an average bitrate stream varies its frame bitrate";
    }
}

// ---- settings at the edge of what the setters accept ---------------------------

// Runs `work` on a thread of its own and returns its result. A run that has
// not ended after `limit` is a hang, which nothing can stop from outside: the
// test program reports it and exits.
template <typename Result>
Result finishes_within(std::chrono::seconds limit, const char* what, std::function<Result()> work) {
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within %lld s\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
    return result.get();
}

// A threshold of hearing shifted beyond the float range (lowered by 400 dB
// or more, or a huge curve) leaves no band a number to compare; the noise
// shaping must still end, in every rate-control mode that uses it, with a
// stream that decodes cleanly to the input's length.
TEST(ExtremeSettings, EveryAcceptedSettingFinishesWithAValidStream) {
    struct Case {
        const char* name;
        int vbr_mode;
        std::function<int(EncoderParams*)> set;
    };
    const Case cases[] = {
        {"CBR, ATH lowered 400 dB", 0, [](EncoderParams* p) { return encoder_set_ath_lower(p, 400.0f); }},
        {"CBR, ATH lowered 1e30 dB", 0, [](EncoderParams* p) { return encoder_set_ath_lower(p, 1e30f); }},
        {"CBR, ATH raised 1e30 dB", 0, [](EncoderParams* p) { return encoder_set_ath_lower(p, -1e30f); }},
        {"CBR, ATH curve 1e30", 0, [](EncoderParams* p) { return encoder_set_ath_curve(p, 1e30f); }},
        {"ABR, ATH lowered 400 dB", 3, [](EncoderParams* p) { return encoder_set_ath_lower(p, 400.0f); }},
        {"old VBR, ATH curve 1e30", 2, [](EncoderParams* p) { return encoder_set_ath_curve(p, 1e30f); }},
        {"new VBR, ATH lowered 400 dB", 4, [](EncoderParams* p) { return encoder_set_ath_lower(p, 400.0f); }},
        {"CBR, masking adjustment NaN", 0,
         [](EncoderParams* p) { return encoder_set_masking_adjust(p, std::numeric_limits<float>::quiet_NaN()); }},
    };
    const size_t n = 44100 / 2;
    const std::vector<std::vector<float>> pcm = {test::music_like(n, 44100, 0), test::music_like(n, 44100, 1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = finishes_within<Encoded>(std::chrono::seconds(120), c.name, [&] {
            Handle h(encoder_create());
            encoder_set_vbr_mode(h.get(), c.vbr_mode);
            EXPECT_EQ(c.set(h.get()), 0) << "the setter accepts the value";
            return test::encode_float_stream(h.get(), pcm);
        });
        ASSERT_EQ(e.status, 0);
        EXPECT_EQ(e.frames_encoded, e.frame_estimate);
        listen(e, n);
    }
}

// Input far below the threshold of hearing has no band above its ATH: ABR
// gives such granules only the silence bits, so every frame takes the
// lowest bitrate while the stream keeps its exact length.
TEST(Abr, InaudibleInputTakesTheLowestBitrate) {
    const size_t n = 44100 / 2;
    std::vector<std::vector<float>> pcm;
    for (uint32_t seed : {3u, 4u}) pcm.push_back(test::white_noise(n, seed, 1e-6));
    StreamSetup s;
    s.vbr_mode = 3;
    s.kbps = 192;
    const Encoded e = encode(s, pcm);
    ASSERT_EQ(e.status, 0);
    const Heard heard = listen(e, n);
    ASSERT_TRUE(heard.ok);
    for (const test::FrameFacts& f : heard.stream.frames) ASSERT_EQ(f.bitrate_kbps, 32);
}

// Floors from measurement on this encoder (segmental SNR over 1152-sample
// segments against the input times the encoder's gain, one second, 44.1 kHz
// joint stereo): 1 kHz tone and 440/660 Hz chord 59.3-59.5 dB at 128 kbit/s;
// music-like 20.7-21.5 dB at 128, 19.9-20.9 at 64 and 17.1-18.0 at 32 kbit/s.
// A broken quantizer, a misplaced band or a wrong gain falls far below them;
// lower bitrates lose gracefully and 32 kbit/s still decodes cleanly.
struct FloorCase {
    const char* name;
    int signal;  // 0 tone, 1 two-tone chord, 2 music-like
    int kbps;
    double min_segmental_snr_db;
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

class QualityFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(QualityFloor, SegmentalSnrReachesTheFloor) {
    const FloorCase& c = GetParam();
    const int rate = 44100;
    const size_t n = rate;
    static constexpr double kTwoTones[] = {440.0, 660.0};
    std::vector<std::vector<float>> pcm;
    for (int ch = 0; ch < 2; ++ch) {
        switch (c.signal) {
            case 0: pcm.push_back(test::sine(n, 1000.0, rate, 0.5)); break;
            case 1: pcm.push_back(test::chord(n, kTwoTones, rate, 0.5)); break;
            default: pcm.push_back(test::music_like(n, rate, ch)); break;
        }
    }
    StreamSetup s;
    s.kbps = c.kbps;
    const Encoded e = encode(s, pcm);
    ASSERT_EQ(e.status, 0);
    const Heard heard = listen(e, n);
    ASSERT_TRUE(heard.ok);
    for (int ch = 0; ch < 2; ++ch) {
        const double snr = segmental_snr_db(pcm[ch], heard.aligned[ch], e.scale);
        EXPECT_GT(snr, c.min_segmental_snr_db) << "channel " << ch;
        RecordProperty("segmental_snr_db_ch" + std::to_string(ch), std::to_string(snr));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QualityFloor,
    ::testing::Values(FloorCase{"Tone128", 0, 128, 50.0}, FloorCase{"Chord128", 1, 128, 50.0},
                      FloorCase{"Music128", 2, 128, 18.5}, FloorCase{"Music64", 2, 64, 17.5},
                      FloorCase{"Music32", 2, 32, 15.0}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
