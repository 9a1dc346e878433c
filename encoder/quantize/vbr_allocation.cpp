/*
 * Turns the wanted step index of every band into one granule's side information and prices it.
 * vbr_evaluate_steps takes the largest wanted step as top and runs the context's allocate routine,
 * one of the two here. That routine picks global_gain, scalefac_scale, preflag and subblock gains,
 * then fills the scalefactors so each band's step comes down to or below its wish. The lowest
 * usable steps that band_min_steps leaves in ctx.min_step, min_gain and min_gain_window bound
 * every downward move. The bands are then quantized with those gains and their bits counted.
 */
#include "quantize/vbr_allocation.h"

#include <algorithm>

#include "bitstream/huffman.h"
#include "config/standard_tables.h"
#include "quantize/quantizer.h"
#include "quantize/vbr_line_quantizer.h"

namespace vorn {
namespace {

constexpr int kLongBandCount = 22;
constexpr int kFirstPretabBand = 11;
constexpr int kLongRange[kLongBandCount] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                            7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  0};
// With pre-emphasis in MPEG-2 and 2.5 the scalefactor partitions are narrower.
constexpr int kLongRangePreLsf[kLongBandCount] = {7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int kShortRange[kMaxCodedBands] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                             15, 15, 15, 15, 15, 7,  7,  7,  7,  7,  7,  7,  7,
                                             7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  0,  0,  0};
constexpr int kLargestSubblockGain = 7;
constexpr int kSubblockGainSteps = 8;  // one subblock gain unit in step indices
constexpr int kSubblockReach = kSubblockGainSteps * kLargestSubblockGain;
constexpr int kFirstHighShortEntry = 18;  // entries 18.. have the 7-value range

// Step units of one scalefactor unit: 2 with scalefac_scale 0, 4 with 1.
int scalefactor_unit(int scalefac_scale) { return scalefac_scale ? 4 : 2; }

// Scalefactors that bring each band from the granule's gain down to its
// wanted step, limited by the range table and by the band's lowest step.
void set_scalefactors(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], const int* range) {
    GranuleInfo& gi = *ctx.gi;
    // unit equals 1 << shift, so sf << shift is the step drop of sf scalefactor units.
    const int unit = scalefactor_unit(gi.scalefac_scale);
    const int shift = gi.scalefac_scale + 1;
    for (int b = 0; b < kMaxCodedBands; ++b) {
        if (b >= gi.band_count) {
            gi.scalefac[b] = 0;
            continue;
        }
        // With pre-emphasis, long bands already drop by kPretab[b] units; from band 11 on that
        // drop is credited to e, so fewer scalefactor units are needed.
        const int pre = gi.preflag && b < kLongBandCount ? kPretab[b] * unit : 0;
        const int window_gain = gi.global_gain - kSubblockGainSteps * gi.subblock_gain[gi.band_window[b]];
        int e = wanted[b] - window_gain;
        if (b >= kFirstPretabBand) e += pre;
        int sf = 0;
        if (e < 0) {
            // Rounds the deficit up to whole units: with unit 2 and e = -5, (1 + 5) >> 1 = 3
            // units, a drop of 6, so the band ends at or below its wanted step; the range table
            // caps sf.
            sf = std::min(range[b], (unit - 1 - e) >> shift);
            // A drop that would take the band under its lowest usable step is cut to the whole
            // units that still fit.
            const int room = window_gain - pre - ctx.min_step[b];
            if (sf > 0 && room < (sf << shift)) sf = room >> shift;
        }
        // A step below the band's lowest one cannot be coded; never go negative.
        gi.scalefac[b] = std::max(sf, 0);
    }
}

}  // namespace

