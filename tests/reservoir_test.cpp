// The bit reservoir: granule budgets, stuffing decisions, the reach of
// main_data_begin in real streams, and the fatal consistency check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "bitstream/reservoir.h"
#include "support/frame_writer_fixture.h"
#include "support/mp3_decode.h"

namespace vorn {
namespace {

using test::make_stream_state;
using test::StreamSetup;

// Flag bit in substep_mode that reservoir_granule_bits sets when the reservoir is above 90% full
// and clears otherwise; bit 0, the truncation mode, must be left as it was.
constexpr int kReservoirHighBit = 0x80;

// Global, so it gathers messages from every state using capture_error; a test must clear it before
// it looks.
std::string g_errors;  // what the error callback of the test states received

// Each call appends one formatted message and a newline; text past 1023 characters is cut off by
// vsnprintf, while the returned count is the untruncated length.
int capture_error(const char* format, va_list args) {
    char text[1024];
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    g_errors += text;
    g_errors += '\n';
    return n;
}

struct GranuleBudgetCase {
    const char* name;
    int resv_size;
    int reservoir_max;
    int cbr;
    int substep_mode;
    bool no_reservoir;
    int expected_target;
    int expected_extra;
    bool expected_high;
};

// Worked numbers: 90% of 4088 is 3679, so 4000 exceeds it by 321 and the target becomes 1524 +
// 321. With the truncation bit the maximum shrinks first, 3500 is 189 over the lower threshold.
// Below 90% the target is 1524 less a tenth, 1371. Across all cases extra is min(resv_size, 2452)
// minus the excess.
TEST(ReservoirGranuleBits, TargetsAndExtraBits) {
    constexpr int kMean = 1524;  // MPEG-1 stereo, 128 kbit/s at 44.1 kHz
    const GranuleBudgetCase cases[] = {
        {"above 90%: excess raises the target", 4000, 4088, 0, 0, false, kMean + 321, 2452 - 321, true},
        {"below 90%: target lowered by a tenth", 1000, 4088, 0, kReservoirHighBit, false, 1371, 1000, false},
        {"cbr flag counts the mean bits", 2200, 4088, 1, 0, false, kMean + 45, 2452 - 45, true},
        {"truncation mode: 90% of the maximum", 3500, 4088, 0, 1, false, kMean + 189, 2452 - 189, true},
        {"truncation mode keeps the mean", 100, 4088, 0, 1, false, kMean, 100, false},
        {"no reservoir keeps the mean", 0, 0, 0, 0, true, kMean, 0, false},
    };
    for (const GranuleBudgetCase& gc : cases) {
        // A fresh state per case, so a flag set by one case cannot leak into the next.
        auto state = make_stream_state({});
        state->config.no_reservoir = gc.no_reservoir;
        state->reservoir.ResvSize = gc.resv_size;
        state->reservoir.reservoir_max = gc.reservoir_max;
        state->substep_mode = gc.substep_mode;
        int extra = -1;
        EXPECT_EQ(reservoir_granule_bits(*state, kMean, gc.cbr, extra), gc.expected_target) << gc.name;
        EXPECT_EQ(extra, gc.expected_extra) << gc.name;
        EXPECT_EQ((state->substep_mode & kReservoirHighBit) != 0, gc.expected_high) << gc.name;
        EXPECT_EQ(state->substep_mode & 1, gc.substep_mode & 1) << gc.name << ": other bits stay";
    }
}

struct FrameBeginCase {
    const char* name;
    int kbps;
    int max_frame_bits;
    int resv_size;
    bool no_reservoir;
    int expected_available;
    int expected_mean;
    int expected_max;
};

// Worked numbers: 3336 - 3048 = 288 header and side-info bits, and 3048 / 2 granules gives the
// mean of 1524. A reservoir of 5000 is offered only up to 4088 (511 bytes). A 5000-bit cap leaves
// 5000 - 3336 = 1664. At 320 kbit/s the 8352-bit frame already exceeds 8000, so the maximum is 0
// and only 8000 bits are offered.
TEST(ReservoirFrameBegin, BudgetAndLimit) {
    // 44.1 kHz MPEG-1 stereo: 128 kbit/s frames hold 3336 bits, 320 kbit/s 8352.
    const FrameBeginCase cases[] = {
        {"limit of main_data_begin", 128, 15360, 5000, false, 3048 + 4088, 1524, 4088},
        {"saved bits are offered", 128, 15360, 1000, false, 3048 + 1000, 1524, 4088},
        {"buffer constraint caps the reservoir", 128, 5000, 3000, false, 3048 + 1664, 1524, 1664},
        {"frame above the constraint", 320, 8000, 3000, false, 8000, 4032, 0},
        {"reservoir disabled", 128, 15360, 3000, true, 3048, 1524, 0},
    };
    for (const FrameBeginCase& fc : cases) {
        StreamSetup setup;
        setup.kbps = fc.kbps;
        setup.no_reservoir = fc.no_reservoir;
        auto state = make_stream_state(setup);
        state->config.max_frame_bits = fc.max_frame_bits;
        state->reservoir.ResvSize = fc.resv_size;
        // A nonzero value that reservoir_frame_begin must reset to 0.
        state->side_info.resv_drain_pre = 99;
        int mean = 0;
        EXPECT_EQ(reservoir_frame_begin(*state, mean), fc.expected_available) << fc.name;
        EXPECT_EQ(mean, fc.expected_mean) << fc.name;
        EXPECT_EQ(state->reservoir.reservoir_max, fc.expected_max) << fc.name;
        EXPECT_EQ(state->side_info.resv_drain_pre, 0) << fc.name;
    }
}

struct FrameEndCase {
    const char* name;
    int resv_size;
    int main_data_begin;
    int reservoir_max;
    int expected_pre;
    int expected_post;
    int expected_main_data_begin;
    int expected_resv_size;
};

// Worked numbers: 4080 + 3048 = 7128 exceeds 4088 by 3040. main_data_begin 510 bytes (4080 bits)
// covers all of it, leaving 510 - 380 = 130. At 100 bytes only 800 bits go back and 2240 stay. For
// -3 + 3048 = 3045, the 5 bits past a byte boundary are stuffed.
TEST(ReservoirFrameEnd, StuffingGoesBackAsFarAsMainDataBeginReaches) {
    constexpr int kMean = 1524;  // two granules: 3048 bits per frame
    const FrameEndCase cases[] = {
        {"full reservoir: excess stuffed into the previous frame", 4080, 510, 4088, 3040, 0, 130, 4088},
        {"excess beyond main_data_begin stays in this frame", 4080, 100, 4088, 800, 2240, 0, 4088},
        {"byte alignment only", -3, 0, 4088, 0, 5, 0, 3040},
        {"reservoir disabled: everything is stuffing", -1000, 0, 0, 0, 2048, 0, 0},
    };
    for (const FrameEndCase& fc : cases) {
        auto state = make_stream_state({});
        state->reservoir.ResvSize = fc.resv_size;
        state->reservoir.reservoir_max = fc.reservoir_max;
        state->side_info.main_data_begin = fc.main_data_begin;
        reservoir_frame_end(*state, kMean);
        EXPECT_EQ(state->side_info.resv_drain_pre, fc.expected_pre) << fc.name;
        EXPECT_EQ(state->side_info.resv_drain_post, fc.expected_post) << fc.name;
        EXPECT_EQ(state->side_info.main_data_begin, fc.expected_main_data_begin) << fc.name;
        EXPECT_EQ(state->reservoir.ResvSize, fc.expected_resv_size) << fc.name;
    }
}

// main_data_begin as the decoder reads it from frame k of a constant-size stream.
int main_data_begin_in_stream(const std::vector<unsigned char>& out, int frame_bytes, int k, bool mpeg1) {
    // Assumes a 4-byte header with no CRC and frames of equal size, so frame k starts at k *
    // frame_bytes. MPEG-1 stores main_data_begin in 9 bits, the lower versions in 8.
    const unsigned char* side = out.data() + static_cast<size_t>(k) * frame_bytes + 4;
    return mpeg1 ? (side[0] << 1) | (side[1] >> 7) : side[0];
}

struct ReachCase {
    const char* name;
    StreamSetup setup;
    int expected_reach;
};

// Twelve frames are enough for the reservoir to grow to its limit. The reach is read from the
// state after each frame, then checked again in the bytes written.
TEST(ReservoirStream, MainDataBeginReachesItsLimitAndDecodes) {
    const ReachCase cases[] = {
        {"mpeg1: 511 bytes", {44100, 2, 320}, 511},
        {"mpeg2: 255 bytes", {22050, 2, 160}, 255},
        {"mpeg2.5: 255 bytes", {8000, 1, 64}, 255},
    };
    constexpr int kFrames = 12;
    for (const ReachCase& rc : cases) {
        auto state = make_stream_state(rc.setup);
        std::vector<unsigned char> out;
        int reach = 0;
        for (int f = 0; f < kFrames; ++f) {
            ASSERT_EQ(test::write_frame(*state, out), 0) << rc.name;
            reach = std::max(reach, state->side_info.main_data_begin);
        }
        EXPECT_EQ(reach, rc.expected_reach) << rc.name;
        // Flushing must drain the account completely, so the last frame points back nowhere and
        // the reservoir is empty.
        test::finish_stream(*state, out);
        EXPECT_EQ(state->side_info.main_data_begin, 0) << rc.name;
        EXPECT_EQ(state->reservoir.ResvSize, 0) << rc.name;
        const int frame_bytes = current_frame_bits(*state) / 8;
        // An exact multiple of the frame size shows every frame kept the same length.
        ASSERT_EQ(out.size(), static_cast<size_t>(kFrames * frame_bytes)) << rc.name;
        const bool mpeg1 = state->config.version == 1;
        // The first frame has no earlier data to point into, so its main_data_begin must be 0.
        EXPECT_EQ(main_data_begin_in_stream(out, frame_bytes, 0, mpeg1), 0) << rc.name;
        for (int f = 1; f < kFrames; ++f) {
            EXPECT_LE(main_data_begin_in_stream(out, frame_bytes, f, mpeg1), rc.expected_reach) << rc.name;
        }

        test::DecodeOptions options;
        options.gapless = false;
        const test::DecodedStream decoded = test::decode_mp3(out, options);
        EXPECT_TRUE(decoded.clean()) << rc.name;
        EXPECT_EQ(decoded.frame_count(), static_cast<size_t>(kFrames)) << rc.name;
    }
}

TEST(ReservoirStream, DisabledReservoirStuffsEveryFrameItself) {
    StreamSetup setup;
    setup.no_reservoir = true;
    auto state = make_stream_state(setup);
    // With the toggle set, the stuffing is expected to start with the fixed 7-character text
    // checked below, then 0xFF bytes up to the frame's end.
    state->bitstream.stuffing_toggle = 1;
    std::vector<unsigned char> out;
    constexpr int kFrames = 3;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_EQ(test::write_frame(*state, out), 0);
        // Without a reservoir no frame may borrow from the one before it.
        EXPECT_EQ(state->side_info.main_data_begin, 0);
    }
    const int frame_bytes = current_frame_bits(*state) / 8;
    ASSERT_EQ(out.size(), static_cast<size_t>(kFrames * frame_bytes));
    const int sib = state->config.side_info_bytes;
    for (int f = 0; f < kFrames; ++f) {
        // Main data starts right after the header and side info, which side_info_bytes counts
        // together.
        const unsigned char* data = out.data() + static_cast<size_t>(f) * frame_bytes + sib;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 7), "VORN4.1");
        for (int i = 7; i < frame_bytes - sib; ++i) ASSERT_EQ(data[i], 0xFF) << "frame " << f << " byte " << i;
    }
}

