// The psychoacoustic model on generated signals: its one-granule delay,
// silence, block switching around clicks, the block-type modes, and the
// perceptual entropy and masking arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/block_switching.h"
#include "analysis/masking_spread.h"
#include "analysis/perceptual_entropy.h"
#include "analysis/psy_model.h"
#include "analysis/stereo_masking.h"
#include "support/psy_fixture.h"

namespace vorn::test {
namespace {

constexpr int kGranule = 576;
constexpr int kWindowOffset = 304;        // analysis window start relative to the granule
constexpr int kAttackRangeOffset = 407;   // first high-passed sample relative to the window
constexpr int kSubBlock = 64;
constexpr float kBaseLongPe = 281.0575f;
constexpr float kBaseShortPe = 309.07f;

struct GranuleResult {
    MaskingRatio lr[2][2];
    MaskingRatio ms[2][2];
    float pe[2];
    float pe_ms[2];
    float energy[4];
    int block_type[2];
};

// Feeds consecutive granules of a two-channel stream to the model.
class ModelRunner {
public:
    ModelRunner(const PsySetup& setup, int granules)
        : state_(make_psy_state(setup)),
          left_(static_cast<size_t>(kGranule * granules + kWindowOffset + 1024), 0.0f),
          right_(left_.size(), 0.0f) {}

    EncoderState& state() { return *state_; }
    std::vector<float>& left() { return left_; }
    std::vector<float>& right() { return right_; }

    // Stream position of sample i of sub-block sb in granule g's attack range.
    static size_t sub_block_position(int g, int sb, int i) {
        return static_cast<size_t>(kGranule * g + kWindowOffset + kAttackRangeOffset + kSubBlock * sb + i);
    }

    GranuleResult next() {
        GranuleResult r;
        std::memset(&r, 0x7F, sizeof r);  // large sentinels show what was not written
        const size_t at = static_cast<size_t>(kGranule * granule_ + kWindowOffset);
        const float* window[2] = {left_.data() + at, right_.data() + at};
        const int gr = granule_ % 2;
        psy_analyze_granule(*state_, window, gr, r.lr, r.ms, r.pe, r.pe_ms, r.energy, r.block_type);
        r.lr[0][0] = r.lr[gr][0];
        r.lr[0][1] = r.lr[gr][1];
        r.ms[0][0] = r.ms[gr][0];
        r.ms[0][1] = r.ms[gr][1];
        ++granule_;
        return r;
    }

    // Block types of channel ch over the next n granules, as digits.
    std::string block_types(int n, int ch) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + next().block_type[ch]);
        return s;
    }

private:
    std::unique_ptr<EncoderState> state_;
    std::vector<float> left_;
    std::vector<float> right_;
    int granule_ = 0;
};

void fill_noise(std::vector<float>& x, float amplitude, unsigned seed) {
    uint32_t v = seed;
    for (float& s : x) {
        v = v * 1664525u + 1013904223u;
        s = amplitude * (static_cast<float>(v >> 8) / 8388608.0f - 1.0f);
    }
}

void expect_all(const SfbValues& v, float value) {
    for (float x : v.l) ASSERT_EQ(x, value);
    for (const auto& band : v.s) {
        for (float x : band) ASSERT_EQ(x, value);
    }
}

TEST(PsyModelTest, FirstCallReturnsTheInitialValues) {
    struct Case {
        int mode;
        int channels;
    };
    for (const Case c : {Case{kModeJointStereo, 2}, Case{kModeStereo, 2}, Case{kModeMono, 1}}) {
        // Quiet enough not to count as an attack against the initial
        // sub-block peaks of 10.
        ModelRunner run({.mode = c.mode, .channels = c.channels}, 2);
        fill_noise(run.left(), 5.0f, 1);
        fill_noise(run.right(), 5.0f, 2);
        const GranuleResult r = run.next();
        for (int ch = 0; ch < c.channels; ++ch) {
            expect_all(r.lr[0][ch].en, 1e20f);
            expect_all(r.lr[0][ch].thm, 1e20f);
            EXPECT_EQ(r.block_type[ch], kBlockNormal);
            EXPECT_FLOAT_EQ(r.pe[ch], kBaseLongPe);
        }
        if (c.mode == kModeJointStereo) {
            for (int ch = 0; ch < 2; ++ch) expect_all(r.ms[0][ch].thm, 1e20f);
        }
    }
}

