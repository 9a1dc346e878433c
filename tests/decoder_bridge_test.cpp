// The decoder bridge on our own output, and the measurement of the encoded
// output it drives: peak sample, no-clip advice and the tag's peak field.
#include "input/decoder_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "support/measured_encode.h"
#include "support/mp3_decode.h"
#include "support/signals.h"
#include "support/stream_encode.h"
#include "support/encoder_handle.h"

namespace vorn {
namespace {

using test::measured_encode;
using test::MeasuredEncodeResult;
using test::MeasuredEncodeSetup;

// The 16-bit full scale. The peak field's expected value divides a peak by it before scaling by
// 2^23.
constexpr float kFullScale = 32767.0f;
// The most samples one bridge call can return. Every output buffer here is sized to it.
constexpr int kFrame = kDecoderBridgeMaxFrameSamples;

using vorn::test::Handle;

// Everything the bridge decodes from `stream`, fed in pieces of `piece` bytes
// (so frames arrive split), per channel.
struct BridgeOutput {
    // Samples in decode order, appended across calls. errors counts calls that returned a negative
    // value.
    std::vector<float> left, right;
    int errors = 0;
};

// Each piece is passed once. Further calls pass null and 0 to drain frames the decoder already
// holds, until a call returns 0 or less. A failed create yields empty output.
BridgeOutput decode_through_bridge(const std::vector<unsigned char>& stream, size_t piece) {
    DecoderBridgePtr bridge(decoder_bridge_create());
    BridgeOutput out;
    if (bridge == nullptr) return out;
    std::vector<float> left(kFrame), right(kFrame);
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
        // The last piece may be shorter than piece.
        size_t count = std::min(piece, stream.size() - pos);
        const unsigned char* bytes = stream.data() + pos;
        for (;;) {
            const int n = decoder_bridge_decode_float(bridge.get(), bytes, count, left.data(), right.data());
            bytes = nullptr;  // later calls only drain what the decoder holds
            count = 0;
            if (n < 0) ++out.errors;
            if (n <= 0) break;
            out.left.insert(out.left.end(), left.begin(), left.begin() + n);
            out.right.insert(out.right.end(), right.begin(), right.begin() + n);
        }
    }
    return out;
}

std::vector<float> tone(size_t count, double amplitude) { return test::sine(count, 1000.0, 44100, amplitude); }

// Gapless trimming is off, so the reference decoder keeps the encoder's delay and padding, and the
// bridge must return exactly as many samples. 97-byte pieces split frames across calls. The bridge
// works on a scale 32768 times the player's floats, and must agree within 0.01.
TEST(DecoderBridgeTest, DecodesOurStreamAsAPlayerDoesWhenFedInPieces) {
    const std::vector<float> left = tone(20000, 0.5);
    const std::vector<float> right = test::sine(20000, 440.0, 44100, 0.3);
    const MeasuredEncodeResult encoded = measured_encode({}, left, right);
    ASSERT_TRUE(encoded.ok);

    test::DecodeOptions every_sample;
    every_sample.gapless = false;
    const test::DecodedStream player = test::decode_mp3(encoded.stream, every_sample);
    ASSERT_EQ(player.channels, 2);
    // More than the 20000 input samples, because delay and padding are not trimmed.
    ASSERT_GT(player.samples_per_channel(), 20000u);

    for (size_t piece : {size_t{97}, size_t{4096}}) {
        const BridgeOutput bridge = decode_through_bridge(encoded.stream, piece);
        EXPECT_EQ(bridge.errors, 0) << piece;
        ASSERT_EQ(bridge.left.size(), player.samples_per_channel()) << piece;
        float worst = 0.0f;
        for (size_t i = 0; i < bridge.left.size(); ++i) {
            worst = std::max(worst, std::fabs(bridge.left[i] - 32768.0f * player.pcm[0][i]));
            worst = std::max(worst, std::fabs(bridge.right[i] - 32768.0f * player.pcm[1][i]));
        }
        EXPECT_LE(worst, 0.01f) << piece << "-byte pieces";
    }
}

// For a mono stream, every returned block is a full frame in the left array. The right array keeps
// its sentinel value throughout. The peak should be the input's half scale times the scale the
// encoder applied, within 3% of full scale.
TEST(DecoderBridgeTest, MonoStreamWritesTheLeftArrayOnly) {
    MeasuredEncodeSetup mono;
    mono.channels = 1;
    mono.cbr_kbps = 64;
    const std::vector<float> left = tone(5000, 0.5);
    const MeasuredEncodeResult encoded = measured_encode(mono, left, {});
    ASSERT_TRUE(encoded.ok);

    DecoderBridgePtr bridge(decoder_bridge_create());
    ASSERT_NE(bridge, nullptr);
    constexpr float kUntouched = 12345.0f;
    std::vector<float> l(kFrame), r(kFrame, kUntouched);
    const unsigned char* bytes = encoded.stream.data();
    size_t count = encoded.stream.size();
    int frames = 0;
    float peak = 0.0f;
    // The loop stops at the first non-positive return. The stream is fed once, then drained with
    // null and 0.
    for (int n; (n = decoder_bridge_decode_float(bridge.get(), bytes, count, l.data(), r.data())) > 0;) {
        bytes = nullptr;
        count = 0;
        EXPECT_EQ(n, kFrame);
        ++frames;
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(l[i]));
    }
    EXPECT_GE(frames, 5);
    EXPECT_NEAR(peak, 0.5f * kFullScale * encoded.applied_scale, 0.03f * kFullScale);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float s) { return s == kUntouched; }));
}