TEST(ReservoirCheck, InconsistentAccountIsFatal) {
    // The callback is installed before any write, so every report lands in g_errors.
    auto state = make_stream_state({});
    state->error_channel.callback = capture_error;
    g_errors.clear();
    std::vector<unsigned char> out;
    ASSERT_EQ(test::write_frame(*state, out), 0);
    EXPECT_TRUE(g_errors.empty());

    // The account claims 8 bits more than the stream holds.
    int mean = 0;
    // A begin and end with no granules in between leave the account balanced, and the 8 extra bits
    // then make it disagree with the bits actually flushed.
    reservoir_frame_begin(*state, mean);
    reservoir_frame_end(*state, mean);
    state->reservoir.ResvSize += 8;
    EXPECT_EQ(format_frame(*state), -13);
    EXPECT_EQ(state->encode_failed, 1);
    EXPECT_NE(g_errors.find("Internal buffer inconsistency. flushbits <> ResvSize"), std::string::npos);
    EXPECT_NE(g_errors.find("bit reservoir error: \nl3_side->main_data_begin: "), std::string::npos);
    EXPECT_NE(g_errors.find("90%  VORN compiled with buggy version of gcc"), std::string::npos);
    // After the error, the account is reset to the bits that main_data_begin actually states.
    EXPECT_EQ(state->reservoir.ResvSize, 8 * state->side_info.main_data_begin);
}