// Mono analyses one channel and leaves the mid/side outputs alone.
TEST(PsyModelTest, MonoLeavesMidSideUntouched) {
    ModelRunner run({.mode = kModeMono, .channels = 1}, 3);
    fill_noise(run.left(), 8000.0f, 1);
    run.next();
    const GranuleResult r = run.next();
    uint32_t sentinel;
    std::memset(&sentinel, 0x7F, sizeof sentinel);
    for (float pe : r.pe_ms) EXPECT_EQ(std::memcmp(&pe, &sentinel, sizeof pe), 0);
    EXPECT_EQ(std::memcmp(&r.ms[1][0].en.l[0], &sentinel, sizeof sentinel), 0);
    EXPECT_GT(r.lr[0][0].en.l[10], 0.0f);
    EXPECT_LT(r.lr[0][0].en.l[10], 1e20f);
}

TEST(PsyModelTest, DigitalSilenceGivesTheBasePerceptualEntropy) {
    struct Case {
        int short_blocks;
        int expected_type;  // of the third granule
        float pe;
    };
    for (const Case c : {Case{kShortBlocksCoupled, kBlockNormal, kBaseLongPe},
                         Case{kShortBlocksForced, kBlockShort, kBaseShortPe}}) {
        ModelRunner run({.short_blocks = c.short_blocks}, 4);
        run.next();
        run.next();
        const GranuleResult r = run.next();
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(r.block_type[ch], c.expected_type);
            EXPECT_FLOAT_EQ(r.pe[ch], c.pe);
            EXPECT_FLOAT_EQ(r.pe_ms[ch], c.pe);
            expect_all(r.lr[0][ch].thm, 0.0f);
            expect_all(r.ms[0][ch].en, 0.0f);
        }
        for (float e : r.energy) EXPECT_EQ(e, 0.0f);
    }
}

// A click inside one 64-sample sub-block of granule 4's attack range: the
// coded granule before it becomes a start block, then short, then stop. An
// attack in the last sub-block of the second short block (5), or in the
// range of the next granule's first short block (7), keeps one more granule
// short.
TEST(PsyModelTest, ClickSwitchesThroughStartShortStop) {
    struct Case {
        int sub_block;
        const char* types;
    };
    for (const Case c : {Case{1, "0000123000"}, Case{3, "0000123000"}, Case{4, "0000123000"},
                         Case{5, "0000122300"}, Case{7, "0000122300"}}) {
        ModelRunner run({.mode = kModeStereo, .short_blocks = kShortBlocksCoupled}, 10);
        fill_noise(run.left(), 2.0f, 3);
        fill_noise(run.right(), 2.0f, 4);
        run.left()[ModelRunner::sub_block_position(4, c.sub_block, 32)] = 20000.0f;
        EXPECT_EQ(run.block_types(10, 0), c.types) << "sub-block " << c.sub_block;
    }
}

// One impulse in the middle of every sub-block, eight times louder in the
// second of every three: an attack in every group, but groups of equal peak
// sums below 40000 count as a steady level. Only the louder train switches to
// short blocks (both switch at the start, where the initial peaks are 10).
TEST(PsyModelTest, SteadyLevelSuppressesAttacks) {
    struct Case {
        float level;
        const char* types;
    };
    for (const Case c : {Case{1000.0f, "1230000000"}, Case{5000.0f, "1222222222"}}) {
        ModelRunner run({.mode = kModeStereo}, 10);
        for (int g = 0; g < 11; ++g) {
            for (int sb = 0; sb < 9; ++sb) {
                const size_t at = ModelRunner::sub_block_position(g, sb, kSubBlock / 2);
                if (at >= run.left().size()) continue;
                run.left()[at] = run.right()[at] = sb % 3 == 1 ? 8.0f * c.level : c.level;
            }
        }
        EXPECT_EQ(run.block_types(10, 0), c.types) << "level " << c.level;
    }
}

