// Variable-bitrate encoding end to end: encode through the public interface,
// decode with libmpg123, and judge what a player gets: clean frames, exact
// lengths after delay and padding, bitrates within their limits, a Xing
// frame that agrees with the stream, and quality that follows -V. Then the
// frame loops driven directly with hand-made frames that no real signal
// reaches easily: the sticky failure flag, and loud old-VBR frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bitstream/reservoir.h"
#include "config/encoder_state.h"
#include "config/standard_tables.h"
#include "encoder/encoder.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"
#include "quantize/vbr_new_loop.h"
#include "quantize/vbr_old_loop.h"
#include "support/mp3_decode.h"
#include "support/signals.h"
#include "support/encoder_handle.h"
#include "support/stream_encode.h"

namespace vorn::test {
namespace {

constexpr int kVbrNew = 4;
constexpr int kVbrOld = 2;
constexpr int kBlockSamples = 1152;
// Preset shortcuts of the encoder interface: -V 4, -V 2 and -V 0 in new VBR.
constexpr int kPresetMedium = 1006;
constexpr int kPresetStandard = 1001;
constexpr int kPresetExtreme = 1002;

using vorn::test::Handle;

// Everything the error callback reported, for the test to inspect.
std::string g_errors;
int capture_error(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    g_errors += text;
    return 0;
}

struct VbrSetup {
    const char* name = "";
    int vbr_mode = kVbrNew;
    float quality = 4.0f;
    int rate = 44100;  // input and output rate
    int channels = 2;
    int min_kbps = 0;
    int max_kbps = 0;
    bool strict_min = false;
    int preset = 0;  // applied through encoder_set_preset when set
    int free_format_kbps = 0;  // free-format stream of that frame size when set
    bool xing = true;
    int algorithm_quality = -1;  // encoder_set_quality when set; 7 selects the step estimate
};

std::ostream& operator<<(std::ostream& os, const VbrSetup& s) { return os << s.name; }

Handle make_encoder(const VbrSetup& s) {
    Handle h(encoder_create());
    encoder_set_input_rate(h.get(), s.rate);
    encoder_set_output_rate(h.get(), s.rate);
    encoder_set_input_channels(h.get(), s.channels);
    encoder_set_vbr_mode(h.get(), s.vbr_mode);
    encoder_set_vbr_quality_float(h.get(), s.quality);
    if (s.min_kbps > 0) encoder_set_vbr_min_kbps(h.get(), s.min_kbps);
    if (s.max_kbps > 0) encoder_set_vbr_max_kbps(h.get(), s.max_kbps);
    encoder_set_vbr_strict_min(h.get(), s.strict_min ? 1 : 0);
    if (s.preset != 0) encoder_set_preset(h.get(), s.preset);
    if (s.algorithm_quality >= 0) encoder_set_quality(h.get(), s.algorithm_quality);
    if (s.free_format_kbps != 0) {
        encoder_set_free_format(h.get(), 1);
        encoder_set_cbr_bitrate(h.get(), s.free_format_kbps);
    }
    encoder_set_write_vbr_tag(h.get(), s.xing ? 1 : 0);
    encoder_set_auto_tags(h.get(), 0);
    encoder_set_error_callback(h.get(), capture_error);
    encoder_set_message_callback(h.get(), nullptr);
    return h;
}

// Bytes with the finished Xing frame in place, status (first negative
// result, or 0) and the frame size in samples.
using Encoded = StreamEncodeResult;

Encoded encode(const VbrSetup& s, const std::vector<float>& left, const std::vector<float>& right) {
    g_errors.clear();
    Handle h = make_encoder(s);
    return encode_stream(
        h.get(), left.size(),
        [&](size_t at, int n, unsigned char* out, int out_size) {
            return encoder_encode_buffer_float(h.get(), left.data() + at, s.channels == 2 ? right.data() + at : nullptr,
                                               n, out, out_size);
        },
        {.block_samples = kBlockSamples, .announce_length = false});
}

uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The Xing frame's fields as a player reads them.
struct XingFacts {
    bool found = false;
    uint32_t frames = 0;
    uint32_t bytes = 0;
    unsigned char toc[100] = {};
    int delay = 0;
    int padding = 0;
    size_t frame_bytes = 0;  // size of the Xing frame itself
};

XingFacts read_xing(const std::vector<unsigned char>& s) {
    XingFacts x;
    if (s.size() < 200) return x;
    for (size_t at = 4; at < 48; ++at) {
        if (std::memcmp(&s[at], "Xing", 4) != 0) continue;
        const unsigned char* p = &s[at];
        if (be32(p + 4) != 0x0F) return x;
        x.found = true;
        x.frames = be32(p + 8);
        x.bytes = be32(p + 12);
        std::memcpy(x.toc, p + 16, 100);
        const unsigned char* dp = p + 141;
        x.delay = (dp[0] << 4) | (dp[1] >> 4);
        x.padding = ((dp[1] & 0x0F) << 8) | dp[2];
        break;
    }
    // Size of the Xing frame from its own header.
    const bool mpeg1 = (s[1] & 0x08) != 0;
    const int row = mpeg1 ? 1 : ((s[1] & 0x10) ? 0 : 2);
    static constexpr int kRates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    const int kbps = encoder_get_bitrate_table_entry(row, s[2] >> 4);
    const int rate = kRates[row][(s[2] >> 2) & 3];
    x.frame_bytes = size_t((mpeg1 ? 144000 : 72000) * kbps / rate + ((s[2] >> 1) & 1));
    return x;
}

std::vector<float> music(size_t n, int rate, int channel) { return music_like(n, rate, channel, 7); }

double average_kbps(const DecodedStream& d) {
    if (d.frames.empty() || d.sample_rate == 0) return 0.0;
    const double seconds = double(d.frame_count()) * (d.frames[0].version == 1 ? 1152 : 576) / d.sample_rate;
    return double(d.bytes_in_frames) * 8.0 / seconds / 1000.0;
}

// ---- a stream a player accepts, at every setting ----

class VbrStream : public ::testing::TestWithParam<VbrSetup> {};

TEST_P(VbrStream, DecodesCleanlyWithExactLengthAndAnAgreeingXingFrame) {
    const VbrSetup s = GetParam();
    const size_t n = size_t(s.rate) * 3 / 2 + 321;  // not a whole number of frames
    const std::vector<float> left = music(n, s.rate, 0);
    const std::vector<float> right = music(n, s.rate, 1);
    const Encoded e = encode(s, left, right);
    ASSERT_EQ(e.status, 0) << g_errors;
    EXPECT_EQ(g_errors, "");

    const DecodedStream d = decode_mp3(e.bytes);
    ASSERT_TRUE(d.clean()) << (d.messages.empty() ? "" : d.messages.front());
    EXPECT_EQ(d.sample_rate, s.rate);
    EXPECT_EQ(d.channels, s.channels);
    EXPECT_EQ(d.samples_per_channel(), n);

    // Every frame, padding included (a gapless decoder may skip frames that
    // hold nothing but padding).
    const DecodedStream all = decode_mp3(e.bytes, {.gapless = false});
    ASSERT_TRUE(all.clean());
    const XingFacts x = read_xing(e.bytes);
    ASSERT_TRUE(x.found);
    EXPECT_EQ(x.frames, all.frame_count());
    EXPECT_EQ(x.bytes, e.bytes.size());
    EXPECT_EQ(x.frame_bytes + all.bytes_in_frames, e.bytes.size());
    EXPECT_EQ(size_t(x.delay) + n + size_t(x.padding), all.frame_count() * size_t(e.frame_samples));
    EXPECT_EQ(all.samples_per_channel(), all.frame_count() * size_t(e.frame_samples));

    // Seeking to 50 % by the TOC lands within one TOC step (1 %) of the
    // middle of the stream in time. The TOC counts audio frames only while a
    // player scales it by the whole stream, Xing frame included, and it
    // samples whole frames: both widen the step a little on short streams.
    const size_t target = size_t(x.toc[50]) * e.bytes.size() / 256;
    size_t offset = x.frame_bytes;
    size_t frame = 0;
    while (frame < all.frame_count() && offset + all.frames[frame].frame_bytes <= target) {
        offset += all.frames[frame].frame_bytes;
        ++frame;
    }
    const double where = double(frame) / double(all.frame_count());
    const double tolerance =
        0.01 + 1.0 / double(all.frame_count()) + 0.5 * double(x.frame_bytes) / double(e.bytes.size());
    EXPECT_NEAR(where, 0.5, tolerance);

    // Every frame within the limits; below the minimum only at index 1
    // (analog silence), never with a strict minimum.
    const int min_kbps = s.min_kbps > 0 ? s.min_kbps : 0;
    const int max_kbps = s.max_kbps > 0 ? s.max_kbps : 320;
    for (const FrameFacts& f : all.frames) {
        EXPECT_LE(f.bitrate_kbps, max_kbps);
        if (f.bitrate_kbps < min_kbps) {
            EXPECT_FALSE(s.strict_min) << f.bitrate_kbps;
            EXPECT_EQ(f.bitrate_kbps, encoder_get_bitrate_table_entry(f.version == 1 ? 1 : (f.version == 2 ? 0 : 2), 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VbrStream,
    ::testing::Values(VbrSetup{"V0", kVbrNew, 0.0f}, VbrSetup{"V2", kVbrNew, 2.0f}, VbrSetup{"V4_5", kVbrNew, 4.5f},
                      VbrSetup{"V9_999", kVbrNew, 9.999f}, VbrSetup{"old_V2", kVbrOld, 2.0f},
                      VbrSetup{"mono_V2", kVbrNew, 2.0f, 44100, 1},
                      VbrSetup{"V2_step_estimate", kVbrNew, 2.0f, 44100, 2, 0, 0, false, 0, 0, true, 7},
                      VbrSetup{"preset_medium", kVbrNew, 4.0f, 44100, 2, 0, 0, false, kPresetMedium},
                      VbrSetup{"preset_standard", kVbrNew, 4.0f, 44100, 2, 0, 0, false, kPresetStandard},
                      VbrSetup{"preset_extreme", kVbrNew, 4.0f, 44100, 2, 0, 0, false, kPresetExtreme},
                      VbrSetup{"limits_96_160", kVbrNew, 2.0f, 44100, 2, 96, 160},
                      VbrSetup{"strict_128", kVbrNew, 4.0f, 44100, 2, 128, 0, true},
                      VbrSetup{"old_limits_64_128", kVbrOld, 4.0f, 44100, 2, 64, 128, true},
                      VbrSetup{"mpeg2_22050", kVbrNew, 2.0f, 22050},
                      VbrSetup{"old_max_32", kVbrOld, 0.0f, 44100, 2, 32, 32},
                      VbrSetup{"new_max_32", kVbrNew, 0.0f, 44100, 2, 32, 32}, VbrSetup{"mpeg2_16000_old", kVbrOld, 4.0f, 16000},
                      VbrSetup{"mpeg2_5_11025", kVbrNew, 4.0f, 11025}, VbrSetup{"mpeg2_5_8000_mono", kVbrNew, 6.0f, 8000, 1}),
    [](const ::testing::TestParamInfo<VbrSetup>& info) { return std::string(info.param.name); });

// Free format: one frame size for the whole stream, chosen by the caller; the
// new VBR search must fit every frame into it. A player sizes free-format
// frames from the distance between the first two headers, so the Xing frame
// in front must be just as long, and the tag then trims the stream exactly.
TEST(VbrFreeFormat, EveryFrameHasTheChosenSize) {
    VbrSetup s{"", kVbrNew, 0.0f};
    s.free_format_kbps = 256;
    const size_t n = 44100 + 777;
    const std::vector<float> left = music(n, 44100, 0);
    const std::vector<float> right = music(n, 44100, 1);
    const Encoded e = encode(s, left, right);
    ASSERT_EQ(e.status, 0) << g_errors;
    const DecodedStream d = decode_mp3(e.bytes, {.gapless = false});
    ASSERT_TRUE(d.clean()) << (d.messages.empty() ? "" : d.messages.front());
    ASSERT_GT(d.frame_count(), 0u);
    // 256 kbit/s at 44100 Hz: 835 bytes, 836 with the padding slot; the Xing
    // frame is the unpadded size.
    constexpr size_t kTagFrameBytes = 835;
    for (const FrameFacts& f : d.frames) {
        EXPECT_GE(f.frame_bytes, 835);
        EXPECT_LE(f.frame_bytes, 836);
    }
    EXPECT_EQ(d.bytes_in_frames + kTagFrameBytes, e.bytes.size());
    EXPECT_EQ(d.samples_per_channel(), d.frame_count() * 1152);
    const DecodedStream trimmed = decode_mp3(e.bytes);
    ASSERT_TRUE(trimmed.clean());
    EXPECT_EQ(trimmed.samples_per_channel(), n);
}

// ---- rate follows quality ----

TEST(VbrQuality, AverageBitrateFallsAsTheQualityNumberRises) {
    const int rate = 44100;
    const size_t n = rate * 2;
    const std::vector<float> left = music(n, rate, 0);
    const std::vector<float> right = music(n, rate, 1);
    std::vector<double> kbps;
    for (float q : {0.0f, 2.0f, 4.0f, 6.0f, 9.0f}) {
        VbrSetup s{"", kVbrNew, q};
        const Encoded e = encode(s, left, right);
        ASSERT_EQ(e.status, 0) << "V" << q << ": " << g_errors;
        const DecodedStream d = decode_mp3(e.bytes);
        ASSERT_TRUE(d.clean());
        kbps.push_back(average_kbps(d));
    }
    for (size_t i = 1; i < kbps.size(); ++i) {
        EXPECT_GT(kbps[i - 1], kbps[i]) << "step " << i << ": " << kbps[i - 1] << " kbit/s then " << kbps[i];
    }
}

TEST(VbrQuality, DecodedSignalFollowsTheInputAtHighQuality) {
    const int rate = 44100;
    const size_t n = rate;
    const std::vector<double> freqs = {440.0, 1000.0, 3100.0};
    const std::vector<float> left = chord(n, freqs, rate, 0.4);
    for (int mode : {kVbrNew, kVbrOld}) {
        VbrSetup s{"", mode, 2.0f, rate, 1};
        const Encoded e = encode(s, left, left);
        ASSERT_EQ(e.status, 0) << g_errors;
        const DecodedStream d = decode_mp3(e.bytes);
        ASSERT_TRUE(d.clean());
        ASSERT_EQ(d.samples_per_channel(), n);
        // Gapless output is aligned with the input; a broken quantizer or a
        // misplaced band cannot reach this.
        EXPECT_GT(snr_db(left, d.pcm[0]), 30.0)
            << "mode " << mode << ": rms in " << rms(left) << ", out " << rms(d.pcm[0]);
    }
}

// ---- silence ----

TEST(VbrSilence, CodedAtTheLowestIndexOrTheStrictMinimum) {
    struct Case {
        const char* what;
        VbrSetup setup;
        int expected_kbps;
    };
    const Case cases[] = {
        {"new V0", {"", kVbrNew, 0.0f}, 32},
        {"new V0, minimum 128", {"", kVbrNew, 0.0f, 44100, 2, 128}, 32},
        {"new V0, strict minimum 128", {"", kVbrNew, 0.0f, 44100, 2, 128, 0, true}, 128},
        {"old V2", {"", kVbrOld, 2.0f}, 32},
        {"old V2, strict minimum 96", {"", kVbrOld, 2.0f, 44100, 2, 96, 0, true}, 96},
        {"new V2 at 22050 Hz", {"", kVbrNew, 2.0f, 22050}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = size_t(c.setup.rate);
        const std::vector<float> zero(n, 0.0f);
        const Encoded e = encode(c.setup, zero, zero);
        ASSERT_EQ(e.status, 0) << g_errors;
        const DecodedStream d = decode_mp3(e.bytes);
        ASSERT_TRUE(d.clean());
        EXPECT_EQ(d.samples_per_channel(), n);
        for (const FrameFacts& f : d.frames) EXPECT_EQ(f.bitrate_kbps, c.expected_kbps);
    }
}

// ---- the sticky failure flag ----

TEST(VbrFailure, AFrameThatCannotFitStopsEveryLaterFrame) {
    VbrSetup s{"", kVbrNew, 2.0f};
    Handle h = make_encoder(s);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    g_errors.clear();
    const std::vector<float> music_block = music(kBlockSamples * 4, 44100, 0);
    std::vector<unsigned char> out(147456);
    ASSERT_GE(encoder_encode_buffer_float(h.get(), music_block.data(), music_block.data(), kBlockSamples * 4, out.data(),
                                          int(out.size())),
              0);

    // A loud granule whose ceiling no step can meet: the new VBR search
    // reports its internal error and raises the failure flag.
    EncoderState& state = *h->state;
    GranuleInfo& gi = state.side_info.granule[0][0];
    gi.block_type = kBlockNormal;
    gi.mixed_block_flag = 0;
    for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = (i % 2 ? 1.0f : -1.0f) * 20000.0f;
    init_granule(state, gi);
    for (int b = 0; b < kMaxCodedBands; ++b) gi.energy_above_threshold[b] = 1;
    static float mag34[2][2][kGranuleLines];
    static float allowed[2][2][kMaxCodedBands];
    std::fill(&allowed[0][0][0], &allowed[0][0][0] + 2 * 2 * kMaxCodedBands, 1e-3f);
    float sum = 0.0f;
    ASSERT_TRUE(prepare_mag34(state, gi, mag34[0][0], sum));
    const int max_bits[2][2] = {{4, 0}, {0, 0}};
    const int used = vbr_new_encode_frame(state, mag34, allowed, max_bits);
    EXPECT_GT(used, 4);
    EXPECT_NE(g_errors.find("INTERNAL ERROR IN VBR NEW CODE (1313), please send bug report\nmaxbits=4 usedbits="),
              std::string::npos)
        << g_errors;
    EXPECT_EQ(state.encode_failed, 1);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(encoder_encode_buffer_float(h.get(), music_block.data(), music_block.data(), kBlockSamples * 4,
                                              out.data(), int(out.size())),
                  ENCODER_STATUS_FRAME_DOES_NOT_FIT);
    }
}

// Old VBR frames built by hand: every granule normal and far too loud for
// its ceilings (full-band lines of 20000 against a tiny masking threshold).
class VbrOldLoop : public ::testing::Test {
protected:
    void start(const VbrSetup& s) {
        handle = make_encoder(s);
        ASSERT_EQ(encoder_init_params(handle.get()), 0);
        g_errors.clear();
        state = handle->state;
        state->mode_extension = 0;
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < 2; ++ch) {
                GranuleInfo& gi = state->side_info.granule[gr][ch];
                gi.block_type = kBlockNormal;
                gi.mixed_block_flag = 0;
                for (int i = 0; i < kGranuleLines; ++i) gi.xr[i] = (i % 2 ? 1.0f : -1.0f) * 20000.0f;
                std::fill(std::begin(ratio[gr][ch].thm.l), std::end(ratio[gr][ch].thm.l), 1e-6f);
                std::fill(std::begin(ratio[gr][ch].en.l), std::end(ratio[gr][ch].en.l), 1.0f);
                pe[gr][ch] = 3000.0f;
            }
        }
    }
    void run() { vbr_old_frame_loop(*state, pe, side_share, ratio); }

    Handle handle;
    EncoderState* state = nullptr;
    MaskingRatio ratio[2][2] = {};
    float pe[2][2] = {};
    const float side_share[2] = {0.5f, 0.5f};
};

// The largest frame at 32 kbit/s: the search must end, keep the encoder
// usable and leave a frame that its bits hold.
TEST_F(VbrOldLoop, AFrameFarTooLoudForItsCeilingsStillEndsWithinTheLargestFrame) {
    start({"", kVbrOld, 2.0f, 44100, 2, 32, 32});
    ASSERT_EQ(state->config.vbr_max_index, 1);
    // Bits of the one frame the loop may choose, with the reservoir as it is.
    state->bitrate_index = 1;
    int mean_bits = 0;
    const int frame_bits = reservoir_frame_begin(*state, mean_bits);

    run();

    EXPECT_EQ(state->encode_failed, 0);
    EXPECT_EQ(g_errors, "");
    EXPECT_EQ(state->bitrate_index, 1);
    int used = 0;
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            const GranuleInfo& gi = state->side_info.granule[gr][ch];
            used += gi.part2_3_length + gi.scalefac_bits;
        }
    }
    EXPECT_LE(used, frame_bits);
}

// Mono at up to 320 kbit/s: even the largest try of the bisection misses its
// target at the coarsest gain, so each try may drop lines from the top to
// meet it. A later, larger try must start again from every line the granule
// has, or the granule ends with only what its first, smallest try could keep.
TEST_F(VbrOldLoop, ALoudGranuleKeepsTheLinesItsLargestTryCanAfford) {
    start({"", kVbrOld, 2.0f, 44100, 1});
    ASSERT_EQ(state->config.coded_channels, 1);

    run();

    ASSERT_EQ(state->encode_failed, 0);
    // What a decoder reconstructs, against the lines: losing the top lines
    // would leave almost half of the energy as noise.
    for (int gr = 0; gr < 2; ++gr) {
        const GranuleInfo& gi = state->side_info.granule[gr][0];
        const GranuleInfo& first = state->side_info.granule[0][0];
        double energy = 0.0, noise = 0.0;
        int line = 0;
        for (int b = 0; b < 22 && line < kGranuleLines; ++b) {
            const int sf = gi.scalefac[b] < 0 ? first.scalefac[b] : gi.scalefac[b];  // -1: shared with granule 0
            const int pre = gi.preflag ? kPretab[b] : 0;
            const int step = gi.global_gain - ((sf + pre) << (gi.scalefac_scale + 1));
            for (int i = line; i < line + gi.band_width[b]; ++i) {
                const double decoded = double(pow_4_3_table[gi.ix[i]]) * step_of_index(step);
                energy += double(gi.xr[i]) * gi.xr[i];
                noise += (std::fabs(gi.xr[i]) - decoded) * (std::fabs(gi.xr[i]) - decoded);
            }
            line += gi.band_width[b];
        }
        EXPECT_LT(noise / energy, 0.25) << "granule " << gr << ", bits " << gi.part2_3_length;
    }
}

}  // namespace
}  // namespace vorn::test
