// Constant- and average-bitrate rate control: the bit-target arithmetic, the
// outer loop on single granules, and whole streams decoded by libmpg123.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bitstream/huffman.h"
#include "analysis/fast_log.h"
#include "encoder/encoder.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/outer_loop.h"
#include "quantize/outer_loop_steps.h"
#include "quantize/quantizer.h"
#include "support/mp3_decode.h"
#include "support/quantizer_fixture.h"
#include "support/signals.h"

namespace vorn {
namespace {

// ---- bit targets -------------------------------------------------------------

TEST(BitTargets, MidSideSplitMovesBitsToMidButKeepsSideFloor) {
    struct Case {
        int mid, side;
        float side_share;
        int mean, max;
        int expected_mid, expected_side;
    };
    const Case cases[] = {
        // move = trunc(0.066 * 0.5 * 400) = 13 would leave the side under
        // 125: the side keeps 125 and the mid gains only the 5 above it.
        {270, 130, 0.4f, 1000, 7680, 275, 125},
        // Enough side bits: 66 move over.
        {1000, 1000, 0.4f, 3000, 7680, 1066, 934},
        // A mid already at the mean gains nothing, but the side still gives.
        {1000, 1000, 0.4f, 1000, 7680, 1000, 934},
        // A side share of one half or more moves nothing.
        {1000, 1000, 0.5f, 3000, 7680, 1000, 1000},
        {1000, 1000, 0.9f, 3000, 7680, 1000, 1000},
        // A side below 125 bits is left alone.
        {1000, 100, 0.0f, 3000, 7680, 1000, 100},
        // The pair is scaled down to the granule's maximum.
        {3000, 3000, 0.5f, 3000, 3000, 1500, 1500},
        // The mid never passes 4095.
        {4090, 1000, 0.0f, 5000, 7680, 4095, 995},
    };
    for (const Case& c : cases) {
        int targ[2] = {c.mid, c.side};
        split_mid_side_bits(targ, c.side_share, c.mean, c.max);
        EXPECT_EQ(targ[0], c.expected_mid) << c.mid << "/" << c.side << " share " << c.side_share;
        EXPECT_EQ(targ[1], c.expected_side) << c.mid << "/" << c.side << " share " << c.side_share;
    }
}

TEST(BitTargets, AbrTargetGrowsOnlyAbovePerceptualEntropy700) {
    struct Case {
        int mean;
        float res;
        float pe;
        bool short_block;
        int expected;
    };
    const Case cases[] = {
        {1000, 1.0f, 700.0f, false, 1000},     // exactly 700: nothing added
        {1000, 1.0f, 714.0f, false, 1010},     // (714 - 700) / 1.4
        {1000, 0.9f, 300.0f, false, 900},      // low entropy keeps the scaled mean
        {1000, 1.0f, 714.0f, true, 1500},      // short blocks get at least mean / 2
        {1000, 1.0f, 700.0f, true, 1000},      // ... but only above 700
        {1000, 1.0f, 90000.0f, false, 2500},   // addition capped at 3 mean / 2
        {3000, 1.0f, 90000.0f, false, 4095},   // and the target at 4095
    };
    for (const Case& c : cases) {
        EXPECT_EQ(abr_granule_target(c.mean, c.res, c.pe, c.short_block), c.expected)
            << "mean " << c.mean << " pe " << c.pe << " short " << c.short_block;
    }
}

// ---- comparison of noise measurements ----------------------------------------

TEST(NoiseComparison, ModesDecideByTheirOwnCriteria) {
    struct Case {
        const char* what;
        int mode;
        NoiseSummary current;
        int current_bits;
        NoiseSummary best;
        int best_bits;
        bool better;
    };
    // {over_sum, total, max, bands_over, over_sq_sum}
    const Case cases[] = {
        {"fewer bands over", 0, {1.0f, -5.0f, 0.5f, 2, 0}, 500, {0.5f, -9.0f, 0.3f, 3, 0}, 400, true},
        {"same count, less over", 0, {0.4f, -5.0f, 0.5f, 3, 0}, 500, {0.5f, -9.0f, 0.3f, 3, 0}, 400, true},
        {"equal over sums: total decides", 0, {0.5f, -10.0f, 0.5f, 3, 0}, 500, {0.5f, -9.0f, 0.3f, 3, 0}, 400, true},
        {"lower max", 1, {0.0f, 0.0f, -0.5f, 0, 0}, 300, {0.0f, 0.0f, -0.4f, 0, 0}, 400, true},
        {"lower max but more bits when none over", 1, {0.0f, 0.0f, -0.5f, 0, 0}, 500, {0.0f, 0.0f, -0.4f, 0, 0}, 400, false},
        {"lower max, more bits, best still over", 1, {0.0f, 0.0f, 0.1f, 1, 0}, 500, {0.3f, 0.0f, 0.3f, 1, 0}, 400, true},
        {"total and max both lower", 3, {0.0f, -3.0f, -0.5f, 0, 0}, 300, {0.0f, -2.0f, -0.4f, 0, 0}, 400, true},
        {"total lower, max not", 3, {0.0f, -3.0f, -0.3f, 0, 0}, 300, {0.0f, -2.0f, -0.4f, 0, 0}, 400, false},
        {"now under, best clearly over", 4, {0.0f, -3.0f, -0.1f, 0, 0}, 500, {1.0f, -2.0f, 0.5f, 2, 0}, 400, true},
        {"either fewer over or less over", 7, {2.0f, 0.0f, 0.5f, 3, 0}, 500, {1.0f, 0.0f, 0.5f, 4, 0}, 400, true},
        {"mode 9, best over: squares decide", 9, {0.0f, 0.0f, 0.5f, 2, 30}, 500, {0.0f, 0.0f, 0.5f, 2, 40}, 400, true},
        {"mode 9, equal squares: bits decide", 9, {0.0f, 0.0f, 0.5f, 2, 40}, 399, {0.0f, 0.0f, 0.5f, 2, 40}, 400, true},
        // Both with nothing over: 10 max + bits not above the best's is not
        // enough, the try must also use fewer bits.
        {"mode 9, none over, same bits", 9, {0.0f, 0.0f, -0.5f, 0, 0}, 400, {0.0f, 0.0f, -0.2f, 0, 0}, 400, false},
        {"mode 9, none over, fewer bits", 9, {0.0f, 0.0f, -0.5f, 0, 0}, 399, {0.0f, 0.0f, -0.2f, 0, 0}, 400, true},
        {"mode 9, none over, positive max", 9, {0.0f, 0.0f, 0.1f, 0, 0}, 300, {0.0f, 0.0f, -0.2f, 0, 0}, 400, false},
    };
    const float distortion[kMaxCodedBands] = {};
    for (const Case& c : cases) {
        NoiseSummary current = c.current;
        EXPECT_EQ(noise_is_better(c.mode, current, c.current_bits, c.best, c.best_bits, distortion, 21), c.better)
            << c.what;
    }
}

TEST(NoiseComparison, Mode8RanksBySmoothDistortionSum) {
    // Each band adds log10(0.632 d^3 + 0.368): 0 at its allowed level,
    // negative below (the sum is floored at 1e-20), positive above.
    fast_log_init();
    const NoiseSummary best{0.0f, 0.0f, 10.0f, 1, 0};
    float under[kMaxCodedBands];
    std::fill(std::begin(under), std::end(under), 0.5f);
    NoiseSummary current{0.0f, 0.0f, 50.0f, 1, 0};
    EXPECT_TRUE(noise_is_better(8, current, 300, best, 400, under, 21));
    EXPECT_EQ(current.max, 1e-20f);  // the replaced measure is what becomes the best

    float over[kMaxCodedBands];
    std::fill(std::begin(over), std::end(over), 2.0f);
    NoiseSummary worse{0.0f, 0.0f, -5.0f, 1, 0};
    EXPECT_FALSE(noise_is_better(8, worse, 300, best, 400, over, 21));
    EXPECT_NEAR(worse.max, 21 * std::log10(0.632 * 8 + 0.368), 1e-3);
}

// ---- the outer loop on one granule ---------------------------------------------

// A granule of band-limited noise with a flat masking threshold 20 dB under its energy.
struct LoopGranule {
    std::unique_ptr<EncoderState> state;
    GranuleInfo gi{};
    float mag34[kGranuleLines];
    float allowed[kMaxCodedBands];