// In coupled mode a click in one channel switches both; with switching
// allowed per channel the other channel stays long, unless joint stereo's mid
// and side channels see the click too.
TEST(PsyModelTest, BlockTypeModes) {
    struct Case {
        int mode;
        int short_blocks;
        const char* left;
        const char* right;
    };
    for (const Case c : {Case{kModeStereo, kShortBlocksCoupled, "0000123000", "0000123000"},
                         Case{kModeStereo, kShortBlocksAllowed, "0000123000", "0000000000"},
                         Case{kModeJointStereo, kShortBlocksAllowed, "0000123000", "0000123000"},
                         Case{kModeStereo, kShortBlocksDispensed, "0000000000", "0000000000"},
                         Case{kModeStereo, kShortBlocksForced, "1222222222", "1222222222"}}) {
        ModelRunner run({.mode = c.mode, .short_blocks = c.short_blocks}, 10);
        fill_noise(run.left(), 2.0f, 3);
        fill_noise(run.right(), 2.0f, 4);
        run.left()[ModelRunner::sub_block_position(4, 4, 32)] = 20000.0f;
        std::string left;
        std::string right;
        for (int g = 0; g < 10; ++g) {
            const GranuleResult r = run.next();
            left += static_cast<char>('0' + r.block_type[0]);
            right += static_cast<char>('0' + r.block_type[1]);
            for (int ch = 0; ch < 2; ++ch) {
                ASSERT_TRUE(std::isfinite(r.pe[ch]) && std::isfinite(r.pe_ms[ch]));
            }
        }
        EXPECT_EQ(left, c.left) << "mode " << c.mode << " blocks " << c.short_blocks;
        EXPECT_EQ(right, c.right) << "mode " << c.mode << " blocks " << c.short_blocks;
    }
}

// Joint stereo: a side-only burst switches only when it exceeds the side
// channel's threshold (25), although left and right barely change. The
// loud start itself is an attack against the initial sub-block peaks.
TEST(PsyModelTest, SideChannelAttacksUseTheShortThreshold) {
    struct Case {
        float burst;
        const char* types;
    };
    for (const Case c : {Case{10.0f, "1230000000"}, Case{60.0f, "1230123000"}}) {
        ModelRunner run({.mode = kModeJointStereo}, 10);
        const double step = 2.0 * std::numbers::pi * 0.4;  // 0.4 of the rate: well inside the high-pass band
        for (size_t n = 0; n < run.left().size(); ++n) {
            const float common = static_cast<float>(10000.0 * std::sin(step * n));
            const float side = static_cast<float>(20.0 * std::cos(step * n));
            run.left()[n] = common + side;
            run.right()[n] = common - side;
        }
        const size_t from = ModelRunner::sub_block_position(4, 4, 0);
        for (size_t n = from; n < from + kSubBlock; ++n) {
            const float side = static_cast<float>(20.0 * (c.burst - 1.0f) * std::cos(step * n));
            run.left()[n] += side;
            run.right()[n] -= side;
        }
        EXPECT_EQ(run.block_types(10, 0), c.types) << "burst " << c.burst;
    }
}

// Identical channels: the side spectrum is empty and the mid energy is twice
// the left one (mid = (L + R) / sqrt 2).
TEST(PsyModelTest, IdenticalChannelsHaveNoSideEnergy) {
    ModelRunner run({.mode = kModeJointStereo}, 3);
    fill_noise(run.left(), 8000.0f, 5);
    run.right() = run.left();
    run.next();
    const GranuleResult r = run.next();
    EXPECT_GT(r.energy[0], 0.0f);
    EXPECT_FLOAT_EQ(r.energy[0], r.energy[1]);
    EXPECT_NEAR(r.energy[2], 2.0f * r.energy[0], 1e-5f * r.energy[0]);
    EXPECT_LT(r.energy[3], 1e-10f * r.energy[0]);
    for (int sfb = 0; sfb < kLongBands; ++sfb) EXPECT_LE(r.ms[0][1].en.l[sfb], 1e-8f * r.ms[0][0].en.l[sfb]);
}

