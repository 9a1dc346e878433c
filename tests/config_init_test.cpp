// Parameter resolution at initialisation: rates, bitrates, filters, quality
// limits, failures with their messages, the rollback of a failed init, and
// the values derived from the resolved configuration.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/encoder_params.h"
#include "config/encoder_state.h"
#include "config/rate_tables.h"
#include "config/standard_tables.h"
#include "encoder/encoder.h"
#include "support/encoder_handle.h"

namespace {

using vorn::test::Handle;

// Texts sent to the message and error callbacks of the current test.
std::string g_messages;
// Error-callback text for the current handle. It accumulates across every init on the same handle,
// so a failure case compares the whole text of one failed init, and a retry's errors would be
// appended after it.
std::string g_errors;

// Formats into a 1024-byte buffer and appends it to the sink, so any text past 1023 characters is
// cut off in the sink. The returned count is vsnprintf's full length, which can be larger than
// what was appended. The va_list is used up here, so each call needs a fresh one from the encoder.
int append_to(std::string& sink, const char* format, va_list args) {
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    sink += buf;
    return n;
}
// Plain callbacks with no caller pointer. Each sends its text to its own global sink, so tests can
// tell warnings from errors and compare each one exactly.
int capture_message(const char* format, va_list args) { return append_to(g_messages, format, args); }
int capture_error(const char* format, va_list args) { return append_to(g_errors, format, args); }

// Clears both sinks before creating the encoder so no text from an earlier test leaks in. It
// installs the capture callbacks before any setter runs, so warnings from the later init reach the
// sinks. EXPECT_NE is used because gtest's ASSERT macros cannot be used in a function that returns
// a value.
Handle make_handle() {
    g_messages.clear();
    g_errors.clear();
    Handle h(encoder_create());
    EXPECT_NE(h, nullptr);
    encoder_set_message_callback(h.get(), capture_message);
    encoder_set_error_callback(h.get(), capture_error);
    return h;
}

using ParamSetup = std::function<void(EncoderParams*)>;

// Runs the setup on a fresh record, then requires init to return 0, printing the captured error
// text if it does not. The handle is returned even after a failed init, so the caller's own checks
// still run and report.
Handle initialised(const ParamSetup& setup) {
    Handle h = make_handle();
    setup(h.get());
    EXPECT_EQ(encoder_init_params(h.get()), 0) << g_errors;
    return h;
}

// ---- resolution of rates, bitrates and the lowpass ----

struct ResolutionCase {
    // Test-name suffix produced by the instantiation's name generator, so it may only hold
    // letters, digits and underscores.
    const char* name;
    ParamSetup setup;
    // Expected output rate, checked against both the getter and the resolved config.
    int output_rate;
    int cbr_bitrate;  // -1: not checked
    // Expected lowpass in Hz as stored in the record; -1 stays -1 when the lowpass is switched
    // off.
    int lowpass;
    // Quality after init's clamping or remapping, which can differ from the value that was set.
    int quality;
    // Resolved channel mode: 1 for the stereo cases, 3 when only one input channel is given.
    int mode;
};

// Value-parameterised fixture; each ResolutionCase row becomes one named test.
class ResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

// Compares each getter with the internal config, so a value resolved into only one of the two
// places fails. The last check ties granules to the rate: 44100 Hz gives 2 granules per frame,
// while 24000 Hz and below give 1.
TEST_P(ResolutionTest, ResolvesRateBitrateLowpassQuality) {
    const ResolutionCase& c = GetParam();
    Handle h = initialised(c.setup);
    EXPECT_EQ(encoder_get_output_rate(h.get()), c.output_rate);
    if (c.cbr_bitrate >= 0) {
        EXPECT_EQ(encoder_get_cbr_bitrate(h.get()), c.cbr_bitrate);
    }
    EXPECT_EQ(h->lowpass_freq, c.lowpass);
    EXPECT_EQ(encoder_get_quality(h.get()), c.quality);
    EXPECT_EQ(encoder_get_mode(h.get()), c.mode);
    const vorn::EncoderConfig& cfg = h->state->config;
    EXPECT_EQ(cfg.output_rate, c.output_rate);
    EXPECT_EQ(cfg.lowpass_freq, c.lowpass);
    EXPECT_EQ(cfg.mode, c.mode);
    EXPECT_EQ(cfg.granules_per_frame, c.output_rate > 24000 ? 2 : 1);
}

// Each row lists the setters and the values init must resolve to. Rows whose quality differs from
// the one given show the remapping. CBR stores 2 as 4 and 8 as 7. VBR mode 4 maps 3 to 0, and mode
// 1 maps 9 to 7. Mode 2 uses 3 when quality is unset and caps 9 at 6.
INSTANTIATE_TEST_SUITE_P(
    Examples, ResolutionTest,
    ::testing::Values(
        // 44100 x 16 x 2 / 11.025 = 128 kbit/s; class 128 gives 17000 Hz.
        ResolutionCase{"defaults", [](EncoderParams*) {}, 44100, 128, 17000, 4, 1},
        // 11000 x 1.5 for mono keeps the full rate.
        ResolutionCase{"mono_cbr_64",
                       [](EncoderParams* h) {
                           // A single input channel resolves the mode to 3, as the expected mode
                           // column shows.
                           encoder_set_input_channels(h, 1);
                           encoder_set_cbr_bitrate(h, 64);
                       },
                       44100, 64, 16500, 4, 3},
        // Stereo 64 kbit/s: lowpass 11000 selects 24000 Hz (MPEG-2).
        ResolutionCase{"stereo_cbr_64", [](EncoderParams* h) { encoder_set_cbr_bitrate(h, 64); }, 24000, 64,
                       11000, 4, 1},
        ResolutionCase{"cbr_quality_2_raised",
                       [](EncoderParams* h) {
                           // At 192 kbit/s the lowpass resolves to 18600 Hz, above the 17000 Hz of
                           // the default 128 kbit/s.
                           encoder_set_cbr_bitrate(h, 192);
                           // In CBR, quality 2 comes back as 4, the same as the default.
                           encoder_set_quality(h, 2);
                       },
                       44100, 192, 18600, 4, 1},
        ResolutionCase{"cbr_quality_8_stored_as_7", [](EncoderParams* h) { encoder_set_quality(h, 8); }, 44100, 128,
                       17000, 7, 1},
        ResolutionCase{"abr_mean_given_in_cbr",
                       [](EncoderParams* h) { encoder_set_abr_mean_kbps(h, 256); },
                       44100, 256, 19700, 4, 1},
        // A 4000 Hz input with the lowpass off falls back to 44100 Hz ...
        ResolutionCase{"low_input_lowpass_off_cbr",
                       [](EncoderParams* h) {
                           // A 4000 Hz input is below every output rate the tables list, so the
                           // output rate cannot just copy it.
                           encoder_set_input_rate(h, 4000);
                           // -1 switches the lowpass off, and the record keeps -1 rather than a
                           // computed frequency.
                           encoder_set_lowpass_freq(h, -1);
                           // With an explicit bitrate the output is 44100 Hz, unlike the
                           // default-ratio row below, where the input decides the rate.
                           encoder_set_cbr_bitrate(h, 32);
                       },
                       44100, 32, -1, 4, 1},
        ResolutionCase{"low_input_lowpass_off_vbr",
                       [](EncoderParams* h) {
                           encoder_set_input_rate(h, 4000);
                           encoder_set_lowpass_freq(h, -1);
                           // VBR mode 4 with quality left unset stores quality 0, the same result
                           // as setting 3 in the new_vbr_quality_3_to_0 row.
                           encoder_set_vbr_mode(h, 4);
                       },
                       44100, -1, -1, 0, 1},
        // ... while the default compression ratio fixes the rate from the
        // input: 8000 Hz, 8000 x 32 / 11025 = 23 -> 24 kbit/s.
        ResolutionCase{"low_input_default_ratio",
                       [](EncoderParams* h) {
                           // No bitrate is set, so the default compression ratio decides. The 4000
                           // Hz input leads to 8000 Hz, and 8000 x 32 / 11025 = 23.2 becomes the
                           // next table entry, 24.
                           encoder_set_input_rate(h, 4000);
                           encoder_set_lowpass_freq(h, -1);
                       },
                       8000, 24, -1, 4, 1},
        ResolutionCase{"new_vbr_quality_3_to_0",
                       [](EncoderParams* h) {
                           // Modes 4 and 1 both remap quality, giving 3 -> 0 here and 9 -> 7 in
                           // the next row.
                           encoder_set_vbr_mode(h, 4);
                           encoder_set_quality(h, 3);
                       },
                       44100, -1, 17500, 0, 1},
        ResolutionCase{"new_vbr_quality_9_to_7",
                       [](EncoderParams* h) {
                           encoder_set_vbr_mode(h, 1);
                           encoder_set_quality(h, 9);
                       },
                       44100, -1, 17500, 7, 1},
        ResolutionCase{"old_vbr_unset_quality_3",
                       [](EncoderParams* h) { encoder_set_vbr_mode(h, 2); },
                       44100, -1, 17500, 3, 1},
        ResolutionCase{"old_vbr_quality_9_to_6",
                       [](EncoderParams* h) {
                           // Mode 2 caps quality 9 at 6, while modes 4 and 1 cap it at 7.
                           encoder_set_vbr_mode(h, 2);
                           encoder_set_quality(h, 9);
                       },
                       44100, -1, 17500, 6, 1},
        ResolutionCase{"given_output_rate_caps_lowpass",
                       [](EncoderParams* h) {
                           // 16000 Hz is below 32000 Hz, so the stream is MPEG-2. Its bitrate row
                           // ends at 160, so the requested 320 becomes 160, and the lowpass is
                           // held to the 8000 Hz Nyquist limit.
                           encoder_set_output_rate(h, 16000);
                           encoder_set_cbr_bitrate(h, 320);
                       },
                       16000, 160, 8000, 4, 1},
        ResolutionCase{"abr_clamped_by_output_rate",
                       [](EncoderParams* h) {
                           // ABR at a given 22050 Hz: the bitrate is not checked (-1), and the
                           // lowpass lands exactly on Nyquist, 22050 / 2 = 11025.
                           encoder_set_vbr_mode(h, 3);
                           encoder_set_output_rate(h, 22050);
                           encoder_set_abr_mean_kbps(h, 256);
                       },
                       22050, -1, 11025, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// With no rate given, VBR quality 7 selects the 32000 Hz row. The quality is rescaled into that
// row and then split into an integer part and a fraction.
TEST(InitResolution, NewVbrLowQualityPicksLowerRateAndRemapsQuality) {
    Handle h = initialised([](EncoderParams* p) {
        encoder_set_vbr_mode(p, 4);
        encoder_set_vbr_quality(p, 7);
    });
    // Row 32000 Hz: d = 5.2 + 1.3 x (7 - 6.5) / 1.5.
    EXPECT_EQ(encoder_get_output_rate(h.get()), 32000);
    // 5.2 + 1.3 x 0.5 / 1.5 = 5.6333, stored as integer 5 with fraction 0.6333.
    EXPECT_EQ(encoder_get_vbr_quality(h.get()), 5);
    EXPECT_NEAR(h->vbr_quality_frac, 0.6333f, 1e-3f);
    // The record's lowpass stays -1 and the filter end is 0, the same zero the highpass edges take
    // when that filter is dropped.
    EXPECT_EQ(h->lowpass_freq, -1);
    EXPECT_EQ(h->state->config.lowpass_end, 0.0f);
}

// A 32000 Hz input equals a table rate, yet the search for a matching row still runs after the
// quality is rescaled.
TEST(InitResolution, NewVbrInputAtTableRateRescalesQualityButKeepsSearching) {
    // A 32000 Hz input below the row's first quality: d = 4 / 6.5 x 5.2; no
    // row matches 4.0 afterwards, so the automatic lowpass picks the rate.
    Handle h = initialised([](EncoderParams* p) {
        encoder_set_vbr_mode(p, 4);
        encoder_set_input_rate(p, 32000);
    });
    // 4 / 6.5 x 5.2 = 3.2, stored as integer 3 with fraction 0.2.
    EXPECT_EQ(encoder_get_vbr_quality(h.get()), 3);
    EXPECT_NEAR(h->vbr_quality_frac, 0.2f, 1e-4f);
    EXPECT_EQ(encoder_get_output_rate(h.get()), 32000);
    EXPECT_EQ(h->lowpass_freq, 16000);  // 17900 limited by the input's Nyquist
    // The preset field after init is checked to be exactly 470.
    EXPECT_EQ(h->preset, 470);
}

// Pins the values init derives from a default record: 44100 Hz MPEG-1 stereo at 128 kbit/s,
// quality 4.
TEST(InitResolution, DefaultsDeriveConfiguration) {
    Handle h = initialised([](EncoderParams*) {});
    const vorn::EncoderState& s = *h->state;
    const vorn::EncoderConfig& c = s.config;
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.sample_rate_code, 0);
    // 128 is the ninth entry of the MPEG-1 row listed in BitrateValuesFollowVersionAndFreeFormat.
    // Index 0 is used only for free format (see the random test), so the entries count from 1.
    EXPECT_EQ(s.bitrate_index, 9);
    // Stereo MPEG-1 without CRC. SideInfoBytesByVersionChannelsAndCrc shows that CRC adds 2 bytes,
    // giving 38.
    EXPECT_EQ(c.side_info_bytes, 36);
    EXPECT_EQ(c.short_blocks, 1);  // coupled in joint stereo
    EXPECT_EQ(c.noise_measure_long, 9);  // from the 128 kbit/s ABR preset
    EXPECT_EQ(c.ath_type, 4);
    // The same value that buffer constraint 2 gives at 44100 Hz in MaxFrameBitsByBufferConstraint.
    EXPECT_EQ(c.max_frame_bits, 15360);
    // 2 x 72000 x 128 mod 44100: frames alternate padding.
    EXPECT_EQ(s.padding_step, 42300);
    // 700 x 2 x 2 = 2800.
    EXPECT_EQ(s.pe_history[0], 700.0f * 2 * 2);
    EXPECT_EQ(s.sfb.l[21], 418);
    // (576 - 418) / 6 = 26 in integer division, so the first sfb21 part ends at 444. Part 6
    // reaches 576, the granule length, and the short-block split ends at 192 = 576 / 3.
    EXPECT_EQ(s.sfb.sfb21_parts[1], 418 + (576 - 418) / 6);
    EXPECT_EQ(s.sfb.sfb21_parts[6], 576);
    EXPECT_EQ(s.sfb.sfb12_parts[6], 192);
    EXPECT_EQ(s.magic, kEncoderMagic);
    EXPECT_EQ(s.initialised, 1);
    EXPECT_EQ(encoder_get_mpeg_version(h.get()), 1);
    // Two granules of 576 give 1152 samples per frame. The start delay is one granule.
    EXPECT_EQ(encoder_get_frame_samples(h.get()), 1152);
    EXPECT_EQ(encoder_get_start_delay(h.get()), 576);
    // Quality 4: noise shaping (scalefactor scale from the preset) and best
    // Huffman search outside the loop.
    EXPECT_EQ(c.noise_shaping, 2);
    EXPECT_EQ(c.subblock_gain, 1);
    EXPECT_EQ(c.huffman_search, 1);
    EXPECT_EQ(c.shaping_amplification, 0);
}

// Runs 9 rates x 5 VBR modes x 2 channel counts, which is 90 inits. Each one must pick the
// band-edge row, bitrate row and index limits that belong to its output rate.
TEST(InitResolution, EveryOutputRateAndModeSetsMatchingTables) {
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (int rate : rates) {
        for (int vbr_mode = 0; vbr_mode <= 4; ++vbr_mode) {
            for (int channels = 1; channels <= 2; ++channels) {
                Handle h = initialised([=](EncoderParams* p) {
                    encoder_set_output_rate(p, rate);
                    encoder_set_vbr_mode(p, vbr_mode);
                    encoder_set_input_channels(p, channels);
                });
                const vorn::EncoderState& s = *h->state;
                const vorn::EncoderConfig& c = s.config;
                const std::string where =
                    std::to_string(rate) + " mode " + std::to_string(vbr_mode) + " ch " + std::to_string(channels);
                // ASSERT stops this combination if init left the state uninitialised, so the table
                // lookups below never read an unset state.
                ASSERT_EQ(s.initialised, 1) << where;
                EXPECT_EQ(c.output_rate, rate) << where;
                EXPECT_EQ(c.version, rate >= 32000 ? 1 : 0) << where;
                EXPECT_EQ(c.granules_per_frame, rate > 24000 ? 2 : 1) << where;
                EXPECT_EQ(c.coded_channels, channels) << where;
                // The band table is the one of the output rate.
                int row = -1;
                // Searches the band-edge table for the row whose rate matches. ASSERT_GE below
                // stops the loop before row -1 could be used as an index.
                for (int r = 0; r < 9; ++r) {
                    if (vorn::kScalefacBandEdges[r].rate == rate) row = r;
                }
                ASSERT_GE(row, 0);
                // Compares all 23 long-block and 14 short-block edges.
                for (int b = 0; b < 23; ++b) EXPECT_EQ(s.sfb.l[b], vorn::kScalefacBandEdges[row].long_edges[b]) << where;
                for (int b = 0; b < 14; ++b) EXPECT_EQ(s.sfb.s[b], vorn::kScalefacBandEdges[row].short_edges[b]) << where;
                EXPECT_LE(c.lowpass_freq, rate / 2) << where;
                if (vbr_mode == 0) {
                    EXPECT_GT(s.bitrate_index, 0) << where;
                    // Rates below 16000 use bitrate row 2; other rates use the row of their
                    // version (0 or 1). CBR must give a nonzero index whose table entry equals the
                    // resolved bitrate.
                    EXPECT_EQ(vorn::kBitrateTableKbps[rate < 16000 ? 2 : c.version][s.bitrate_index], c.cbr_bitrate)
                        << where;
                } else {
                    EXPECT_LE(c.vbr_min_index, c.vbr_max_index) << where;
                    // The VBR upper limit is the last usable index: 8 below 16000 Hz, and 14 at
                    // 16000 Hz and above.
                    EXPECT_EQ(c.vbr_max_index, rate < 16000 ? 8 : 14) << where;
                }
            }
        }
    }
}

// Side-information size depends on version, coded channel count and CRC. Mode 3 codes one channel,
// and 8000 Hz is the MPEG-2.5 range.
TEST(InitResolution, SideInfoBytesByVersionChannelsAndCrc) {
    struct Case {
        const char* name;
        ParamSetup setup;
        int bytes;
    };
    const Case cases[] = {
        {"mpeg1_mono", [](EncoderParams* p) { encoder_set_mode(p, 3); }, 21},
        {"mpeg1_stereo_crc", [](EncoderParams* p) { encoder_set_error_protection(p, 1); }, 38},
        {"mpeg2_stereo", [](EncoderParams* p) { encoder_set_output_rate(p, 22050); }, 21},
        {"mpeg25_mono",
         [](EncoderParams* p) {
             encoder_set_output_rate(p, 8000);
             encoder_set_mode(p, 3);
         },
         13},
    };
    for (const Case& c : cases) {
        Handle h = initialised(c.setup);
        EXPECT_EQ(h->state->config.side_info_bytes, c.bytes) << c.name;
    }
}

// Frame-size ceiling for each buffer constraint. For constraint 1: 144000 x 320 / 44100 = 1044
// bytes, or 8352 bits; at 22050 Hz, 72000 x 160 / 22050 = 522 bytes, or 4176 bits. The captured c
// sets both values before init reads them.
TEST(InitResolution, MaxFrameBitsByBufferConstraint) {
    struct Case {
        int constraint, output_rate, bits;
    };
    // Strict ISO: the largest standard frame; maximum: 7680 per granule pair.
    for (const Case c : {Case{1, 44100, 8 * (144000 * 320 / 44100)}, Case{2, 44100, 15360}, Case{0, 44100, 11520},
                         Case{1, 22050, 8 * (72000 * 160 / 22050)}, Case{2, 22050, 7680}}) {
        Handle h = initialised([c](EncoderParams* p) {
            encoder_set_buffer_constraint(p, c.constraint);
            encoder_set_output_rate(p, c.output_rate);
        });
        EXPECT_EQ(h->state->config.max_frame_bits, c.bits) << c.constraint << " " << c.output_rate;
    }
}

// Limits snap to the nearest MPEG-1 entry. 100 is 4 from 96 and 12 from 112; 250 is 6 from 256 and
// 26 from 224. That gives indices 7 and 13.
TEST(InitResolution, VbrBitrateLimitsSnapToTable) {
    Handle h = initialised([](EncoderParams* p) {
        encoder_set_vbr_mode(p, 4);
        encoder_set_vbr_min_kbps(p, 100);
        encoder_set_vbr_max_kbps(p, 250);
    });
    EXPECT_EQ(encoder_get_vbr_min_kbps(h.get()), 96);
    EXPECT_EQ(encoder_get_vbr_max_kbps(h.get()), 256);
    EXPECT_EQ(h->state->config.vbr_min_index, 7);
    EXPECT_EQ(h->state->config.vbr_max_index, 13);
}

// The ABR mean of 300 is clamped to the 192 maximum, and both the getter and the config report the
// clamped value.
TEST(InitResolution, AbrMeanClampedToVbrLimits) {
    Handle h = initialised([](EncoderParams* p) {
        encoder_set_vbr_mode(p, 3);
        encoder_set_abr_mean_kbps(p, 300);
        encoder_set_vbr_max_kbps(p, 192);
    });
    EXPECT_EQ(encoder_get_abr_mean_kbps(h.get()), 192);
    EXPECT_EQ(h->state->config.abr_mean_kbps, 192);
}

// The fields sit 6 bits apart and are read as signed, at 0.25 dB per step: 4 gives 1.0, 63 reads
// as -1 and gives -0.25, and 32 reads as -32 and gives -8.0. sfb21 adds one step to treble: -8.0 +
// 0.25 = -7.75.
TEST(InitResolution, PackedMaskingAdjustments) {
    // bass +4 steps, alto -1 step, treble -32 steps, sfb21 +1 step on top of treble.
    constexpr int kFlags = (4 << 2) | (63 << 8) | (32 << 14) | (1 << 20);
    Handle h = initialised([](EncoderParams* p) { encoder_set_psy_tuning_flags(p, kFlags); });
    const vorn::EncoderConfig& c = h->state->config;
    EXPECT_FLOAT_EQ(c.mask_adjust_bass_db, 1.0f);
    EXPECT_FLOAT_EQ(c.mask_adjust_alto_db, -0.25f);
    EXPECT_FLOAT_EQ(c.mask_adjust_treble_db, -8.0f);
    EXPECT_FLOAT_EQ(c.mask_adjust_sfb21_db, -7.75f);
    // kFlags leaves bit 0 clear, yet the getter reports it set after init.
    EXPECT_EQ(encoder_get_psy_tuning_flags(h.get()) & 1, 1);
}

// With one coded channel, row 0 of the matrix mixes the two sources and row 1 is all zero. The
// left weight is 1 and the right weight is the right scale, 3. The overall scale of 2 does not
// appear in either entry.
TEST(InitResolution, ChannelMatrixDownmixesStereoToMono) {
    Handle h = initialised([](EncoderParams* p) {
        encoder_set_vbr_mode(p, 4);  // no ABR preset: the scale stays as given
        encoder_set_mode(p, 3);
        encoder_set_scale(p, 2.0f);
        encoder_set_scale_right(p, 3.0f);
    });
    const auto& m = h->state->config.channel_matrix;
    EXPECT_FLOAT_EQ(m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(m[0][1], 3.0f);
    EXPECT_FLOAT_EQ(m[1][0], 0.0f);
    EXPECT_FLOAT_EQ(m[1][1], 0.0f);
    EXPECT_EQ(h->state->config.coded_channels, 1);
    EXPECT_EQ(h->state->config.source_channels, 2);
}

// Only mode 1 keeps the forced mid/side flag; modes 4 and 0 clear it. The random test also shows
// that mode 4 never survives init.
TEST(InitResolution, ForceMidSideKeptOnlyInJointStereo) {
    struct Case {
        int mode, kept;
    };
    for (const Case c : {Case{1, 1}, Case{4, 0}, Case{0, 0}}) {
        Handle h = initialised([c](EncoderParams* p) {
            encoder_set_mode(p, c.mode);
            encoder_set_force_mid_side(p, 1);
        });
        EXPECT_EQ(h->state->config.force_mid_side, c.kept) << c.mode;
    }
}

// ---- filter edges ----

TEST(InitFilters, LowpassSnapsToSubbands) {
    // 17000 / 22050 = 0.771 of Nyquist, and 0.771 x 31 = 23.9, so the end snaps up to subband 24.
    // The start lies 0.75 subband below it. Subbands 0-23 pass at full gain, 24 is effectively
    // zero, and 25-31 are exactly zero. No warning is printed.
    Handle h = initialised([](EncoderParams*) {});
    const vorn::EncoderState& s = *h->state;
    // 17000 Hz is 0.771 of Nyquist; the first subband at or above it is 24.
    EXPECT_FLOAT_EQ(s.config.lowpass_end, 24.0f / 31.0f);
    EXPECT_FLOAT_EQ(s.config.lowpass_start, 23.25f / 31.0f);
    for (int b = 0; b <= 23; ++b) EXPECT_FLOAT_EQ(s.subband_gain[b], 1.0f) << b;
    // The band edge itself is stopped: cos(pi/2) rounds to a tiny value that
    // the filterbank treats as silence (below 1e-12, compared in double).
    EXPECT_LT(static_cast<double>(s.subband_gain[24]), 1e-12);
    for (int b = 25; b < 32; ++b) EXPECT_EQ(s.subband_gain[b], 0.0f) << b;
    EXPECT_TRUE(g_messages.empty());
}

// 12000 / 22050 x 31 = 16.9 and 16000 / 22050 x 31 = 22.5. The start snaps down to 16.25 and the
// end up to 23, so subbands 17-22 taper strictly downward while staying above zero.
TEST(InitFilters, LowpassWidthGivesGradualTransition) {
    Handle h = initialised([](EncoderParams* p) {
        encoder_set_lowpass_freq(p, 16000);
        encoder_set_lowpass_width(p, 4000);
    });
    const vorn::EncoderState& s = *h->state;
    // Start 12000 Hz (0.544) snaps below subband 17, end 16000 Hz (0.726) to 23.
    EXPECT_FLOAT_EQ(s.config.lowpass_start, 16.25f / 31.0f);
    EXPECT_FLOAT_EQ(s.config.lowpass_end, 23.0f / 31.0f);
    EXPECT_FLOAT_EQ(s.subband_gain[16], 1.0f);
    for (int b = 17; b < 23; ++b) {
        EXPECT_GT(s.subband_gain[b], 0.0f) << b;
        EXPECT_LT(s.subband_gain[b], s.subband_gain[b - 1]) << b;
    }
    EXPECT_LT(static_cast<double>(s.subband_gain[23]), 1e-12);
}

// 1000 / 22050 x 31 = 1.41, so the highpass runs from subband 1 to 1.75. Subband 0 is zero,
// subband 1 is effectively zero, and subband 2 passes at full gain.
TEST(InitFilters, HighpassSnapsToSubbands) {
    Handle h = initialised([](EncoderParams* p) { encoder_set_highpass_freq(p, 1000); });
    const vorn::EncoderState& s = *h->state;
    EXPECT_FLOAT_EQ(s.config.highpass_start, 1.0f / 31.0f);
    EXPECT_FLOAT_EQ(s.config.highpass_end, 1.75f / 31.0f);
    EXPECT_EQ(s.subband_gain[0], 0.0f);
    EXPECT_LT(static_cast<double>(s.subband_gain[1]), 1e-12);
    EXPECT_FLOAT_EQ(s.subband_gain[2], 1.0f);
    EXPECT_TRUE(g_messages.empty());
}

// 100 / 22050 x 31 = 0.14, less than one subband. The highpass is dropped with a warning only:
// init succeeds, no error is sent, both edges are 0, and subband 0 keeps full gain.
TEST(InitFilters, TooLowHighpassIsDroppedWithWarning) {
    Handle h = initialised([](EncoderParams* p) { encoder_set_highpass_freq(p, 100); });
    const vorn::EncoderState& s = *h->state;
    EXPECT_EQ(g_messages, "Warning: highpass filter disabled.  highpass frequency too small\n");
    EXPECT_TRUE(g_errors.empty());
    EXPECT_EQ(s.config.highpass_start, 0.0f);
    EXPECT_EQ(s.config.highpass_end, 0.0f);
    EXPECT_FLOAT_EQ(s.subband_gain[0], 1.0f);
}

// Replacing the capture callback with nullptr means the same 100 Hz warning reaches no sink, and
// init still returns 0.
TEST(InitFilters, NullMessageCallbackSilencesWarning) {
    Handle h = make_handle();
    encoder_set_message_callback(h.get(), nullptr);
    encoder_set_highpass_freq(h.get(), 100);
    EXPECT_EQ(encoder_init_params(h.get()), 0);
    EXPECT_TRUE(g_messages.empty());
}

// The callbacks with a caller pointer: each gets its own pointer, and a
// channel uses whichever kind was set last.
TEST(InitCallbacks, UserCallbacksReceiveTheirPointerAndReplaceThePlainOnes) {
    // The user-pointer form of the callback casts the pointer back to the string that was
    // registered with it.
    const auto append_user = [](const char* format, va_list args, void* user) {
        return append_to(*static_cast<std::string*>(user), format, args);
    };
    std::string messages;
    std::string errors;
    Handle h = make_handle();
    EXPECT_EQ(encoder_set_message_callback_user(h.get(), append_user, &messages), 0);
    EXPECT_EQ(encoder_set_error_callback_user(h.get(), append_user, &errors), 0);
    // Registering a user callback with a null user pointer is accepted and returns 0.
    EXPECT_EQ(encoder_set_debug_callback_user(h.get(), append_user, nullptr), 0);
    // A null handle is refused with -1.
    EXPECT_EQ(encoder_set_message_callback_user(nullptr, append_user, &messages), -1);
    // The highpass warning goes to the message channel, and min 256 above max 128 makes init fail
    // on the error channel. The warning is already delivered when the failure happens.
    encoder_set_highpass_freq(h.get(), 100);
    encoder_set_vbr_mode(h.get(), 1);
    encoder_set_vbr_min_kbps(h.get(), 256);
    encoder_set_vbr_max_kbps(h.get(), 128);
    EXPECT_EQ(encoder_init_params(h.get()), -1);
    EXPECT_EQ(messages, "Warning: highpass filter disabled.  highpass frequency too small\n");
    EXPECT_EQ(errors, "Error: the minimum bitrate of 256 kbps is above the maximum of 128 kbps\n");
    // Both plain sinks are empty, so each user callback fully replaced the plain one on its
    // channel.
    EXPECT_TRUE(g_messages.empty() && g_errors.empty()) << "the plain callbacks were replaced";

    // Setting a plain callback again replaces the user one on its channel.
    messages.clear();
    // A plain message callback replaces the user one. The error channel keeps its user callback.
    encoder_set_message_callback(h.get(), capture_message);
    // Clearing the minimum removes the conflict. The earlier failed init left the state
    // uninitialised, so this second init is allowed and returns 0.
    encoder_set_vbr_min_kbps(h.get(), 0);
    EXPECT_EQ(encoder_init_params(h.get()), 0);
    // The same warning now goes to g_messages and not to the user string, which shows the message
    // channel switched back.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(g_messages, "Warning: highpass filter disabled.  highpass frequency too small\n");
}

// ---- setters that accept any int: extreme values resolve like ordinary ones ----

TEST(InitExtremeValues, ResolveToTheNearestUsableSetting) {
    // Each case pairs a setup with its own check, so one loop can cover setters whose results live
    // in different fields.
    struct Case {
        const char* name;
        ParamSetup setup;
        std::function<void(const EncoderParams&)> check;
    };
    const Case cases[] = {
        // The lowest and highest bitrates of the MPEG-1 row, not a wrapped distance.
        {"vbr_limits_at_int_range",
         [](EncoderParams* p) {
             // INT_MIN and INT_MAX must snap to the ends of the MPEG-1 row, 32 and 320 at indices
             // 1 and 14, with no overflow in the distance to the nearest entry.
             encoder_set_vbr_mode(p, 4);
             encoder_set_vbr_min_kbps(p, INT_MIN);
             encoder_set_vbr_max_kbps(p, INT_MAX);
         },
         [](const EncoderParams& p) {
             EXPECT_EQ(p.vbr_min_kbps, 32);
             EXPECT_EQ(p.vbr_max_kbps, 320);
             EXPECT_EQ(p.state->config.vbr_min_index, 1);
             EXPECT_EQ(p.state->config.vbr_max_index, 14);
         }},
        // Class 8 kbit/s gives a 2000 Hz lowpass and so 8000 Hz output, whose
        // lowest bitrate is the nearest to INT_MIN.
        {"cbr_int_min",
         [](EncoderParams* p) { encoder_set_cbr_bitrate(p, INT_MIN); },
         [](const EncoderParams& p) {
             // INT_MIN resolves to the lowest entry at 8000 Hz: 8 kbit/s at index 1.
             EXPECT_EQ(p.output_rate, 8000);
             EXPECT_EQ(p.cbr_bitrate, 8);
             EXPECT_EQ(p.state->bitrate_index, 1);
         }},
        // A highpass whose transition runs past Nyquist ramps over every subband.
        {"highpass_width_int_max",
         [](EncoderParams* p) {
             // With an INT_MAX width the highpass end reaches 31.75 / 31, past the last subband.
             // Gain rises from subband 0 (zero) up through subband 20.
             encoder_set_highpass_freq(p, 1000);
             encoder_set_highpass_width(p, INT_MAX);
         },
         [](const EncoderParams& p) {
             const vorn::EncoderState& s = *p.state;
             EXPECT_FLOAT_EQ(s.config.highpass_start, 1.0f / 31.0f);
             EXPECT_FLOAT_EQ(s.config.highpass_end, 31.75f / 31.0f);
             EXPECT_EQ(s.subband_gain[0], 0.0f);
             EXPECT_GT(s.subband_gain[20], s.subband_gain[10]);  // below the lowpass
             EXPECT_GT(s.subband_gain[10], 0.0f);
         }},
    };
    // SCOPED_TRACE puts the case name on every failure inside check. check receives the whole
    // record through the handle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = initialised(c.setup);
        c.check(*h);
    }
}

// ---- failures: message, rollback, second try ----

// Every parameter field, for comparing a record before and after a failed init.
void expect_same_record(const EncoderParams& a, const EncoderParams& b) {
    // Arrays of pointers to members let one loop compare each listed field. A field missing from
    // these lists is not covered by the rollback checks.
    const int32_t EncoderParams::*ints[] = {
        &EncoderParams::input_channels, &EncoderParams::input_rate,    &EncoderParams::output_rate,
        &EncoderParams::write_vbr_tag,  &EncoderParams::quality,       &EncoderParams::mode,
        &EncoderParams::force_mid_side, &EncoderParams::free_format,   &EncoderParams::noise_shaping,
        &EncoderParams::subblock_gain,  &EncoderParams::cbr_bitrate,   &EncoderParams::buffer_constraint,
        &EncoderParams::no_reservoir,   &EncoderParams::noise_measure_long, &EncoderParams::noise_measure_short,
        &EncoderParams::experimental_y, &EncoderParams::psy_tuning_flags, &EncoderParams::preset,
        &EncoderParams::vbr_mode,       &EncoderParams::vbr_quality,   &EncoderParams::abr_mean_kbps,
        &EncoderParams::vbr_min_kbps,   &EncoderParams::vbr_max_kbps,  &EncoderParams::lowpass_freq,
        &EncoderParams::highpass_freq,  &EncoderParams::ath_type,      &EncoderParams::athaa_type,
        &EncoderParams::short_blocks,   &EncoderParams::temporal_masking, &EncoderParams::vector_set,
    };
    for (auto f : ints) EXPECT_EQ(a.*f, b.*f);
    const float EncoderParams::*floats[] = {
        &EncoderParams::scale,         &EncoderParams::scale_left,           &EncoderParams::scale_right,
        &EncoderParams::compression_ratio, &EncoderParams::vbr_quality_frac, &EncoderParams::masking_adjust,
        &EncoderParams::masking_adjust_short, &EncoderParams::ath_curve,     &EncoderParams::ath_lower,
        &EncoderParams::athaa_sensitivity, &EncoderParams::interchannel_ratio, &EncoderParams::mid_side_fix,
        &EncoderParams::switch_threshold_lrm, &EncoderParams::switch_threshold_s,
    };
    // Exact equality, because a rollback must restore the very same float value.
    for (auto f : floats) EXPECT_EQ(a.*f, b.*f);
    EXPECT_EQ(a.magic, b.magic);
    // Compares the state pointer, so init must keep the same state object and not swap in a new
    // one.
    EXPECT_EQ(a.state, b.state);
}

struct FailureCase {
    // Test-name suffix, so it may only hold letters, digits and underscores.
    const char* name;
    ParamSetup setup;
    const char* error;  // exact text, or "" for a silent failure
    ParamSetup repair;       // makes the second try succeed
};

class InitFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The sequence is setup, snapshot, failing init, exact error text, restored record, then a retry.
// The retry is allowed because the failure leaves initialised at 0.
TEST_P(InitFailureTest, FailsWithMessageRestoresRecordAndAllowsRetry) {
    const FailureCase& c = GetParam();
    Handle h = make_handle();
    c.setup(h.get());
    // A copy of the record by value. The state is reached through a pointer that the copy shares,
    // so the config fields are snapshotted separately on the next line.
    const EncoderParams before = *h;
    const vorn::EncoderConfig config_before = h->state->config;

    EXPECT_EQ(encoder_init_params(h.get()), -1);
    EXPECT_EQ(g_errors, c.error);
    expect_same_record(*h, before);
    EXPECT_EQ(h->state->config.output_rate, config_before.output_rate);
    EXPECT_EQ(h->state->config.vbr, config_before.vbr);
    EXPECT_EQ(h->state->config.psy_minval, config_before.psy_minval);
    // A failed init leaves the state marked uninitialised, and the frame-samples getter returns 0.
    EXPECT_EQ(h->state->initialised, 0);
    EXPECT_EQ(encoder_get_frame_samples(h.get()), 0);

    c.repair(h.get());
    // After the repair, the same handle must initialise with no new setup.
    EXPECT_EQ(encoder_init_params(h.get()), 0) << g_errors;
    EXPECT_EQ(h->state->initialised, 1);
}

// Each case gives the setup, the exact error text (empty for a silent failure) and the one setter
// call that makes the retry succeed.
INSTANTIATE_TEST_SUITE_P(
    Failures, InitFailureTest,
    ::testing::Values(
        FailureCase{"resampling_too_far",
                    [](EncoderParams* p) {
                        // 300 x 128 = 38400 Hz, below the requested 48000. The repair uses 8000
                        // Hz, and 8000 x 128 is well above it.
                        encoder_set_input_rate(p, 300);
                        encoder_set_output_rate(p, 48000);
                    },
                    "Error: an input sample rate of 300 Hz cannot be resampled to 48000 Hz, more than 128 times as "
                    "high\n",
                    [](EncoderParams* p) { encoder_set_input_rate(p, 8000); }},
        FailureCase{"free_format_too_small",
                    [](EncoderParams* p) {
                        // Free format at 48000 Hz stereo: 12 kbit/s fails and 13 kbit/s, the
                        // stated minimum, succeeds.
                        encoder_set_free_format(p, 1);
                        encoder_set_output_rate(p, 48000);
                        encoder_set_cbr_bitrate(p, 12);
                    },
                    "Error: a free format stream at 48000 Hz with 2 channel(s) cannot be encoded at 12 kbit/s - a "
                    "frame that size has no room for audio beside its own side information. The lowest usable "
                    "bitrate here is 13 kbit/s.\n",
                    [](EncoderParams* p) { encoder_set_cbr_bitrate(p, 13); }},
        // The implicit VBR preset has changed many fields before this failure.
        FailureCase{"min_above_max",
                    [](EncoderParams* p) {
                        // VBR mode 4 with quality 2.5 applies the implicit preset before the limit
                        // check fails. The record comparison checks that the preset's changes were
                        // undone.
                        encoder_set_vbr_mode(p, 4);
                        encoder_set_vbr_quality_float(p, 2.5f);
                        encoder_set_vbr_min_kbps(p, 256);
                        encoder_set_vbr_max_kbps(p, 128);
                    },
                    "Error: the minimum bitrate of 256 kbps is above the maximum of 128 kbps\n",
                    [](EncoderParams* p) { encoder_set_vbr_max_kbps(p, 320); }},
        FailureCase{"abr_min_above_max",
                    [](EncoderParams* p) {
                        // In ABR the inverted limits fail. The repair switches to CBR, where the
                        // same inverted limits do not stop init.
                        encoder_set_vbr_mode(p, 3);
                        encoder_set_vbr_min_kbps(p, 160);
                        encoder_set_vbr_max_kbps(p, 64);
                    },
                    "Error: the minimum bitrate of 160 kbps is above the maximum of 64 kbps\n",
                    [](EncoderParams* p) { encoder_set_vbr_mode(p, 0); }},
        FailureCase{"non_standard_output_rate_silent",
                    [](EncoderParams* p) { p->output_rate = 44000; },
                    "",
                    [](EncoderParams* p) { encoder_set_output_rate(p, 0); }},
        FailureCase{"bad_channel_count_silent",
                    [](EncoderParams* p) { p->input_channels = 3; },
                    "",
                    [](EncoderParams* p) { encoder_set_input_channels(p, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Random combinations of accepted setter values: initialisation either
// succeeds with a consistent configuration or fails leaving the record as it
// was. The seed is printed with every failure.
TEST(InitRobustness, RandomParameterCombinations) {
    // A fixed seed makes every run draw the same 300 combinations, so a reported iteration can be
    // reproduced.
    constexpr uint32_t kSeed = 20261216;
    std::mt19937 rng(kSeed);
    // Picks uniformly among the listed values. A repeated value such as 0, 0 is twice as likely to
    // be chosen.
    const auto pick = [&rng](std::initializer_list<int> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(rng));
    };
    std::uniform_real_distribution<float> quality(0.0f, 9.999f);
    std::uniform_real_distribution<float> db(-30.0f, 30.0f);
    int successes = 0;
    for (int i = 0; i < 300; ++i) {
        Handle h = make_handle();
        EncoderParams* p = h.get();
        // Covers inputs from 1 Hz to 2 MHz, beyond any output rate in both directions.
        encoder_set_input_rate(p, pick({1, 300, 4000, 7999, 8000, 11025, 22050, 32000, 37800, 44100, 48000, 96000,
                                        2000000}));
        encoder_set_input_channels(p, pick({1, 2}));
        encoder_set_output_rate(p, pick({0, 0, 8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000}));
        encoder_set_vbr_mode(p, pick({0, 1, 2, 3, 4}));
        encoder_set_mode(p, pick({0, 1, 2, 3, 4}));
        encoder_set_free_format(p, pick({0, 0, 1}));
        encoder_set_cbr_bitrate(p, pick({0, 0, 8, 13, 64, 100, 320, 440, 640, 1000, -5}));
        encoder_set_compression_ratio(p, static_cast<float>(pick({0, 0, 1, 5, 100, -1})));
        encoder_set_abr_mean_kbps(p, pick({128, 8, 40, 200, 320, 1000, 0}));
        encoder_set_vbr_min_kbps(p, pick({0, 0, 8, 64, 256}));
        encoder_set_vbr_max_kbps(p, pick({0, 0, 32, 160, 320, 999}));
        encoder_set_vbr_quality_float(p, quality(rng));
        encoder_set_quality(p, pick({-1, 0, 2, 5, 7, 8, 9}));
        encoder_set_lowpass_freq(p, pick({0, 0, -1, 100, 5000, 16000, 50000}));
        encoder_set_lowpass_width(p, pick({-1, 0, 1000, 30000}));
        encoder_set_highpass_freq(p, pick({0, -1, 50, 300, 2000, 30000}));
        encoder_set_highpass_width(p, pick({-1, 0, 500}));
        encoder_set_buffer_constraint(p, pick({0, 1, 2}));
        encoder_set_error_protection(p, pick({0, 1}));
        // rng() yields 32 bits. Cast to int, the value may be negative, so every flag bit,
        // including the sign bit, gets exercised.
        encoder_set_psy_tuning_flags(p, static_cast<int>(rng()));
        encoder_set_athaa_sensitivity(p, db(rng));
        encoder_set_ath_lower(p, db(rng));
        encoder_set_write_vbr_tag(p, pick({0, 1}));
        const EncoderParams before = *h;
        const std::string where = "seed " + std::to_string(kSeed) + " iteration " + std::to_string(i);

        // A failure must leave the record exactly as it was and the state uninitialised.
        if (encoder_init_params(p) != 0) {
            expect_same_record(*h, before);
            EXPECT_EQ(h->state->initialised, 0) << where;
            continue;
        }
        ++successes;
        const vorn::EncoderState& s = *h->state;
        const vorn::EncoderConfig& c = s.config;
        int version = 0;
        // rate_index_of gives a nonnegative index for a table rate and reports that rate's version
        // through its second argument. Both must agree with the config.
        EXPECT_GE(vorn::rate_index_of(c.output_rate, version), 0) << where;
        EXPECT_EQ(version, c.version) << where;
        EXPECT_LE(c.lowpass_freq, c.output_rate / 2) << where;
        // Computed in long long, so 128 times the input rate cannot overflow int.
        EXPECT_LE(static_cast<long long>(c.output_rate), 128LL * c.input_rate) << where;
        for (float g : s.subband_gain) {
            EXPECT_GE(g, -1e-7f) << where;  // cos at the band edge may round just below 0
            EXPECT_LE(g, 1.0f) << where;
        }
        // Index 0 is allowed only for free-format CBR; otherwise the index must lie in 1..14.
        EXPECT_GE(s.bitrate_index, c.free_format && c.vbr == 0 ? 0 : 1) << where;
        EXPECT_LE(s.bitrate_index, 14) << where;
        EXPECT_GT(c.max_frame_bits, 0) << where;
        EXPECT_NE(c.mode, 4) << where;
    }
    // Most combinations are valid; the test must exercise the success path.
    EXPECT_GT(successes, 150);
}

// A second init on an initialised handle returns -1 and leaves the record, the initialised flag
// and the padding step as they were.
TEST(InitLifecycle, SecondInitIsRefusedAndChangesNothing) {
    Handle h = initialised([](EncoderParams*) {});
    const EncoderParams before = *h;
    const int padding = h->state->padding_step;
    EXPECT_EQ(encoder_init_params(h.get()), -1);
    expect_same_record(*h, before);
    EXPECT_EQ(h->state->initialised, 1);
    EXPECT_EQ(h->state->padding_step, padding);
}

TEST(InitLifecycle, RestartClearsStatistics) {
    // The VBR tag is turned off before the statistics are filled in by hand.
    Handle h = initialised([](EncoderParams* p) { encoder_set_write_vbr_tag(p, 0); });
    vorn::EncoderState& s = *h->state;
    s.frame_number = 12;
    s.bitrate_stereo_counts[9][4] = 12;
    s.bitrate_stereo_counts[15][4] = 12;
    s.bitrate_block_counts[15][5] = 24;
    s.peak_sample = 1000.0f;
    // Restart resets the frame count, both histograms and the peak sample.
    EXPECT_EQ(encoder_restart_stream(h.get()), 0);
    EXPECT_EQ(encoder_get_frames_encoded(h.get()), 0);
    EXPECT_EQ(s.bitrate_stereo_counts[9][4], 0);
    EXPECT_EQ(s.bitrate_block_counts[15][5], 0);
    EXPECT_EQ(s.peak_sample, 0.0f);
}

// ---- derived values ----

TEST(DerivedValues, FrameEstimate) {
    // samples is uint32_t so that the all-ones value can be passed unchanged.
    struct Case {
        uint32_t samples;
        int input_rate, output_rate, frames;
    };
    const Case cases[] = {
        // 38 frames + 324 samples; delay and padding round up to two more frames.
        {44100, 44100, 44100, 40},
        // Exactly 100 frames: the delay needs one more.
        {115200, 44100, 44100, 101},
        {0, 44100, 44100, 1},
        {0xFFFFFFFFu, 44100, 44100, 0},
        // Resampled: 48000 samples at 48 kHz become 44100 at 44.1 kHz.
        {48000, 48000, 44100, 40},
        // One-granule frames at 22050 Hz: 22050 = 38 x 576 + 162.
        {22050, 22050, 22050, 41},
    };
    // 44100 = 38 x 1152 + 324 and 115200 = 100 x 1152. At 22050 Hz a frame has 576 samples. The
    // largest uint32_t gives 0 rather than a huge count.
    for (const Case& c : cases) {
        Handle h = initialised([c](EncoderParams* p) {
            // Setters only fill in the record; nothing is resolved until init, so the order of
            // these three calls does not matter.
            encoder_set_expected_samples(p, c.samples);
            encoder_set_input_rate(p, c.input_rate);
            encoder_set_output_rate(p, c.output_rate);
        });
        EXPECT_EQ(encoder_get_frame_estimate(h.get()), c.frames) << c.samples << " at " << c.input_rate;
    }
}

// The record being initialised gives 418-byte frames at most. For a 147456-byte buffer, 147456 /
// 418 = 352 frames; one is held back, so 351 x 1152 = 404352 samples.
TEST(DerivedValues, MaxInputSamples) {
    struct Case {
        int input_rate, buffer, samples;
    };
    // 128 kbit/s at 44.1 kHz: 417 bytes per frame plus one for padding.
    const Case cases[] = {
        {44100, 147456, (147456 / 418 - 1) * 1152},
        {44100, 418 * 2, 1152},
        {44100, 418, 0},
        {44100, 0, 0},
        // Resampling from 48 kHz holds back one more frame.
        {48000, 147456, static_cast<int>((147456 / 418 - 2) * 1152.0 * 48000 / 44100)},
    };
    // A buffer of two frames allows one frame of samples; one frame or an empty buffer allows
    // none. The 48 kHz case holds back one more frame, converts to input samples, and truncates:
    // 350 x 1152 x 48000 / 44100 gives 438857.
    for (const Case& c : cases) {
        Handle h = initialised([c](EncoderParams* p) {
            encoder_set_write_vbr_tag(p, 0);  // nothing waits in the bitstream
            encoder_set_input_rate(p, c.input_rate);
            encoder_set_output_rate(p, 44100);
        });
        EXPECT_EQ(encoder_get_max_input_samples(h.get(), c.buffer), c.samples) << c.input_rate << " " << c.buffer;
    }
}

TEST(DerivedValues, BitrateValuesFollowVersionAndFreeFormat) {
    struct Case {
        const char* name;
        ParamSetup setup;
        std::vector<int> values;
    };
    const Case cases[] = {
        {"mpeg1", [](EncoderParams*) {},
         {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {"mpeg2", [](EncoderParams* p) { encoder_set_output_rate(p, 24000); },
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {"free_format",
         [](EncoderParams* p) {
             encoder_set_free_format(p, 1);
             encoder_set_cbr_bitrate(p, 100);
         },
         {100, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        Handle h = initialised(c.setup);
        // The 14 slots are prefilled with 0, so a slot the getter left untouched would show 0, not
        // the -1 that the free-format case expects.
        std::vector<int> out(14, 0);
        encoder_get_bitrate_values(h.get(), out.data());
        EXPECT_EQ(out, c.values) << c.name;
    }
}

// Table row r maps to getter slot r - 1, so row 9 (128 kbit/s) is slot 8. Row 15 holds the totals
// over all bitrates. Column 4 of the stereo table holds the total for each bitrate: counts[8]
// reads 5 from it and does not sum the other columns, which would give 8.
TEST(DerivedValues, HistogramGettersReadRowsAndTotals) {
    Handle h = initialised([](EncoderParams*) {});
    vorn::EncoderState& s = *h->state;
    s.bitrate_stereo_counts[9][4] = 5;
    s.bitrate_stereo_counts[9][2] = 3;
    s.bitrate_stereo_counts[15][2] = 3;
    s.bitrate_stereo_counts[15][0] = 2;
    s.bitrate_block_counts[9][2] = 4;
    s.bitrate_block_counts[15][5] = 10;
    int counts[14] = {};
    encoder_get_bitrate_counts(h.get(), counts);
    EXPECT_EQ(counts[8], 5);
    int modes[4] = {};
    // Per-mode totals come from row 15, which is set to 2 for mode 0 and 3 for mode 2.
    encoder_get_stereo_mode_counts(h.get(), modes);
    EXPECT_EQ(modes[0], 2);
    EXPECT_EQ(modes[2], 3);
    int per_rate[14][4] = {};
    encoder_get_bitrate_stereo_counts(h.get(), per_rate);
    EXPECT_EQ(per_rate[8][2], 3);
    int blocks[6] = {};
    encoder_get_block_type_counts(h.get(), blocks);
    // Block-type totals come from row 15 of the block table.
    EXPECT_EQ(blocks[5], 10);
    int per_rate_blocks[14][6] = {};
    encoder_get_bitrate_block_counts(h.get(), per_rate_blocks);
    EXPECT_EQ(per_rate_blocks[8][2], 4);
}

}  // namespace