    LoopGranule(int block_type, uint32_t seed, int noise_shaping, int measure = 1) {
        state = test::make_quantizer_state(44100);
        state->config.noise_shaping = noise_shaping;
        state->config.noise_measure_long = measure;
        state->config.noise_measure_short = measure;
        gi.block_type = block_type;
        std::mt19937 rng(seed);
        std::normal_distribution<float> d(0.0f, 1.0f);
        for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = i < 400 ? d(rng) * 0.05f / (1.0f + i / 40.0f) : 0.0f;
        init_granule(*state, gi);
        float sum;
        prepare_mag34(*state, gi, mag34, sum);
        MaskingRatio ratio{};
        std::fill(std::begin(ratio.thm.l), std::end(ratio.thm.l), 0.01f);
        std::fill(std::begin(ratio.en.l), std::end(ratio.en.l), 1.0f);
        for (auto& b : ratio.thm.s) std::fill(std::begin(b), std::end(b), 0.01f);
        for (auto& b : ratio.en.s) std::fill(std::begin(b), std::end(b), 1.0f);
        compute_allowed_distortion(*state, ratio, gi, allowed);
    }

    NoiseSummary noise() {
        float distortion[kMaxCodedBands];
        NoiseSummary s;
        compute_noise(gi, allowed, distortion, s, nullptr);
        return s;
    }
};

TEST(OuterLoop, GainSearchAloneMeetsEveryTarget) {
    for (int target : {60, 200, 700, 1500, 3000, 4095}) {
        LoopGranule g(kBlockNormal, 21, 0);
        EXPECT_EQ(gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, target), 100);
        EXPECT_LE(g.gi.part2_3_length, target) << target;
        EXPECT_EQ(g.gi.part2_3_length, count_bits_quantized(*g.state, g.gi, nullptr)) << target;
        EXPECT_EQ(g.state->quantizer.last_gain[0], g.gi.global_gain);
        // The search lands close under the target, not far below it (one
        // gain step moves few bits except at the very bottom).
        if (target >= 200) {
            EXPECT_GT(g.gi.part2_3_length, target * 3 / 4) << target;
        }
    }
}

TEST(OuterLoop, NoiseShapingStaysInTargetAndNeverSoundsWorse) {
    for (int block_type : {kBlockNormal, kBlockShort}) {
        for (int target : {300, 900, 2500}) {
            LoopGranule plain(block_type, 5, 0);
            gain_search_loop(*plain.state, plain.gi, plain.allowed, plain.mag34, 0, target);
            const NoiseSummary before = plain.noise();

            LoopGranule shaped(block_type, 5, 1);
            const int over = gain_search_loop(*shaped.state, shaped.gi, shaped.allowed, shaped.mag34, 0, target);
            const NoiseSummary after = shaped.noise();
            EXPECT_LE(shaped.gi.part2_3_length + shaped.gi.scalefac_bits, target) << block_type << "/" << target;
            EXPECT_EQ(shaped.gi.part2_3_length, count_bits_quantized(*shaped.state, shaped.gi, nullptr));
            EXPECT_EQ(over, after.bands_over);
            // Mode 1 keeps the try with the lowest largest band noise.
            EXPECT_LE(after.max, before.max + 1e-6f) << block_type << "/" << target;
            // The stored scalefactors still fit their fields.
            GranuleInfo copy = shaped.gi;
            EXPECT_EQ(scalefactor_bits(*shaped.state, copy), 0);
        }
    }
}

TEST(OuterLoop, TargetBelowScalefactorBitsKeepsTheGainSearchResult) {
    LoopGranule g(kBlockNormal, 8, 1);
    const int target = 12;  // any amplified scalefactor costs more than this
    gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, target);
    EXPECT_LE(g.gi.part2_3_length, target);
    for (int b = 0; b < g.gi.band_count; ++b) EXPECT_EQ(g.gi.scalefac[b], 0) << b;
    EXPECT_EQ(g.gi.scalefac_bits, 0);
}

