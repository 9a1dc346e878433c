// Lookups in the bitrate and sample-rate tables that every stage uses.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "config/encoder_state.h"
#include "config/rate_tables.h"

namespace {

using namespace vorn;

// nearest_bitrate returns the closest table entry for the version and output rate. Inputs beyond
// either end clamp to that end, and an exact midpoint takes the lower entry: 36 gives 32, and 152
// gives 144. The table depends on the rate too, so 100 gives 64 at 11025 Hz but 200 gives 160 at
// 16000 Hz. The INT_MIN and INT_MAX cases check that the distance computation does not overflow.
TEST(RateTables, NearestBitrate) {
    struct Case {
        int kbps, version, out_rate, expected;
    };
    const Case cases[] = {
        {128, 1, 44100, 128}, {130, 1, 44100, 128}, {36, 1, 44100, 32},  // tie: the lower wins
        {0, 1, 44100, 32},    {1000, 1, 44100, 320}, {-5, 1, 48000, 32},
        {150, 0, 22050, 144}, {152, 0, 24000, 144}, {200, 0, 16000, 160},
        {100, 0, 11025, 64},  {12, 0, 8000, 8},      {20, 0, 12000, 16},
        // The caller's value may be any int; the distance must not wrap.
        {INT_MIN, 1, 44100, 32}, {INT_MIN + 100, 0, 22050, 8}, {INT_MAX, 1, 44100, 320},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_bitrate(c.kbps, c.version, c.out_rate), c.expected) << c.kbps << " @" << c.out_rate;
    }
}

// bitrate_index_of returns the position of an exact table entry, or −1 when the kbps is not
// listed. 32 sits at index 1, 128 at 9 and 320 at 14, so index 0 holds no listed bitrate. 0, 130,
// and 80 at 8 kHz all give −1.
TEST(RateTables, BitrateIndexOf) {
    struct Case {
        int kbps, version, out_rate, expected;
    };
    const Case cases[] = {
        {128, 1, 44100, 9}, {320, 1, 32000, 14}, {32, 1, 48000, 1}, {144, 0, 22050, 13},
        {64, 0, 8000, 8},   {80, 0, 8000, -1},   {0, 1, 44100, -1}, {130, 1, 44100, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitrate_index_of(c.kbps, c.version, c.out_rate), c.expected) << c.kbps << " @" << c.out_rate;
    }
}

