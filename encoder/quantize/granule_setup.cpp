// Per-granule reset of the coding record and the |x|^(3/4) preparation that
// starts every granule's iteration.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "config/standard_tables.h"
#include "quantize/mag34.h"
#include "quantize/quantizer.h"

namespace vorn {
namespace {

constexpr int kInitialGlobalGain = 210;
constexpr int kLowRateLimitHz = 8000;  // at and below: 17 long bands, short bands from 9
constexpr float kSilenceSum = 1e-20f;

bool is_low_rate(const EncoderState& state) { return state.config.output_rate <= kLowRateLimitHz; }

void reset_coding_fields(GranuleInfo& gi) {
    gi.part2_3_length = 0;
    gi.big_values = 0;
    gi.count1_end = 0;
    gi.scalefac_compress = 0;
    std::fill(std::begin(gi.table_select), std::end(gi.table_select), 0);
    std::fill(std::begin(gi.subblock_gain), std::end(gi.subblock_gain), 0);
    gi.region0_count = 0;
    gi.region1_count = 0;
    gi.preflag = 0;
    gi.scalefac_scale = 0;
    gi.count1table_select = 0;
    gi.scalefac_bits = 0;
    gi.count1_bit_count = 0;
    std::fill(std::begin(gi.slen), std::end(gi.slen), 0);
    std::fill(std::begin(gi.scalefac), std::end(gi.scalefac), 0);
    gi.global_gain = kInitialGlobalGain;
    gi.last_nonzero_line = kGranuleLines - 1;
    gi.lsf_partition = kLsfPartitionTable[0][0];
}

void set_long_layout(const EncoderState& state, GranuleInfo& gi) {
    const bool low = is_low_rate(state);
    const int psy_bands = low ? 17 : (state.sfb21_coded ? 22 : 21);
    gi.long_band_end = low ? 17 : 21;
    gi.short_band_start = low ? 9 : 12;
    gi.long_band_end_psy = psy_bands;
    gi.band_count_psy = psy_bands;
    gi.band_count = low ? 17 : 21;
    gi.band_split = 11;
    for (int b = 0; b < kLongBands; ++b) {
        gi.band_width[b] = state.sfb.l[b + 1] - state.sfb.l[b];
        gi.band_window[b] = 3;
    }
}

// Short blocks arrive window-interleaved (line k of window w of band b at
// 3 s[b] + 3k + w); coding wants each band's windows one after the other.
void reorder_short_lines(const ScalefacBandTable& sfb, float* xr) {
    float copy[kGranuleLines];
    std::memcpy(copy, xr, sizeof(copy));
    int out = 0;
    for (int b = 0; b < kShortBands; ++b) {
        const int width = sfb.s[b + 1] - sfb.s[b];
        for (int w = 0; w < kShortWindows; ++w) {
            for (int k = 0; k < width; ++k) xr[out++] = copy[3 * sfb.s[b] + 3 * k + w];
        }
    }
}

void set_short_layout(const EncoderState& state, GranuleInfo& gi) {
    const bool low = is_low_rate(state);
    gi.long_band_end = 0;
    gi.short_band_start = 0;
    gi.long_band_end_psy = 0;
    if (low) {
        gi.band_count = 27;
        gi.band_count_psy = 27;
    } else {
        gi.band_count = 36;
        gi.band_count_psy = state.sfb21_coded ? 39 : 36;
    }
    gi.band_split = gi.band_count - 18;
    reorder_short_lines(state.sfb, gi.xr);
    for (int b = 0; b < kShortBands; ++b) {
        for (int w = 0; w < kShortWindows; ++w) {
            gi.band_width[3 * b + w] = state.sfb.s[b + 1] - state.sfb.s[b];
            gi.band_window[3 * b + w] = w;
        }
    }
}

// Zeroes lines from the top of [first, first + count) down to the first one
// at or above the threshold. Returns true when such a line was found.
bool silence_from_top(float* xr, int first, int count, float threshold) {
    for (int i = first + count - 1; i >= first; --i) {
        if (std::fabs(xr[i]) >= threshold) return true;
        xr[i] = 0.0f;
    }
    return false;
}

float extra_band_threshold(const EncoderState& state, float ath, float gain) {
    float t = ath_level_adjust(state.quantizer.frame_ath_gain, ath, state.ath.floor_db, 0.0f);
    if (gain > 1e-12f) t *= gain;
    return t;
}

// The old VBR search codes no scalefactor for the lines above the last band:
// lines there below their ATH are silenced so that they cost nothing.
void silence_extra_bands(const EncoderState& state, GranuleInfo& gi) {
    const ScalefacBandTable& sfb = state.sfb;
    const QuantizerState& q = state.quantizer;
    if (gi.block_type != kBlockShort) {
        for (int i = 5; i >= 0; --i) {
            const float t = extra_band_threshold(state, state.ath.sfb21_parts[i], q.long_band_gain[21]);
            const int first = sfb.sfb21_parts[i];
            if (silence_from_top(gi.xr, first, sfb.sfb21_parts[i + 1] - first, t)) return;
        }
        return;
    }
    const int width12 = sfb.s[13] - sfb.s[12];
    for (int w = 0; w < kShortWindows; ++w) {
        for (int i = 5; i >= 0; --i) {
            const float t = extra_band_threshold(state, state.ath.sfb12_parts[i], q.short_band_gain[12]);
            const int first = 3 * sfb.s[12] + w * width12 + sfb.sfb12_parts[i] - sfb.sfb12_parts[0];
            if (silence_from_top(gi.xr, first, sfb.sfb12_parts[i + 1] - sfb.sfb12_parts[i], t)) break;
        }
    }
}

}  // namespace

void init_granule(EncoderState& state, GranuleInfo& gi) {
    reset_coding_fields(gi);
    set_long_layout(state, gi);
    if (gi.block_type == kBlockShort) set_short_layout(state, gi);
    if (state.config.vbr == kRateVbrOld) silence_extra_bands(state, gi);
}

bool prepare_mag34(EncoderState& state, GranuleInfo& gi, float mag34[kGranuleLines], float& sum) {
    const int last = gi.last_nonzero_line;
    gi.mag34_peak = 0.0f;
    for (int i = last; i < kGranuleLines; ++i) mag34[i] = 0.0f;
    Mag34CoreFn core = state.quantizer.mag34_core ? state.quantizer.mag34_core : mag34_core_plain;
    float peak = 0.0f;
    sum = core(gi.xr, mag34, last + 1, peak);
    gi.mag34_peak = peak;
    if (sum > kSilenceSum) {
        // Pseudo-half rounding starts with every band marked. Without it the
        // marks are never read, and the channels of a granule, which may be
        // prepared at the same time, leave the shared marks alone.
        if (state.substep_mode & kSubstepPseudoHalf) {
            std::fill(state.quantizer.half_step_rounding, state.quantizer.half_step_rounding + gi.band_count_psy, 1);
        }
        return true;
    }
    std::fill(std::begin(gi.ix), std::end(gi.ix), 0);
    return false;
}

}  // namespace vorn