TEST(OuterLoop, SmallSpectrumTruncationKeepsBandsUnderTheirAllowedNoise) {
    LoopGranule g(kBlockNormal, 17, 1);
    g.state->substep_mode = 1;
    gain_search_loop(*g.state, g.gi, g.allowed, g.mag34, 0, 2500);
    // Measure again on the kept state: every band truncated from b = 8 on
    // was under its allowed distortion and may only come up to it.
    LoopGranule ref(kBlockNormal, 17, 1);
    gain_search_loop(*ref.state, ref.gi, ref.allowed, ref.mag34, 0, 2500);
    float before[kMaxCodedBands];
    float after[kMaxCodedBands];
    NoiseSummary s;
    compute_noise(ref.gi, ref.allowed, before, s, nullptr);
    compute_noise(g.gi, g.allowed, after, s, nullptr);
    int removed = 0;
    for (int i = 0; i < kGranuleLines; ++i) removed += (ref.gi.ix[i] != 0 && g.gi.ix[i] == 0);
    EXPECT_GT(removed, 0);
    for (int b = 0; b < g.gi.band_count_psy; ++b) {
        if (b < 8 || before[b] >= 1.0f) {
            EXPECT_EQ(after[b], before[b]) << b;
        } else {
            EXPECT_LE(after[b], 1.0f + 1e-5f) << b;
        }
    }
    EXPECT_LE(g.gi.part2_3_length, ref.gi.part2_3_length);
    EXPECT_EQ(g.gi.part2_3_length, count_bits_quantized(*g.state, g.gi, nullptr));
}