// White noise: the bands share out the spectrum's energy without losing or
// doubling any (the total counts bins 11 .. 512, the bands all 513 bins), in
// the long bands and in every window of the short bands taken from the long
// spectrum.
TEST(PsyModelTest, BandEnergiesAddUpToTheSpectrum) {
    for (int rate : {8000, 22050, 32000, 44100, 48000}) {
        ModelRunner run({.rate = rate, .mode = kModeStereo}, 3);
        fill_noise(run.left(), 3.0f, 9);  // quiet: no attack, the short bands come from the long spectrum
        run.next();
        const GranuleResult r = run.next();
        ASSERT_EQ(r.block_type[0], kBlockNormal);
        const SfbValues& en = r.lr[0][0].en;
        double long_sum = 0.0;
        for (float e : en.l) long_sum += e;
        EXPECT_GT(long_sum, r.energy[0]) << rate;
        EXPECT_LT(long_sum, 1.05 * r.energy[0]) << rate;
        // At 8000 Hz pairs of narrow short bands end in the same partition,
        // which then counts once more.
        if (rate == 8000) continue;
        for (int w = 0; w < kShortWindows; ++w) {
            double short_sum = 0.0;
            for (const auto& band : en.s) short_sum += band[w];
            EXPECT_NEAR(short_sum, long_sum, 1e-4 * long_sum) << rate << " window " << w;
        }
    }
}

// A steady tone: its band holds the energy, the threshold stays below it and
// the neighbouring bands are far weaker.
TEST(PsyModelTest, ToneEnergyLandsInItsBand) {
    ModelRunner run({.mode = kModeStereo}, 4);
    const double freq = 1000.0;
    for (size_t n = 0; n < run.left().size(); ++n) {
        run.left()[n] = static_cast<float>(10000.0 * std::sin(2.0 * std::numbers::pi * freq * n / 44100.0));
    }
    run.next();
    run.next();
    const GranuleResult r = run.next();
    const int* edges = run.state().sfb.l;
    int band = 0;
    while (edges[band + 1] * 44100.0 / 1152.0 <= freq) ++band;
    const SfbValues& en = r.lr[0][0].en;
    const SfbValues& thm = r.lr[0][0].thm;
    for (int sfb = 0; sfb < kLongBands; ++sfb) {
        if (sfb != band) {
            EXPECT_LT(en.l[sfb], 0.05f * en.l[band]) << sfb;
        }
    }
    EXPECT_GT(thm.l[band], 0.0f);
    EXPECT_LT(thm.l[band], 0.01f * en.l[band]);
    EXPECT_GT(r.pe[0], kBaseLongPe + 50.0f);
    EXPECT_FLOAT_EQ(r.pe[1], kBaseLongPe);  // the silent right channel
}

TEST(PsyModelTest, PerceptualEntropyPerBand) {
    fast_log_init();
    struct Case {
        int sfb;
        float en;
        float thm;
        float mask_lowering;
        double added;
    };
    for (const Case c : {Case{5, 1e12f, 1.0f, 1.0f, 9.9 * 23.02585093},   // saturated: more than 1e10 above
                         Case{5, 100.0f, 1.0f, 1.0f, 9.9 * 2.0},          // log10 of the ratio
                         Case{20, 1000.0f, 1.0f, 10.0f, 126.1 * 2.0},     // the global lowering raises thresholds
                         Case{0, 0.5f, 1.0f, 1.0f, 0.0},                  // below the threshold
                         Case{3, 100.0f, 0.0f, 1.0f, 0.0},                // no threshold: band ignored
                         Case{21, 100.0f, 1.0f, 1.0f, 0.0}}) {            // band 21 has no weight
        MaskingRatio r{};
        r.en.l[c.sfb] = c.en;
        r.thm.l[c.sfb] = c.thm;
        EXPECT_NEAR(perceptual_entropy_long(r, c.mask_lowering), kBaseLongPe + c.added, 1e-3) << c.sfb;
    }
    MaskingRatio r{};
    for (int w = 0; w < 3; ++w) {
        r.en.s[11][w] = 1e12f;
        r.thm.s[11][w] = 1.0f;
        r.en.s[12][w] = 1e12f;  // band 12 has no weight
        r.thm.s[12][w] = 1.0f;
    }
    EXPECT_NEAR(perceptual_entropy_short(r, 1.0f), kBaseShortPe + 3 * 130 * 23.02585093, 1e-2);
}