TEST(ReservoirCheck, StuffingBeyondTheBufferIsRefused) {
    // A broken account from a rate-control loop must not run the writer past
    // its buffer: the frame is refused as inconsistent and nothing is written.
    const int bad_drains[][2] = {{0, 1 << 24}, {1 << 24, 0}, {-8, 0}, {0, -3}};
    for (const auto& drains : bad_drains) {
        auto state = make_stream_state({});
        state->side_info.resv_drain_pre = drains[0];
        state->side_info.resv_drain_post = drains[1];
        EXPECT_EQ(format_frame(*state), -13);
        EXPECT_EQ(state->encode_failed, 1);
        // byte_index staying at -1 shows that the refused frame wrote nothing.
        EXPECT_EQ(state->bitstream.byte_index, -1);
    }
}

TEST(ReservoirCheck, RebaseOfVeryLongStreamsKeepsTheOutput) {
    // 20000 bits is about six 3336-bit frames, so twelve frames cross the rebase point.
    constexpr int kOffset = 1000000000 - 20000;  // a few frames before the rebase
    auto plain = make_stream_state({});
    auto shifted = make_stream_state({});
    shifted->bitstream.total_bits += kOffset;
    // Header slot positions count in the same bits as total_bits, so they are shifted by the same
    // offset to keep their distance to the write position.
    for (HeaderSlot& slot : shifted->bitstream.header) slot.insert_at += kOffset;
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
    for (int f = 0; f < 12; ++f) {
        ASSERT_EQ(test::write_frame(*plain, a), 0);
        ASSERT_EQ(test::write_frame(*shifted, b), 0);
    }
    test::finish_stream(*plain, a);
    test::finish_stream(*shifted, b);
    EXPECT_LT(shifted->bitstream.total_bits, 100000) << "counters rebased";
    // Equal bytes show that the rebase moves only the counters and leaves the output as it was.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vorn
