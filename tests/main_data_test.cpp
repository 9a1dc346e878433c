// Main data: the same quantized spectrum written with different Huffman
// tables, region splits, count1 tables and equivalent scalefactor settings
// must decode (libmpg123) to exactly the same samples; a wrong code word,
// linbits field, sign or scalefactor width would change them or break the
// stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "bitstream/main_data.h"
#include "input/output_measurement.h"
#include "support/frame_writer_fixture.h"
#include "support/mp3_decode.h"

namespace vorn {
namespace {

using test::StreamSetup;

// Lines below kBigValues are filled as big values. Lines from kBigValues up to kCount1End hold
// only 0 or 1, for the count1 tables.
constexpr int kGlobalGain = 170;
constexpr int kBigValues = 90;
constexpr int kCount1End = 130;

struct Layout {
    // Defaults give a long-block granule that uses table 15 in all three regions and count1 table
    // A.
    int block_type = kBlockNormal;
    int table_select[3] = {15, 15, 15};
    int region0_count = 3;
    int region1_count = 4;
    int count1table_select = 0;
};

// A spectrum whose big values reach max_value (larger ones at a few lines)
// and whose count1 region holds ones, with mixed signs.
void fill_spectrum(GranuleInfo& gi, int max_value, int peak_value) {
    for (int i = 0; i < kBigValues; ++i) {
        gi.ix[i] = (i * 7 + 3) % (max_value + 1);
        gi.xr[i] = (i % 3 == 0) ? -1.0f : 1.0f;
    }
    // Pins one line at max_value so the largest value a table must code is always present,
    // whatever the formula gives.
    gi.ix[11] = max_value;
    // peak_value may exceed max_value. In that case only tables with enough linbits can code this
    // line.
    gi.ix[60] = peak_value;
    for (int i = kBigValues; i < kCount1End; ++i) {
        gi.ix[i] = (i * 5 / 3) % 2;
        gi.xr[i] = (i % 4 == 1) ? -1.0f : 1.0f;
    }
    gi.big_values = kBigValues;
    gi.count1_end = kCount1End;
}

void apply_layout(GranuleInfo& gi, const Layout& layout, bool mpeg1) {
    gi.block_type = layout.block_type;
    for (int r = 0; r < 3; ++r) gi.table_select[r] = layout.table_select[r];
    gi.region0_count = layout.region0_count;
    gi.region1_count = layout.region1_count;
    gi.count1table_select = layout.count1table_select;
    gi.global_gain = kGlobalGain;
    const bool is_short = layout.block_type == kBlockShort;
    // MPEG-1 writes 21 long or 36 short scalefactors. MPEG-2 leaves band_count at 0 and relies on
    // lsf_partition and slen instead.
    gi.band_count = mpeg1 ? (is_short ? 36 : 21) : 0;
    gi.band_split = is_short ? 18 : 11;
    gi.lsf_partition = kLsfPartitionTable[0][is_short ? 1 : 0];
}

// Bits of one granule's main data, taken from the writer itself on a scratch
// stream; the decoder then judges whether those bits were right.
int main_data_bits(const StreamSetup& setup, const GranuleInfo& gi) {
    // A separate state is used, so counting the bits leaves the real stream's reservoir and output
    // untouched.
    auto scratch = test::make_stream_state(setup);
    // With one granule and one channel, write_main_data returns the bits of this granule alone.
    scratch->config.granules_per_frame = 1;
    scratch->config.coded_channels = 1;
    scratch->side_info.granule[0][0] = gi;
    return write_main_data(*scratch);
}

using Tweak = std::function<void(EncoderState&, GranuleInfo&, int gr)>;

// Three frames: the first carries the spectrum in every granule, the other
// two are silent so that the overlap of the first is decoded completely.
// With `measured_peak`, the copy-out also decodes the stream through the
// state's own decoder and reports the peak it found.
std::vector<float> decode_spectrum(const StreamSetup& setup, const Layout& layout, int max_value, int peak_value,
                                   const Tweak& tweak = nullptr, float* measured_peak = nullptr) {
    auto state = test::make_stream_state(setup);
    if (measured_peak != nullptr) {
        state->config.measure_output = 1;
        state->config.measure_peak = 1;
        EXPECT_TRUE(start_output_decoder(*state));
    }
    const bool mpeg1 = state->config.version == 1;
    for (int gr = 0; gr < state->config.granules_per_frame; ++gr) {
        GranuleInfo& gi = state->side_info.granule[gr][0];
        fill_spectrum(gi, max_value, peak_value);
        apply_layout(gi, layout, mpeg1);
        if (tweak) tweak(*state, gi, gr);
        // The length comes from the writer's own count for this granule, less gi.scalefac_bits.
        // Only the decoder then judges whether the written code words are correct.
        gi.part2_3_length = main_data_bits(setup, gi) - gi.scalefac_bits;
    }
    std::vector<unsigned char> out;
    EXPECT_EQ(test::write_frame(*state, out), 0);
    // Every granule is zeroed so the next two frames carry silence. The memset also wipes
    // lsf_partition, so it is set again on the next line.
    for (auto& granule : state->side_info.granule) {
        for (GranuleInfo& gi : granule) {
            std::memset(&gi, 0, sizeof(gi));
            gi.lsf_partition = kLsfPartitionTable[0][0];
        }
    }
    // The scfsi flags set by a tweak are cleared here, so the silent frames do not reuse granule
    // 0's scalefactors.
    state->side_info.scfsi[0][0] = state->side_info.scfsi[0][1] = 0;
    state->side_info.scfsi[0][2] = state->side_info.scfsi[0][3] = 0;
    // The two silent frames let the decoder finish the overlap of the first frame's blocks.
    for (int f = 0; f < 2; ++f) EXPECT_EQ(test::write_frame(*state, out), 0);
    test::finish_stream(*state, out);
    // Read only after finish_stream, when the state's decoder has seen the whole stream.
    if (measured_peak != nullptr) *measured_peak = state->peak_sample;

    test::DecodeOptions options;
    // Gapless trimming is off, so the decoder delivers every sample and all cases are compared
    // sample for sample from the same start.
    options.gapless = false;
    const test::DecodedStream decoded = test::decode_mp3(out, options);
    EXPECT_TRUE(decoded.clean()) << (decoded.messages.empty() ? "" : decoded.messages[0]);
    EXPECT_EQ(decoded.frame_count(), 3u);
    // Returns channel 0; the streams here are mono.
    return decoded.pcm.empty() ? std::vector<float>{} : decoded.pcm[0];
}

double energy(const std::vector<float>& pcm) {
    double e = 0.0;
    // Sum of squares, widened to double.
    for (float v : pcm) e += static_cast<double>(v) * v;
    return e;
}

struct TableCase {
    const char* name;
    Layout layout;
};

void expect_same_decoding(const StreamSetup& setup, int max_value, int peak_value, const std::vector<TableCase>& cases) {
    // cases[0] supplies the reference. The loop below decodes it again, so that case also checks
    // that decoding repeats exactly.
    const std::vector<float> reference = decode_spectrum(setup, cases[0].layout, max_value, peak_value);
    // A silent reference would let any broken layout pass, since silence always equals silence.
    ASSERT_GT(energy(reference), 1e-6) << "the spectrum must be audible";
    for (const TableCase& tc : cases) {
        // Exact float equality: an equivalent layout must change no bit of the output.
        EXPECT_EQ(decode_spectrum(setup, tc.layout, max_value, peak_value), reference) << tc.name;
    }
}

const StreamSetup kMpeg1Mono{44100, 1, 128};
// 22050 Hz selects MPEG-2, which uses the slen-based scalefactor layout.
const StreamSetup kMpeg2Mono{22050, 1, 64};

TEST(MainData, TablesWithoutEscapesDecodeAlike) {
    expect_same_decoding(kMpeg1Mono, 15, 15,
                         {
                             {"table 15 everywhere", {kBlockNormal, {15, 15, 15}, 3, 4, 0}},
                             {"table 13", {kBlockNormal, {13, 13, 13}, 3, 4, 0}},
                             {"counting candidate 14 is written as 16", {kBlockNormal, {14, 15, 14}, 3, 4, 0}},
                             {"escape tables with zero linbits", {kBlockNormal, {16, 24, 19}, 3, 4, 0}},
                             {"count1 table B", {kBlockNormal, {15, 15, 15}, 3, 4, 1}},
                             {"other region split", {kBlockNormal, {13, 15, 24}, 1, 6, 0}},
                         });
}

TEST(MainData, SmallValueTablesDecodeAlike) {
    expect_same_decoding(kMpeg1Mono, 1, 1,
                         {
                             {"table 1", {kBlockNormal, {1, 1, 1}, 3, 4, 0}},
                             {"tables 2 and 3", {kBlockNormal, {2, 3, 2}, 3, 4, 0}},
                             {"tables 5 to 9", {kBlockNormal, {5, 7, 9}, 3, 4, 1}},
                             {"tables 10 to 12", {kBlockNormal, {10, 11, 12}, 3, 4, 0}},
                         });
}

TEST(MainData, LinbitsDecodeAlike) {
    // Values up to 40 and one of 5000: only tables with 13 linbits hold the
    // peak; the others are compared on values up to 40.
    expect_same_decoding(kMpeg1Mono, 40, 5000,
                         {
                             {"table 23", {kBlockNormal, {23, 23, 23}, 3, 4, 0}},
                             {"table 31", {kBlockNormal, {31, 31, 31}, 3, 4, 0}},
                         });
    // A second comparison, without the large peak, so tables with fewer linbits can be checked
    // too.
    expect_same_decoding(kMpeg1Mono, 40, 40,
                         {
                             {"table 20", {kBlockNormal, {20, 20, 20}, 3, 4, 0}},
                             {"tables 25, 28, 22", {kBlockNormal, {25, 28, 22}, 3, 4, 1}},
                             {"tables 21, 31, 26", {kBlockNormal, {21, 31, 26}, 3, 4, 0}},
                         });
}

TEST(MainData, ShortBlocksAndMpeg2DecodeAlike) {
    expect_same_decoding(kMpeg1Mono, 15, 15,
                         {
                             {"short, table 15", {kBlockShort, {15, 15, 0}, 0, 0, 0}},
                             {"short, tables 13 and 24", {kBlockShort, {13, 24, 0}, 0, 0, 1}},
                         });
    expect_same_decoding(kMpeg2Mono, 15, 15,
                         {
                             {"mpeg2, table 15", {kBlockNormal, {15, 15, 15}, 3, 4, 0}},
                             {"mpeg2, tables 24, 13, 16", {kBlockNormal, {24, 13, 16}, 2, 3, 1}},
                         });
}

// Scalefactor settings that give every band the same quantizer step as the
// plain granule (global gain raised to match) must decode identically.
struct ScalefactorCase {
    const char* name;
    Tweak tweak;
};

void set_uniform_scalefactors(GranuleInfo& gi, int value, int count) {
    // Writes only the first count entries.
    for (int b = 0; b < count; ++b) gi.scalefac[b] = value;
}

TEST(MainData, EquivalentMpeg1ScalefactorsDecodeAlike) {
    const Layout layout;
    const std::vector<float> reference = decode_spectrum(kMpeg1Mono, layout, 15, 15);
    ASSERT_GT(energy(reference), 1e-6);
    const ScalefactorCase cases[] = {
        {"widths 1 and 1",
         [](EncoderState&, GranuleInfo& gi, int) {
             // Each scalefactor step with scalefac_scale 0 lowers the quantizer step by 2
             // global-gain quarter steps. A value of 1 is therefore offset by global_gain + 2.
             set_uniform_scalefactors(gi, 1, 21);
             gi.scalefac_compress = 5;
             // 21 long bands at 1 bit each.
             gi.scalefac_bits = 21;
             gi.global_gain += 2;
         }},
        {"widths 2 and 3",
         [](EncoderState&, GranuleInfo& gi, int) {
             // A value of 3 is 6 global-gain steps. It needs 2 bits in bands 0 to 10, which are
             // written with 2-bit width here.
             set_uniform_scalefactors(gi, 3, 21);
             gi.scalefac_compress = 10;
             // 11 bands of width 2 and 10 of width 3, giving 52 bits.
             gi.scalefac_bits = 11 * 2 + 10 * 3;
             gi.global_gain += 6;
         }},
        {"scalefac_scale",
         [](EncoderState&, GranuleInfo& gi, int) {
             set_uniform_scalefactors(gi, 1, 21);
             gi.scalefac_compress = 5;
             gi.scalefac_bits = 21;
             // scalefac_scale doubles each scalefactor step, so a value of 1 matches 4 gain steps.
             gi.scalefac_scale = 1;
             gi.global_gain += 4;
         }},
        {"preflag",
         [](EncoderState&, GranuleInfo& gi, int) {
             set_uniform_scalefactors(gi, 3, 21);
             // preflag adds kPretab back in bands 11 to 20. Subtracting it here keeps every band's
             // total at 3, that is 6 gain steps.
             for (int b = 11; b < 21; ++b) gi.scalefac[b] -= kPretab[b];
             gi.preflag = 1;
             gi.scalefac_compress = 9;
             gi.scalefac_bits = 11 * 2 + 10 * 2;
             gi.global_gain += 6;
         }},
        {"granule 1 shares granule 0 through scfsi",
         [](EncoderState& state, GranuleInfo& gi, int gr) {
             set_uniform_scalefactors(gi, 1, 21);
             gi.scalefac_compress = 5;
             gi.scalefac_bits = 21;
             gi.global_gain += 2;
             if (gr == 1) {
                 // Granule 1's own values and scalefac_bits 0 mark that nothing of its own is
                 // sent. With every scfsi group set, the decoder reuses granule 0's scalefactors,
                 // which give the same +2 gain.
                 set_uniform_scalefactors(gi, -1, 21);
                 gi.scalefac_bits = 0;
                 for (int band = 0; band < 4; ++band) state.side_info.scfsi[0][band] = 1;
             }
         }},
    };
    for (const ScalefactorCase& sc : cases) {
        EXPECT_EQ(decode_spectrum(kMpeg1Mono, layout, 15, 15, sc.tweak), reference) << sc.name;
    }
}

TEST(MainData, EquivalentShortBlockGainsDecodeAlike) {
    Layout layout;
    layout.block_type = kBlockShort;
    const std::vector<float> reference = decode_spectrum(kMpeg1Mono, layout, 15, 15);
    ASSERT_GT(energy(reference), 1e-6);
    const ScalefactorCase cases[] = {
        {"short scalefactors",
         [](EncoderState&, GranuleInfo& gi, int) {
             // Short blocks write 36 scalefactors, one bit each here.
             set_uniform_scalefactors(gi, 1, 36);
             gi.scalefac_compress = 5;
             gi.scalefac_bits = 36;
             gi.global_gain += 2;
         }},
        {"subblock gains",
         [](EncoderState&, GranuleInfo& gi, int) {
             // One subblock-gain step equals 8 global-gain quarter steps, so gain 1 in all three
             // windows is balanced by +8.
             for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = 1;
             gi.global_gain += 8;
         }},
    };
    for (const ScalefactorCase& sc : cases) {
        EXPECT_EQ(decode_spectrum(kMpeg1Mono, layout, 15, 15, sc.tweak), reference) << sc.name;
    }
}

TEST(MainData, EquivalentMpeg2ScalefactorsDecodeAlike) {
    const Layout layout;
    const std::vector<float> reference = decode_spectrum(kMpeg2Mono, layout, 15, 15);
    ASSERT_GT(energy(reference), 1e-6);
    const ScalefactorCase cases[] = {
        {"slen 1,1,1,1",
         [](EncoderState&, GranuleInfo& gi, int) {
             set_uniform_scalefactors(gi, 1, 21);
             for (int p = 0; p < 4; ++p) gi.slen[p] = 1;
             // For MPEG-2, scalefac_compress is slen1·80 + slen2·16 + slen3·4 + slen4 when it is
             // below 400. Here 101 >> 4 = 6 gives 6/5 = 1 and 6%5 = 1, and 101 % 16 = 5 gives 5 >>
             // 2 = 1, with 101 % 4 = 1.
             gi.scalefac_compress = 80 + 16 + 4 + 1;
             gi.scalefac_bits = 21;
             gi.global_gain += 2;
         }},
        {"slen 2,2,2,2",
         [](EncoderState&, GranuleInfo& gi, int) {
             set_uniform_scalefactors(gi, 3, 21);
             for (int p = 0; p < 4; ++p) gi.slen[p] = 2;
             // 202 >> 4 = 12 gives 2 and 2, 202 % 16 = 10 gives 10 >> 2 = 2, and 202 % 4 = 2. That
             // is four 2-bit partitions.
             gi.scalefac_compress = 160 + 32 + 8 + 2;
             gi.scalefac_bits = 42;
             gi.global_gain += 6;
         }},
    };
    for (const ScalefactorCase& sc : cases) {
        EXPECT_EQ(decode_spectrum(kMpeg2Mono, layout, 15, 15, sc.tweak), reference) << sc.name;
    }
}

TEST(CopyOut, MeasuresThePeakOfTheDecodedOutput) {
    float measured = 0.0f;
    const std::vector<float> pcm = decode_spectrum(kMpeg1Mono, Layout{}, 15, 15, nullptr, &measured);
    float peak = 0.0f;
    for (float v : pcm) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.0f);
    // The state's peak is on a 16-bit scale, so it must equal the decoded float peak times 32768
    // exactly.
    EXPECT_EQ(measured, peak * 32768.0f);
}

}  // namespace
}  // namespace vorn