void vbr_allocate_long(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top) {
    GranuleInfo& gi = *ctx.gi;
    const EncoderConfig& cfg = ctx.state->config;
    const int* range_pre = cfg.granules_per_frame == 1 ? kLongRangePreLsf : kLongRange;
    const int bands = std::min(gi.band_count_psy, kLongBandCount);

    // d is how far below top band b wants its step; each over* is the largest part of d that the
    // scalefactors of one scale (2 or 4 steps per unit), with or without pre-emphasis, cannot
    // cover.
    int maxdiff = 0, over0 = 0, over1 = 0, over0p = 0, over1p = 0;
    for (int b = 0; b < bands; ++b) {
        const int d = top - wanted[b];
        maxdiff = std::max(maxdiff, d);
        over0 = std::max(over0, d - 2 * kLongRange[b]);
        over1 = std::max(over1, d - 4 * kLongRange[b]);
        over0p = std::max(over0p, d - 2 * (range_pre[b] + kPretab[b]));
        over1p = std::max(over1p, d - 4 * (range_pre[b] + kPretab[b]));
    }

    // Pre-emphasis is usable only when it does not push a band below its
    // lowest step.
    auto pushes_below = [&](int gain, int unit) {
        for (int b = 0; b < bands; ++b) {
            if (gain - ctx.min_step[b] - unit * kPretab[b] <= 0) return true;
        }
        return false;
    };
    // Making a pre-emphasis overshoot equal to its plain one disables it, because on ties the
    // choice below prefers over0, then over0p, then over1.
    if (pushes_below(std::max(top - over0p, ctx.min_gain), 2)) {
        over0p = over0;
        over1p = over1;
    } else if (pushes_below(std::max(top - over1p, ctx.min_gain), 4)) {
        over1p = over1;
    }
    // scalefac_scale 1 is ruled out the same way unless noise_shaping is 2.
    if (cfg.noise_shaping != 2) {
        over1 = over0;
        over1p = over0p;
    }

    const int mover = std::min({over0, over0p, over1, over1p});
    // Example: top 200 and one band wanting 160 with range 15 give over0 = 40 - 30 = 10 and over1
    // = 0. With noise_shaping 2 and over0p not also 0, scale 1 is chosen and the gain stays 200.
    // The drop never exceeds maxdiff or goes below min_gain.
    const int gain = std::max(top - std::min(mover, maxdiff), ctx.min_gain);
    const int* range = kLongRange;
    if (mover == over0) {
        gi.scalefac_scale = 0;
        gi.preflag = 0;
    } else if (mover == over0p) {
        gi.scalefac_scale = 0;
        gi.preflag = 1;
        range = range_pre;
    } else if (mover == over1) {
        gi.scalefac_scale = 1;
        gi.preflag = 0;
    } else {
        gi.scalefac_scale = 1;
        gi.preflag = 1;
        range = range_pre;
    }
    gi.global_gain = std::clamp(gain, 0, kLargestStep);
    for (int& g : gi.subblock_gain) g = 0;
    set_scalefactors(ctx, wanted, range);
}

