/*
 * Decides, granule by granule, whether each channel is coded with long or short blocks, and
 * reshapes the short-block masking thresholds around attacks. attack_detect high-passes each
 * channel's analysis window, measures the peaks of 64-sample sub-blocks, and marks an attack where
 * the peak jumps against the sub-block two earlier. short_block_pre_echo_control then lowers mthr
 * near those attacks, and decide_block_types turns the long/short wishes into block types one
 * granule late. PsyState carries the sub-block peaks, attacks_prev and block_type_prev from
 * granule to granule. For each granule, attack_detect must therefore read attacks_prev before
 * short_block_pre_echo_control overwrites it.
 */
#include "analysis/block_switching.h"

#include <algorithm>
#include <cmath>

#include "config/encoder_config.h"

namespace vorn {

namespace {

constexpr int kHighPassTaps = 10;
// high_pass reads f[i .. i + 21] for i < 576, which is window samples 397 through 993.
constexpr int kHighPassOffset = 397;  // first sample of the filter's reach in the window
constexpr int kSubBlockSamples = 64;
// Sub-block peaks never fall below 1, which keeps the ratios p / q and q / (10 p) finite on
// silence.
constexpr float kMinSubBlockPeak = 1.0f;
constexpr float kSteadyLevelLimit = 40000.0f;
// Two neighbouring groups count as steady when both sums stay under 40000 and neither exceeds the
// other by a factor of 1.7 or more.
constexpr float kSteadyLevelRatio = 1.7f;

// Half-band high-pass at a quarter of the sample rate, applied to symmetric
// pairs f[i + j] + f[i + 21 - j].
constexpr float kHighPass[kHighPassTaps] = {
    -1.730326e-17f, -0.01703172f, -1.349528e-17f, 0.0418072f, -6.73278e-17f,
    -0.0876324f,    -3.0835e-17f, 0.1863476f,     -1.104424e-16f, -0.627638f,
};

void high_pass(const float* window, float out[kGranuleLines]) {
    const float* f = window + kHighPassOffset;
    for (int i = 0; i < kGranuleLines; ++i) {
        // The sum starts from f[i + 10] at weight 1. The symmetric pairs cover offsets 0..9 and
        // 12..21.
        float sum = f[i + 10];
        for (int j = 0; j < kHighPassTaps; ++j) sum += kHighPass[j] * (f[i + j] + f[i + 21 - j]);
        out[i] = sum;
    }
}

// Sub-block peaks, attack ratios and attack positions of one analysis channel.
void detect_channel(const float* signal, float threshold, float subblock_energy_prev[kSubBlocks], int attacks_prev,
                    int attacks[kAttackGroups], float sub_short_factor[3]) {
    // The first three entries hold the previous granule's last three sub-blocks, so ratios across
    // the granule boundary need no special case.
    float peak[kSubBlocks + 3];
    float intensity[kSubBlocks + 3];
    float group_energy[kAttackGroups] = {};
    for (int i = 0; i < 3; ++i) {
        // These reads of sub-blocks 4..8 from the previous granule must happen before the loop
        // below overwrites subblock_energy_prev with this granule's peaks.
        peak[i] = subblock_energy_prev[i + 6];
        intensity[i] = peak[i] / subblock_energy_prev[i + 4];
    }
    group_energy[0] = peak[0] + peak[1] + peak[2];

    for (int i = 0; i < kSubBlocks; ++i) {
        const float* block = signal + kSubBlockSamples * i;
        float p = kMinSubBlockPeak;
        for (int k = 0; k < kSubBlockSamples; ++k) p = std::max(p, std::fabs(block[k]));
        subblock_energy_prev[i] = peak[i + 3] = p;
        // Group 0 belongs to the previous granule; sub-block i of this granule adds to group 1 +
        // i/3.
        group_energy[1 + i / 3] += p;
        const float q = peak[i + 1];  // two sub-blocks earlier
        // Worked example: p = 500, q = 100 gives a rise ratio of 5, and p = 10, q = 200 gives a
        // fall ratio of 200 / 100 = 2. Anything in between scores 0.
        if (p > q) {
            intensity[i + 3] = p / q;
        } else if (q > 10.0f * p) {
            intensity[i + 3] = q / (10.0f * p);
        } else {
            intensity[i + 3] = 0.0f;
        }
    }

    for (int k = 0; k < 3; ++k) {
        const float s = peak[3 * k + 3] + peak[3 * k + 4] + peak[3 * k + 5];
        float factor = 1.0f;
        // The factor is 0.5 when the block's last sub-block holds under a sixth of the block's
        // sum, and 0.25 when the middle one does too. For example, peaks 100, 10, 10 give s = 120
        // and 60 < 120 twice, so the factor is 0.25.
        if (6.0f * peak[3 * k + 5] < s) {
            factor = 0.5f;
            if (6.0f * peak[3 * k + 4] < s) factor = 0.25f;
        }
        sub_short_factor[k] = factor;
    }

    std::fill_n(attacks, kAttackGroups, 0);
    for (int i = 0; i < kSubBlocks + 3; ++i) {
        // Only the first sub-block over the threshold in each group is kept, recorded as its
        // position 1..3 within the group.
        if (attacks[i / 3] == 0 && intensity[i] > threshold) attacks[i / 3] = i % 3 + 1;
    }
    // A steady level in two neighbouring groups is no attack.
    for (int i = 1; i < kAttackGroups; ++i) {
        const float u = group_energy[i - 1];
        const float v = group_energy[i];
        // Example: u = 10000, v = 15000 is under 40000, and 10000 < 25500 and 15000 < 17000 both
        // hold, so the attack is cleared.
        if (std::max(u, v) < kSteadyLevelLimit && u < kSteadyLevelRatio * v && v < kSteadyLevelRatio * u) {
            // Group 0 is cleared only if its attack is not later than the one in group 1.
            if (i == 1 && attacks[0] <= attacks[1]) attacks[0] = 0;
            attacks[i] = 0;
        }
    }
    // An attack in group 0 survives only when its position is later than attacks_prev.
    if (attacks[0] <= attacks_prev) attacks[0] = 0;
}

bool wants_short_blocks(int attacks_prev, int attacks[kAttackGroups]) {
    // A previous attack at position 3 asks for short blocks even when this granule shows none.
    bool any = attacks_prev == 3;
    for (int k = 0; k < kAttackGroups; ++k) any = any || attacks[k] != 0;
    if (any) {
        // One attack per pair of neighbouring groups is enough.
        for (int k = 1; k < kAttackGroups; ++k) {
            // Pruning runs left to right, so a cleared group no longer blocks the next one. For
            // example, 1, 2, 3, 1 becomes 1, 0, 3, 0.
            if (attacks[k] != 0 && attacks[k - 1] != 0) attacks[k] = 0;
        }
    }
    return any;
}

// Geometric interpolation from y towards x by the exponent r.
float interp(float x, float y, float r) { return y > 0.0f ? std::pow(x / y, r) * y : 0.0f; }

}  // namespace

void attack_detect(const PsyConstants& constants, PsyState& psy, const float* const window[2], int coded_channels,
                   int analysis_channels, AttackInfo& info) {
    float hp[2][kGranuleLines];
    for (int ch = 0; ch < coded_channels; ++ch) high_pass(window[ch], hp[ch]);
    // Both channels start as long. Channels 0 and 1 may set their own flag, and channels 2 and 3
    // may only force both to short.
    info.use_long_block[0] = info.use_long_block[1] = 1;

    for (int c = 0; c < analysis_channels; ++c) {
        if (c == 2) {
            // At channel 2, hp is rewritten in place as unscaled sum and difference. Channel 3
            // then reads the difference from hp[1].
            for (int i = 0; i < kGranuleLines; ++i) {
                const float l = hp[0][i];
                const float r = hp[1][i];
                hp[0][i] = l + r;
                hp[1][i] = l - r;
            }
        }
        int* attacks = info.sub_block_attacks[c];
        detect_channel(hp[c % 2], constants.attack_ratio_threshold[c], psy.subblock_energy_prev[c],
                       psy.attacks_prev[c], attacks, info.sub_short_factor[c]);
        const bool want_short = wants_short_blocks(psy.attacks_prev[c], attacks);
        if (c < 2) {
            info.use_long_block[c] = want_short ? 0 : 1;
        } else if (want_short) {
            info.use_long_block[0] = info.use_long_block[1] = 0;
        }
    }
}

void apply_block_type_mode(int short_blocks, int coded_channels, int use_long_block[2]) {
    switch (short_blocks) {
        case kShortBlocksCoupled:
            // In coupled mode, a short wish on either channel makes both channels short.
            if (!(use_long_block[0] && use_long_block[1])) use_long_block[0] = use_long_block[1] = 0;
            break;
        case kShortBlocksDispensed:
            for (int ch = 0; ch < coded_channels; ++ch) use_long_block[ch] = 1;
            break;
        case kShortBlocksForced:
            for (int ch = 0; ch < coded_channels; ++ch) use_long_block[ch] = 0;
            break;
        default: break;
    }
}

void short_block_pre_echo_control(PsyState& psy, const AttackInfo& info, const SfbValues last_mthr[],
                                  int analysis_channels) {
    constexpr float kThresholdScale = 0.8f;
    constexpr float kNearExponent = 0.36f;  // 0.6 * 0.6
    constexpr float kFarExponent = 0.18f;   // 0.3 * 0.6
    for (int c = 0; c < analysis_channels; ++c) {
        const int* attacks = info.sub_block_attacks[c];
        for (int sb = 0; sb < kShortBands; ++sb) {
            float* mthr = psy.mthr[c].s[sb];
            const float* last = last_mthr[c].s[sb];
            float fresh[kShortWindows];
            for (int w = 0; w < kShortWindows; ++w) {
                float t = kThresholdScale * mthr[w];
                // prev is the window just reshaped. For window 0 it is the last short window of
                // the previous analysis.
                const float prev = w > 0 ? fresh[w - 1] : last[2];
                float t1 = t;
                // Window w's own attacks are in group w + 1; group w is the short block before it,
                // and group 0 comes from the previous granule.
                if (attacks[w] >= 2 || attacks[w + 1] == 1) t1 = interp(prev, t, kNearExponent);
                t = std::min(t1, t);
                float t2 = t;
                if (attacks[w] == 1) {
                    t2 = interp(prev, t, kFarExponent);
                } else if ((w == 0 && psy.attacks_prev[c] == 3) || (w > 0 && attacks[w - 1] == 3)) {
                    // prev2 is the threshold two short windows back, reaching into the previous
                    // analysis for windows 0 and 1.
                    const float prev2 = w == 0 ? last[1] : w == 1 ? last[2] : fresh[0];
                    t2 = interp(prev2, t, kFarExponent);
                }
                // The lowest of the three candidates is scaled by the window's sub_short_factor,
                // which is below 1 when the window's energy sits early.
                fresh[w] = std::min({t1, t, t2}) * info.sub_short_factor[c][w];
            }
            std::copy_n(fresh, kShortWindows, mthr);
        }
    }
    // attacks_prev is updated only after the loop, since the loop above still reads the previous
    // granule's value.
    for (int c = 0; c < analysis_channels; ++c) psy.attacks_prev[c] = info.sub_block_attacks[c][2];
}

void decide_block_types(PsyState& psy, const int use_long_block[2], int coded_channels, int block_type[2]) {
    for (int ch = 0; ch < coded_channels; ++ch) {
        int& prev = psy.block_type_prev[ch];
        if (use_long_block[ch]) {
            // Types lag one granule, and prev holds the pending type. Example: NORMAL followed by
            // a short wish codes START and sets prev to SHORT. Two long wishes then code SHORT and
            // STOP, leaving prev at NORMAL.
            block_type[ch] = prev;
            prev = prev == kBlockShort ? kBlockStop : kBlockNormal;
        } else {
            block_type[ch] = prev == kBlockNormal ? kBlockStart : kBlockShort;
            prev = kBlockShort;
        }
    }
}

}  // namespace vorn