// Input that holds no complete frame returns 0, not an error: nothing at all, 3000 zero bytes, or
// a frame header alone. decoder_bridge_delete must accept null.
TEST(DecoderBridgeTest, AsksForMoreUntilAFrameIsComplete) {
    DecoderBridgePtr bridge(decoder_bridge_create());
    ASSERT_NE(bridge, nullptr);
    std::vector<float> l(kFrame), r(kFrame);
    EXPECT_EQ(decoder_bridge_decode_float(bridge.get(), nullptr, 0, l.data(), r.data()), 0);
    const std::vector<unsigned char> zeros(3000, 0);
    EXPECT_EQ(decoder_bridge_decode_float(bridge.get(), zeros.data(), zeros.size(), l.data(), r.data()), 0);
    // A frame header alone (MPEG-1 Layer III, 128 kbps, 44100 Hz) is not a frame.
    const unsigned char header[4] = {0xFF, 0xFB, 0x90, 0x64};
    EXPECT_EQ(decoder_bridge_decode_float(bridge.get(), header, sizeof header, l.data(), r.data()), 0);
    decoder_bridge_delete(nullptr);
}

// Output measurement through the public interface.
struct PeakCase {
    const char* name;
    double amplitude;
    bool square;  // a hard-clipped sine: its coded form overshoots full scale
    // Whether the encoder is asked to measure its decoded output.
    bool measure;
};

// Lets gtest print a case by its name.
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class OutputPeakTest : public testing::TestWithParam<PeakCase> {};