// rate_index_of returns the rate's code within its family: 0, 1 and 2 for 44.1, 48 and 32 kHz, and
// likewise for the halved and quartered rates. It also writes the version through the reference: 1
// for the top family and 0 otherwise, including unknown rates, which return −1.
TEST(RateTables, RateIndexOf) {
    struct Case {
        int rate, code, version;
    };
    const Case cases[] = {
        {44100, 0, 1}, {48000, 1, 1}, {32000, 2, 1}, {22050, 0, 0}, {24000, 1, 0},
        {16000, 2, 0}, {11025, 0, 0}, {12000, 1, 0}, {8000, 2, 0},  {44000, -1, 0}, {0, -1, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 7, a value no case expects, so each check proves the function wrote the
        // version, even for rejected rates.
        int version = 7;
        EXPECT_EQ(rate_index_of(c.rate, version), c.code) << c.rate;
        EXPECT_EQ(version, c.version) << c.rate;
    }
}

// round_up_samplerate gives the smallest standard rate at or above the input, with 8000 as the
// floor and 48000 as the cap (96000 gives 48000). round_down_samplerate gives the largest at or
// below it, or 0 when none is (7999 and −1).
TEST(RateTables, RoundSampleRates) {
    struct Case {
        int rate, up, down;
    };
    const Case cases[] = {
        {7999, 8000, 0},       {8000, 8000, 8000},    {8001, 11025, 8000}, {42777, 44100, 32000},
        {44100, 44100, 44100}, {96000, 48000, 48000}, {-1, 8000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_up_samplerate(c.rate), c.up) << c.rate;
        EXPECT_EQ(round_down_samplerate(c.rate), c.down) << c.rate;
    }
}

// nearest_bitrate_class maps any kbps to a class index from 0 to 16, clamping at both ends. A
// value halfway between classes goes up: 20 lies between 16 and 24 and gets index 2. 143 and 144
// fall on either side of a boundary.
TEST(RateTables, NearestBitrateClass) {
    struct Case {
        int kbps, index;
    };
    const Case cases[] = {
        {0, 0},    {8, 0},    {11, 0},   {12, 1},  {20, 2},   {64, 7},   {72, 8},
        {144, 12}, {143, 11}, {288, 16}, {287, 15}, {320, 16}, {5000, 16}, {-40, 0},
        {INT_MIN, 0}, {INT_MAX, 16},
    };
    for (const Case& c : cases) EXPECT_EQ(nearest_bitrate_class(c.kbps), c.index) << c.kbps;
}

// Constraint 1 gives the bits of a 320 kbit/s frame at the rate for MPEG-1 (144000 × 320 / rate
// bytes), and of a 160 kbit/s frame, or 64 kbit/s at 8 kHz, for version 0 with 72000. Constraint 2
// gives 15360 or 7680, and constraint 0 gives 11520. With free format above 320, constraint 1 uses
// the chosen bitrate's frame and constraint 0 rises to 15360.
TEST(RateTables, MaxFrameBitsForConstraint) {
    struct Case {
        int version, out_rate, free_format, cbr, constraint, bits;
    };
    const Case cases[] = {
        {1, 44100, 0, 128, 1, 8 * (144000 * 320 / 44100)},
        {1, 44100, 0, 128, 2, 15360},
        {1, 44100, 0, 128, 0, 11520},
        {0, 22050, 0, 64, 1, 8 * (72000 * 160 / 22050)},
        {0, 8000, 0, 32, 1, 8 * (72000 * 64 / 8000)},
        {0, 22050, 0, 64, 2, 7680},
        // Free format above 320 kbit/s: the frame of the chosen bitrate.
        {1, 44100, 1, 400, 1, 8 * (144000 * 400 / 44100)},
        {1, 44100, 1, 400, 0, 15360},
        {1, 44100, 1, 300, 0, 11520},
    };
    for (const Case& c : cases) {
        EncoderConfig config;
        config.version = c.version;
        config.output_rate = c.out_rate;
        config.free_format = c.free_format;
        config.cbr_bitrate = c.cbr;
        EXPECT_EQ(max_frame_bits_for_constraint(config, c.constraint), c.bits)
            << c.out_rate << " " << c.cbr << " " << c.constraint;
    }
}

// Frame bits are 8 × (144000 × kbps / rate + padding) for MPEG-1 and 72000 for version 0. Index 9
// at 44.1 kHz gives 417 bytes, or 418 with padding. Index 8 at 22050 Hz gives 208 + 1 = 209. Index
// 0 takes cbr_bitrate instead, so 400 kbit/s gives 144000 × 400 / 44100 = 1306.
TEST(RateTables, CurrentFrameBits) {
    struct Case {
        int version, out_rate, index, cbr, padding, bits;
    };
    const Case cases[] = {
        {1, 44100, 9, 0, 0, 8 * 417},  {1, 44100, 9, 0, 1, 8 * 418},   {1, 48000, 14, 0, 0, 8 * 960},
        {0, 22050, 8, 0, 1, 8 * 209},  {0, 8000, 1, 0, 0, 8 * 72},     {1, 44100, 0, 400, 0, 8 * 1306},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<EncoderState>();
        state->config.version = c.version;
        state->config.output_rate = c.out_rate;
        state->config.cbr_bitrate = c.cbr;
        state->bitrate_index = c.index;
        state->padding = c.padding;
        EXPECT_EQ(current_frame_bits(*state), c.bits) << c.out_rate << " index " << c.index;
    }
}

}  // namespace