TEST(PsyModelTest, MidSideThresholdAdjustment) {
    struct Case {
        const char* what;
        float left, right, mid, side;  // thresholds
        float mid_energy, side_energy;
        float ath_partition, ath_factor, ms_fix;
        float want_mid, want_side;
    };
    const Case cases[] = {
        // Balanced left/right: each of mid and side may rise towards the other,
        // up to half the other's energy (ms_mld 0.5), and never above its own energy.
        {"balanced", 10, 10, 4, 1, 100, 2, 0, 1, 0, 4, 2},
        // Left and right more than 1.58 apart: unchanged.
        {"unbalanced", 10, 1, 4, 1, 100, 2, 0, 1, 0, 4, 1},
        // mid + side limited to 2 * ms_fix times the smaller left/right threshold.
        {"ms_fix", 1, 1, 4, 4, 100, 100, 0, 1, 1, 1, 1},
        // The ATH scaled by ath_factor stands in for lower left/right thresholds.
        {"ath floor", 0.1f, 0.1f, 4, 4, 100, 100, 10, 0.1f, 1, 1, 1},
    };
    for (const Case& c : cases) {
        PartitionLayout layout;
        layout.partition_count = 1;
        layout.ms_mld[0] = 0.5f;
        PartitionValues v{};
        v.thr[0][0] = c.left;
        v.thr[1][0] = c.right;
        v.thr[2][0] = c.mid;
        v.thr[3][0] = c.side;
        v.eb[2][0] = c.mid_energy;
        v.eb[3][0] = c.side_energy;
        const float ath[1] = {c.ath_partition};
        mid_side_adjust(layout, ath, c.ath_factor, c.ms_fix, v);
        EXPECT_FLOAT_EQ(v.thr[2][0], c.want_mid) << c.what;
        EXPECT_FLOAT_EQ(v.thr[3][0], c.want_side) << c.what;
        EXPECT_EQ(v.thr[0][0], c.left) << c.what;
    }
}