// Reads four bytes, most significant first.
uint32_t big_endian32(const std::vector<unsigned char>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Offset of "Info" or "Xing" in the tag frame, where the tag fields are counted from.
size_t tag_base(const std::vector<unsigned char>& frame) {
    // Scans byte by byte and returns the first match, or npos when there is none.
    for (size_t i = 0; i + 4 <= frame.size(); ++i) {
        const std::string magic(frame.begin() + i, frame.begin() + i + 4);
        if (magic == "Info" || magic == "Xing") return i;
    }
    return std::string::npos;
}

TEST_P(OutputPeakTest, PeakAndNoClipAdviceDescribeTheDecodedOutput) {
    const PeakCase c = GetParam();
    // For the square case, a sine at 4 times the amplitude is clamped to plus or minus the
    // amplitude. With amplitude 1.0, a 4.0 sine is clipped to plus or minus 1.
    std::vector<float> signal = tone(44100, c.square ? 4.0 * c.amplitude : c.amplitude);
    if (c.square) {
        for (float& s : signal) s = std::clamp(s, static_cast<float>(-c.amplitude), static_cast<float>(c.amplitude));
    }
    // The louder channel is the right one: both channels count.
    std::vector<float> quiet_left = signal;
    // The left channel is a quarter as loud, so the reported peak must come from the right
    // channel.
    for (float& s : quiet_left) s *= 0.25f;
    MeasuredEncodeSetup setup;
    setup.measure_output = c.measure;
    const MeasuredEncodeResult r = measured_encode(setup, quiet_left, signal);
    ASSERT_TRUE(r.ok);

    const size_t m = tag_base(r.tag_frame);
    ASSERT_NE(m, std::string::npos);
    // The peak field lies 131 bytes past the "Info" or "Xing" magic, stored big-endian.
    const uint32_t peak_field = big_endian32(r.tag_frame, m + 131);
    // Without measurement, the peak is 0, no scale is advised (-1), and the tag field stays 0.
    if (!c.measure) {
        EXPECT_EQ(r.output_peak, 0.0f);
        EXPECT_EQ(r.headroom_scale, -1.0f);
        EXPECT_EQ(peak_field, 0u);
        return;
    }
    // The field is the peak as a fraction of full scale times 2^23, rounded. A peak of 16383.5 is
    // 0.5 of full scale, so 4194304 + 0.5 is expected, within 1.
    EXPECT_NEAR(peak_field, r.output_peak / kFullScale * 8388608.0 + 0.5, 1.0);

    const float input_peak = static_cast<float>(c.amplitude) * kFullScale * r.applied_scale;
    if (c.amplitude == 0.0) {
        EXPECT_EQ(r.output_peak, 0.0f);
        EXPECT_EQ(r.headroom_gain_change, 0);
        EXPECT_EQ(r.headroom_scale, -1.0f);
    } else if (!c.square) {
        EXPECT_NEAR(r.output_peak, input_peak, 0.03f * input_peak);
        // The gain change is in tenths of a dB. A peak at half scale gives 20·log10(0.5) ≈ -6.02
        // dB, so about -60.
        EXPECT_NEAR(r.headroom_gain_change / 10.0, 20.0 * std::log10(r.output_peak / kFullScale), 0.1);
        // A peak below full scale gets no scale advice (-1).
        EXPECT_EQ(r.headroom_scale, -1.0f);
    } else {
        // The advice must bring the decoded peak to full scale, and be the
        // largest such scale on its 0.01 grid.
        ASSERT_GT(r.output_peak, kFullScale);
        EXPECT_GE(r.headroom_gain_change, 1);
        EXPECT_LE(r.headroom_scale * r.output_peak, kFullScale);
        // One more 0.01 step would push the scaled peak past full scale.
        EXPECT_GT((r.headroom_scale + 0.01f) * r.output_peak, kFullScale);
    }
}

// Each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Signals, OutputPeakTest,
                         testing::Values(PeakCase{"half_scale_sine", 0.5, false, true},
                                         PeakCase{"silence", 0.0, false, true},
                                         PeakCase{"full_scale_square", 1.0, true, true},
                                         PeakCase{"not_measured", 1.0, true, false}),
                         [](const testing::TestParamInfo<PeakCase>& info) { return info.param.name; });

// With measurement on, decode mode 1 must leave the state without a decoder bridge, and mode 0
// must create one.
TEST(OutputMeasurementTest, DecodeModeStartsNoDecoder) {
    for (int decode_mode : {0, 1}) {
        Handle h(encoder_create());
        encoder_set_measure_output(h.get(), 1);
        encoder_set_decode_mode(h.get(), decode_mode);
        ASSERT_EQ(encoder_init_params(h.get()), 0);
        EXPECT_EQ(h->state->decoder_bridge == nullptr, decode_mode == 1) << decode_mode;
    }
}

// In a gapless chain each output stream reports its own peak.
TEST(OutputMeasurementTest, RestartingTheStreamForgetsThePeak) {
    // encoder_init_params runs here, so the stream helper skips initialising. It flushes gapless,
    // and no tag frame is written.
    Handle h(encoder_create());
    encoder_set_measure_output(h.get(), 1);
    encoder_set_write_vbr_tag(h.get(), 0);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const std::vector<float> loud = tone(20000, 0.8);
    const test::StreamEncodeResult encoded = test::encode_float_stream(
        h.get(), {loud, loud},
        {.block_samples = kFrame, .initialise = false, .flush = test::StreamFlush::kGapless, .write_tag_frame = false});
    ASSERT_EQ(encoded.status, 0);
    // A 0.8-amplitude tone must register a peak above half scale before the restart clears it.
    EXPECT_GT(encoder_get_output_peak(h.get()), 0.5f * kFullScale);
    ASSERT_EQ(encoder_restart_stream(h.get()), 0);
    EXPECT_EQ(encoder_get_output_peak(h.get()), 0.0f);
}

}  // namespace
}  // namespace vorn
