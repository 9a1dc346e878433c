// Sample intake from the inside: the counts that decide when frames are coded
// and how much silence the flush appends, and the conversion's mixing.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "input/sample_conversion.h"
#include "support/encoder_handle.h"

namespace vorn {
namespace {

using vorn::test::Handle;

struct CountCase {
    const char* name;
    int rate;
    int kbps;
    int samples;
    int frames_while_feeding;
    int pending_after_feeding;
    int padding;
    int frames_from_flush;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class IntakeCounts : public ::testing::TestWithParam<CountCase> {};

// The frame buffer starts with 528 zeros and pending_samples at 1728; a frame
// is coded once a frame plus 752 samples are buffered; the flush pads to
// whole frames with at least 576 samples of silence.
TEST_P(IntakeCounts, FramesPendingAndPadding) {
    const CountCase& c = GetParam();
    Handle h(encoder_create());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->state->intake.pending_samples, 1728);
    EXPECT_EQ(h->state->intake.frame_buffer_fill, 528);
    EXPECT_EQ(h->state->intake.encoder_delay, 576);
    encoder_set_input_rate(h.get(), c.rate);
    encoder_set_output_rate(h.get(), c.rate);
    encoder_set_cbr_bitrate(h.get(), c.kbps);
    ASSERT_EQ(encoder_init_params(h.get()), 0);

    std::vector<float> pcm(static_cast<size_t>(c.samples), 0.0f);
    std::vector<unsigned char> out(147456);
    ASSERT_GE(encoder_encode_buffer_float(h.get(), pcm.data(), pcm.data(), c.samples, out.data(), 0), 0);
    EXPECT_EQ(encoder_get_frames_encoded(h.get()), c.frames_while_feeding);
    EXPECT_EQ(h->state->intake.pending_samples, c.pending_after_feeding);

    ASSERT_GE(encoder_flush(h.get(), out.data(), 0), 0);
    EXPECT_EQ(h->state->intake.encoder_padding, c.padding);
    EXPECT_EQ(encoder_get_frames_encoded(h.get()), c.frames_while_feeding + c.frames_from_flush);
    EXPECT_EQ(h->state->intake.pending_samples, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, IntakeCounts,
    ::testing::Values(
        // Fill 528 + 115200 leaves 1680 < 1904 after 99 frames; pending
        // 1728 + 115200 - 99 * 1152 = 2880; end 1728, padding 576: 2 frames.
        CountCase{"Mpeg1", 44100, 128, 115200, 99, 2880, 576, 2},
        // 528 + 1: no frame yet; end 577 gives padding 575, below 576, so a
        // whole frame more: 1727, and (577 + 1727) / 1152 = 2 frames.
        CountCase{"Mpeg1OneSample", 44100, 128, 1, 0, 1729, 1727, 2},
        // One granule per frame: 576 + 752 = 1328 needed. 51 frames while
        // feeding, pending 1728 + 30000 - 51 * 576 = 2352; end 1200, padding
        // 576 - 48 = 528 is below 576: 1104, and (1200 + 1104) / 576 = 4.
        CountCase{"Mpeg2", 24000, 64, 30000, 51, 2352, 1104, 4}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// After a full flush the next samples start a new count at 1728 while the
// frame buffer keeps its place.
TEST(IntakeCounts, EncodingAfterAFlushRestartsThePendingCount) {
    Handle h(encoder_create());
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    std::vector<float> pcm(3000, 0.0f);
    std::vector<unsigned char> out(147456);
    ASSERT_GE(encoder_encode_buffer_float(h.get(), pcm.data(), pcm.data(), 3000, out.data(), 0), 0);
    ASSERT_GE(encoder_flush(h.get(), out.data(), 0), 0);
    const int fill = h->state->intake.frame_buffer_fill;
    ASSERT_GE(encoder_encode_buffer_float(h.get(), pcm.data(), pcm.data(), 100, out.data(), 0), 0);
    EXPECT_EQ(h->state->intake.pending_samples, 1728 + 100);
    EXPECT_EQ(h->state->intake.frame_buffer_fill, fill + 100);
}

// The channel matrix mixes before the range check: a mono downmix of two
// in-range channels is judged on the mix, and each output row is checked.
TEST(SampleConversion, MixesThroughTheChannelMatrix) {
    const float downmix[2][2] = {{0.5f, 0.5f}, {0.0f, 0.0f}};
    const float left[2] = {1.0f, 4096.0f};
    const float right[2] = {-0.5f, 4096.0f};
    float out0[2] = {};
    float out1[2] = {};
    ASSERT_TRUE(convert_samples(left, right, 2, kFloatSamples, downmix, out0, out1));
    EXPECT_FLOAT_EQ(out0[0], 0.25f * 32767.0f);
    EXPECT_FLOAT_EQ(out0[1], 4096.0f * 32767.0f);
    EXPECT_EQ(out1[0], 0.0f);

    // Swapped channels with gain: the right row alone goes out of range.
    const float cross[2][2] = {{0.0f, 1.0f}, {2.0f, 0.0f}};
    const float quiet_right[2] = {0.0f, 0.0f};
    EXPECT_FALSE(convert_samples(left, quiet_right, 2, kFloatSamples, cross, out0, out1));
}

// 16-bit input skips the range check when no sample can leave the range, but
// a matrix that sums two full-scale channels past it is refused.
TEST(SampleConversion, Int16MixBeyondTheRangeIsRefused) {
    const int16_t loud[1] = {32767};
    float out0[1];
    float out1[1];
    const float safe[2][2] = {{4096.0f, 0.0f}, {0.0f, 4096.0f}};
    EXPECT_TRUE(convert_samples(loud, loud, 1, kSilenceSamples, safe, out0, out1));
    EXPECT_FLOAT_EQ(out0[0], 32767.0f * 4096.0f);
    const float summing[2][2] = {{4096.0f, 4096.0f}, {0.0f, 0.0f}};
    EXPECT_FALSE(convert_samples(loud, loud, 1, kSilenceSamples, summing, out0, out1));
}

}  // namespace
}  // namespace vorn