// Short-block thresholds around attacks, on thresholds of 100 (80 after the
// 0.8 scale) in every band and window of channel 1 while channel 0 has no
// attack. Attack groups: [0] the previous granule's last short block, [1..3]
// this granule's blocks; the values are the attack's position in its group.
TEST(PsyModelTest, ShortBlockPreEchoControl) {
    struct Case {
        const char* what;
        int attacks[4];
        int attacks_prev;
        float factor[3];
        float last[3];  // thresholds of the previous analysis, windows 0..2
        float want[3];
    };
    const Case cases[] = {
        {"no attack", {0, 0, 0, 0}, 0, {1, 1, 1}, {10, 10, 10}, {80, 80, 80}},
        {"pulse factors", {0, 0, 0, 0}, 0, {0.5f, 0.25f, 1}, {10, 10, 10}, {40, 20, 80}},
        // Late in the previous block: window 0 moves towards last[2] by 0.36.
        {"late attack before", {2, 0, 0, 0}, 0, {1, 1, 1}, {10, 10, 10}, {37.842306f, 80, 80}},
        // At the start of window 0: window 0 by 0.36, window 1 by 0.18 from window 0.
        {"attack opens window 0", {0, 1, 0, 0}, 0, {1, 1, 1}, {10, 10, 10}, {37.842306f, 69.914902f, 80}},
        // The previous granule ended with an attack: window 0 by 0.18 from last[1].
        {"attack ended last granule", {0, 0, 0, 0}, 3, {1, 1, 1}, {10, 1, 10}, {36.352459f, 80, 80}},
        // Late in window 0: window 1 by 0.36 from window 0, window 2 by 0.18 from window 0.
        {"late attack in window 0", {0, 3, 0, 0}, 0, {0.25f, 1, 1}, {10, 10, 10}, {20, 48.567795f, 62.333166f}},
    };
    for (const Case& c : cases) {
        PsyState psy{};
        SfbValues last[2];
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < kShortBands; ++sb) {
                for (int w = 0; w < kShortWindows; ++w) {
                    psy.mthr[ch].s[sb][w] = 100.0f;
                    last[ch].s[sb][w] = c.last[w];
                }
            }
        }
        psy.attacks_prev[1] = c.attacks_prev;
        AttackInfo info;
        for (int w = 0; w < 3; ++w) info.sub_short_factor[0][w] = 1.0f;
        std::copy_n(c.attacks, 4, info.sub_block_attacks[1]);
        std::copy_n(c.factor, 3, info.sub_short_factor[1]);
        short_block_pre_echo_control(psy, info, last, 2);
        for (int sb = 0; sb < kShortBands; ++sb) {
            for (int w = 0; w < kShortWindows; ++w) {
                EXPECT_NEAR(psy.mthr[1].s[sb][w], c.want[w], 2e-6f * c.want[w]) << c.what << " window " << w;
                EXPECT_FLOAT_EQ(psy.mthr[0].s[sb][w], 80.0f) << c.what;
            }
        }
        EXPECT_EQ(psy.attacks_prev[1], c.attacks[2]) << c.what;
        EXPECT_EQ(psy.attacks_prev[0], 0) << c.what;
    }
}

// Tonality index from the peak of a partition and its neighbours against
// their mean: 20 (n m - a) / (a (lines - 1)), truncated and capped at 8.
TEST(PsyModelTest, TonalityIndex) {
    struct Case {
        const char* what;
        float bins[12];
        int want[3];
    };
    const Case cases[] = {
        {"silence", {}, {0, 0, 0}},
        {"flat", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0}},
        // Edges: 20 (8 - 2.75) / (2.75 * 7) = 5.45; middle: 20 (12 - 3.75) / (3.75 * 11) = 4.
        {"peak in the middle", {1, 1, 1, 1, 4, 1, 1, 1, 1, 1, 1, 1}, {5, 4, 5}},
        {"single line", {0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 0, 0}, {8, 8, 8}},
    };
    PartitionLayout layout;
    layout.partition_count = 3;
    for (int b = 0; b < 3; ++b) {
        layout.numlines[b] = 4;
        layout.rnumlines[b] = 0.25f;
    }
    for (const Case& c : cases) {
        PartitionSpectrum p{};
        partition_energies(layout, c.bins, p);
        tonality_index(layout, p);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(p.mask_index[b], c.want[b]) << c.what << " partition " << b;
    }
}

TEST(PsyModelTest, MaskCombine) {
    fast_log_init();
    struct Case {
        float m1;
        float m2;
        int distance;
        int reach;
        float result;
    };
    for (const Case c : {Case{1.0f, 1.0f, 0, 2, 2.0f * 1.33352f * 1.33352f},  // equal and near: boosted
                         Case{1.0f, 4.0f, -1, 1, 5.0f},                      // near but far apart in level
                         Case{1.0f, 1.0f, 3, 2, 2.0f},                       // far, similar: plain sum
                         Case{1.0f, 40.0f, 3, 2, 40.0f},                     // far, much weaker: dropped
                         Case{-3.0f, 2.0f, 0, 2, 2.0f},                      // negative counts as nothing
                         Case{2.0f, 0.0f, 0, 2, 2.0f}}) {
        EXPECT_FLOAT_EQ(mask_combine(c.m1, c.m2, c.distance, c.reach), c.result)
            << c.m1 << " " << c.m2 << " " << c.distance;
    }
}

}  // namespace
}  // namespace vorn::test