// ---- whole streams through the public interface ---------------------------------

constexpr int kOutBufferBytes = 147456;

struct HandleCloser {
    void operator()(EncoderParams* h) const { encoder_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleCloser>;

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

struct Encoded {
    int status = 0;  // 0, or the first failing result
    std::vector<unsigned char> bytes;
    int frames = 0;
    int frame_samples = 0;
};

// Offset of the Xing/Info frame: right after an ID3v2 tag, if any.
size_t tag_frame_offset(const std::vector<unsigned char>& bytes) {
    if (bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0) {
        const size_t size = (static_cast<size_t>(bytes[6] & 0x7F) << 21) | ((bytes[7] & 0x7F) << 14) |
                            ((bytes[8] & 0x7F) << 7) | (bytes[9] & 0x7F);
        return 10 + size + ((bytes[5] & 0x10) ? 10 : 0);
    }
    return 0;
}

Encoded encode(const StreamSetup& s, const std::vector<std::vector<float>>& pcm) {
    Encoded e;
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
    const size_t n = pcm[0].size();
    encoder_set_expected_samples(p, static_cast<uint32_t>(n));
    if (encoder_init_params(p) != 0) {
        e.status = -100;
        return e;
    }
    std::vector<unsigned char> out(kOutBufferBytes);
    constexpr size_t kBlock = 1152;
    for (size_t pos = 0; pos < n; pos += kBlock) {
        const int count = static_cast<int>(std::min(kBlock, n - pos));
        const float* right = pcm.size() > 1 ? pcm[1].data() + pos : nullptr;
        const int r = encoder_encode_buffer_float(p, pcm[0].data() + pos, right, count, out.data(), kOutBufferBytes);
        if (r < 0) {
            e.status = r;
            return e;
        }
        e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + r);
    }
    const int r = encoder_flush(p, out.data(), kOutBufferBytes);
    if (r < 0) {
        e.status = r;
        return e;
    }
    e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + r);
    const size_t tag_size = encoder_get_vbr_tag_frame(p, nullptr, 0);
    if (tag_size > 0) {
        std::vector<unsigned char> tag(tag_size);
        const size_t at = tag_frame_offset(e.bytes);
        if (encoder_get_vbr_tag_frame(p, tag.data(), tag.size()) == tag_size && at + tag_size <= e.bytes.size()) {
            std::memcpy(e.bytes.data() + at, tag.data(), tag_size);
        }
    }
    e.frames = encoder_get_frames_encoded(p);
    e.frame_samples = encoder_get_frame_samples(p);
    return e;
}