void vbr_allocate_short(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top) {
    GranuleInfo& gi = *ctx.gi;
    const EncoderConfig& cfg = ctx.state->config;
    const int entries = std::min(gi.band_count_psy, kMaxCodedBands);

    int maxdiff = 0, over0 = 0, over1 = 0;
    for (int j = 0; j < entries; ++j) {
        const int d = top - wanted[j];
        maxdiff = std::max(maxdiff, d);
        // A window's subblock gain lowers it by up to 7 units of 8 steps, widening every short
        // entry's reach by 56.
        over0 = std::max(over0, d - 2 * kShortRange[j] - kSubblockReach);
        over1 = std::max(over1, d - 4 * kShortRange[j] - kSubblockReach);
    }
    const int mover = cfg.noise_shaping == 2 && over0 >= over1 ? over1 : over0;
    gi.scalefac_scale = mover == over0 ? 0 : 1;
    gi.preflag = 0;
    const int gain = std::max(top - std::min(mover, maxdiff), ctx.min_gain);
    gi.global_gain = std::clamp(gain, 0, kLargestStep);

    // Subblock gains: each window takes what all its bands share (free) or
    // what its bands need beyond the scalefactor ranges (need).
    const int unit = scalefactor_unit(gi.scalefac_scale);
    const int reach_low = 15 * unit;
    const int reach_high = 7 * unit;
    const int low_entries = std::min(gi.band_count_psy, kFirstHighShortEntry);
    for (int k = 0; k < 3; ++k) {
        int low = 0, high = 0, least = 1000;
        // Entries are interleaved by window: window k holds entries k, k+3, k+6 and so on.
        for (int j = k; j < kMaxCodedBands; j += 3) {
            const int d = gain - wanted[j];
            if (j < low_entries) {
                low = std::max(low, d);
            } else {
                high = std::max(high, d);
            }
            least = std::min(least, d);
        }
        // Example: least 20, low 40 and unit 2 give free 2, over 40 - 30 = 10 and need 2, so sbg
        // is 2.
        const int free = least < 1 ? 0 : least / kSubblockGainSteps;
        const int over = std::max(low - reach_low, high - reach_high);
        const int need = (over + kSubblockGainSteps - 1) / kSubblockGainSteps;
        int sbg = over > 0 && free < need ? need : free;
        // The shift divides by 8, keeping the window's gain at or above its lowest usable step.
        if (sbg > 0 && gi.global_gain - kSubblockGainSteps * sbg < ctx.min_gain_window[k]) {
            sbg = (gi.global_gain - ctx.min_gain_window[k]) >> 3;
        }
        gi.subblock_gain[k] = std::min(sbg, kLargestSubblockGain);
    }
    gi.subblock_gain[3] = 0;
    // Move what all three windows share back into the global gain.
    const int shared = std::min({gi.subblock_gain[0], gi.subblock_gain[1], gi.subblock_gain[2]});
    if (shared > 0) {
        for (int k = 0; k < 3; ++k) gi.subblock_gain[k] -= shared;
        // Band steps are unchanged: gains 3, 2, 4 become 1, 0, 2 and the global gain falls by 16.
        gi.global_gain -= kSubblockGainSteps * shared;
    }
    set_scalefactors(ctx, wanted, kShortRange);
}

void vbr_allocate_and_check(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top) {
    ctx.allocate(ctx, wanted, top);
    // A non-zero count marks scalefactors that cannot be coded.
    if (scalefactor_bits(*ctx.state, *ctx.gi) != 0) ++ctx.allocation_failures;
}

void quantize_with_found_gains(VbrGranuleContext& ctx) {
    GranuleInfo& gi = *ctx.gi;
    // Zeroing first leaves lines past last_nonzero_line at 0, since the loop stops at the band
    // holding that line and cuts that band short.
    std::fill(std::begin(gi.ix), std::end(gi.ix), 0);
    const int last_line = gi.last_nonzero_line;
    int start = 0;
    for (int b = 0; b < kMaxCodedBands && start <= last_line; start += gi.band_width[b], ++b) {
        const int lines = std::min(gi.band_width[b], last_line - start + 1);
        const float istep = vbr::inv_step(std::clamp(band_step_index(gi, b), 0, kLargestStep));
        ctx.state->quantizer.quantize_lines(ctx.mag34 + start, gi.ix + start, lines, istep);
    }
}

int vbr_evaluate_steps(VbrGranuleContext& ctx, const int steps[kMaxCodedBands]) {
    // top spans all entries, including those band_min_steps fills beyond the last line.
    const int top = *std::max_element(steps, steps + kMaxCodedBands);
    vbr_allocate_and_check(ctx, steps, top);
    quantize_with_found_gains(ctx);
    GranuleInfo& gi = *ctx.gi;
    gi.part2_3_length = count_bits_quantized(*ctx.state, gi, nullptr);
    return gi.part2_3_length + gi.scalefac_bits;
}

}  // namespace vorn