// Mean over 1152-sample segments of the per-segment SNR (each clamped to
// [-10, 60] dB), skipping segments where the reference is nearly silent:
// judges every part of the signal, not just its loudest.
double segmental_snr_db(const std::vector<float>& ref, const std::vector<float>& out) {
    constexpr size_t kSegment = 1152;
    const size_t n = std::min(ref.size(), out.size());
    double sum = 0.0;
    int segments = 0;
    for (size_t start = 0; start + kSegment <= n; start += kSegment) {
        double signal = 0.0;
        double noise = 0.0;
        for (size_t i = start; i < start + kSegment; ++i) {
            signal += static_cast<double>(ref[i]) * ref[i];
            const double d = static_cast<double>(ref[i]) - out[i];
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
std::vector<int> main_data_begins(const std::vector<unsigned char>& bytes, const test::DecodedStream& d) {
    std::vector<int> result;
    size_t at = tag_frame_offset(bytes);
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
    const test::DecodedStream d = test::decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean()) << (d.messages.empty() ? "" : d.messages.front());
    ASSERT_EQ(d.frame_count(), static_cast<size_t>(e.frames));
    ASSERT_EQ(d.samples_per_channel(), n);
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
        for (int begin : main_data_begins(e.bytes, d)) ASSERT_EQ(begin, 0);
    }
    for (int ch = 0; ch < s.channels; ++ch) {
        EXPECT_GT(segmental_snr_db(pcm[ch], d.pcm[ch]), c.min_segmental_snr_db) << "channel " << ch;
    }
}

// Music-like input; 44.1 kHz, 128 kbit/s CBR, joint stereo unless stated.
INSTANTIATE_TEST_SUITE_P(
    Settings, CbrAbrStream,
    ::testing::Values(
        StreamCase{"Default128", {}, 1, 14.0},
        StreamCase{"Stereo", {.mode = 0}, 1, 14.0},
        StreamCase{"ForcedMidSide", {.force_mid_side = 1}, 1, 14.0},
        StreamCase{"DualChannel", {.mode = 2}, 1, 12.0},
        StreamCase{"Mono", {.channels = 1, .kbps = 64}, 1, 14.0},
        StreamCase{"Crc", {.error_protection = 1}, 1, 14.0},
        StreamCase{"NoReservoir", {.no_reservoir = 1}, 1, 12.0},
        StreamCase{"FreeFormat200", {.kbps = 200, .free_format = 1}, 1, 16.0},
        StreamCase{"Mpeg1At48k", {.rate = 48000, .kbps = 160}, 1, 14.0},
        StreamCase{"Mpeg1At32k", {.rate = 32000, .kbps = 96}, 1, 12.0},
        StreamCase{"Mpeg2At22k", {.rate = 22050, .kbps = 64}, 2, 10.0},
        StreamCase{"Mpeg2At24k", {.rate = 24000, .kbps = 80}, 2, 10.0},
        StreamCase{"Mpeg2At16k", {.rate = 16000, .kbps = 48}, 2, 8.0},
        StreamCase{"Mpeg25At11k", {.rate = 11025, .kbps = 32}, 25, 6.0},
        StreamCase{"Mpeg25At12k", {.rate = 12000, .kbps = 32}, 25, 6.0},
        StreamCase{"Mpeg25At8kMono", {.rate = 8000, .channels = 1, .kbps = 16}, 25, 4.0},
        StreamCase{"Abr128", {.vbr_mode = 3, .kbps = 128}, 1, 14.0},
        StreamCase{"Abr64Mpeg2", {.rate = 22050, .vbr_mode = 3, .kbps = 64}, 2, 10.0},
        StreamCase{"AbrNoReservoir", {.vbr_mode = 3, .kbps = 160, .no_reservoir = 1}, 1, 12.0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Every bitrate of each MPEG version's table, at a rate that allows it.
TEST(CbrBitrates, EveryTableBitrateDecodesAtItsRate) {
    struct Row {
        int rate;
        int version;
        std::vector<int> kbps;
    };
    const Row rows[] = {
        {44100, 1, {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {22050, 2, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {11025, 25, {8, 16, 24, 32, 40, 48, 56, 64}},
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
            const test::DecodedStream d = test::decode_mp3(e.bytes);
            EXPECT_TRUE(d.clean()) << row.rate << " Hz, " << kbps << " kbit/s";
            ASSERT_EQ(d.frame_count(), static_cast<size_t>(e.frames)) << row.rate << " Hz, " << kbps;
            ASSERT_EQ(d.samples_per_channel(), n) << row.rate << " Hz, " << kbps;
            for (const test::FrameFacts& f : d.frames) {
                ASSERT_EQ(f.bitrate_kbps, kbps);
                ASSERT_EQ(f.version, row.version);
            }
            // More bits never sound clearly worse.
            const double snr = segmental_snr_db(pcm[0], d.pcm[0]);
            EXPECT_GT(snr, previous_snr - 1.5) << row.rate << " Hz, " << kbps << " kbit/s";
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
        const test::DecodedStream d = test::decode_mp3(e.bytes);
        EXPECT_TRUE(d.clean()) << "quality " << q;
        ASSERT_EQ(d.frame_count(), static_cast<size_t>(e.frames));
        ASSERT_EQ(d.samples_per_channel(), n) << "quality " << q;
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_GT(segmental_snr_db(pcm[ch], d.pcm[ch]), 12.0) << "quality " << q << " channel " << ch;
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
        const test::DecodedStream d = test::decode_mp3(e.bytes);
        EXPECT_TRUE(d.clean());
        ASSERT_EQ(d.samples_per_channel(), n);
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

// Floors measured on this encoder (segmental SNR over 1152-sample segments,
// one second): 1 kHz tone ~XX dB, two-tone chord ~XX dB, music-like ~XX dB at
// 128 kbit/s. A broken quantizer, a misplaced band or a wrong gain falls far
// below them; lower bitrates lose gracefully and 32 kbit/s still decodes.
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
    const test::DecodedStream d = test::decode_mp3(e.bytes);
    EXPECT_TRUE(d.clean());
    ASSERT_EQ(d.samples_per_channel(), n);
    for (int ch = 0; ch < 2; ++ch) {
        const double snr = segmental_snr_db(pcm[ch], d.pcm[ch]);
        EXPECT_GT(snr, c.min_segmental_snr_db) << "channel " << ch;
        RecordProperty("segmental_snr_db_ch" + std::to_string(ch), std::to_string(snr));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QualityFloor,
    ::testing::Values(FloorCase{"Tone128", 0, 128, 30.0}, FloorCase{"Chord128", 1, 128, 30.0},
                      FloorCase{"Music128", 2, 128, 14.0}, FloorCase{"Music64", 2, 64, 8.0},
                      FloorCase{"Music32", 2, 32, 3.0}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
