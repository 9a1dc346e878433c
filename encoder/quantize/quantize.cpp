// Quantization of a granule with its gains: |x|^(3/4) times the inverse step,
// rounded so that each decision lies at the midpoint of the neighbouring
// reconstruction levels, followed by the Huffman bit count.
#include <algorithm>

#include "bitstream/huffman.h"
#include "config/standard_tables.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"

namespace vorn {
namespace {

constexpr float kZeroOneDecision = 0.5946f;  // 0.5^0.75, the 0/1 decision point
constexpr double kPseudoHalfDecision = 0.634521682242439;
constexpr int kImpossibleBits = 100000;

void quantize_lines_zero_one(const float* mag34, int* ix, int count, float istep) {
    const float decision = kZeroOneDecision / istep;
    for (int i = 0; i < count; ++i) ix[i] = mag34[i] >= decision ? 1 : 0;
}

void quantize_bands(const EncoderState& state, const float* mag34, GranuleInfo& gi, const NoiseMemo* memo) {
    const float istep = inv_step_table[gi.global_gain];
    const bool memo_usable = memo != nullptr && memo->global_gain == gi.global_gain;
    const int last_band = gi.block_type == kBlockShort ? kMaxCodedBands - 1 : kLongBands - 1;
    const int last_line = gi.last_nonzero_line;
    // Neighbouring bands quantized in full form one run, so that the kernel
    // sees long stretches of lines.
    int run_start = 0;
    auto flush_run = [&](int run_end) {
        if (run_end > run_start) {
            state.quantizer.quantize_lines(mag34 + run_start, gi.ix + run_start, run_end - run_start, istep);
        }
    };
    int j = 0;
    for (int b = 0; b <= last_band; ++b) {
        const int width = gi.band_width[b];
        const int step = (memo_usable || gi.block_type == kBlockNormal) ? band_step_index(gi, b) : -1;
        if (memo_usable && memo->step[b] == step) {
            flush_run(j);
            j += width;
            run_start = j;
            continue;
        }
        int count = width;
        bool last = false;
        if (j + width > last_line) {
            // Nothing above the last non-zero line can quantize to non-zero.
            // The clearing starts above it: the line itself is requantized
            // below when it lies in this band, and belongs to a band kept
            // from the memo when this band starts above it.
            std::fill(gi.ix + (last_line + 1), gi.ix + kGranuleLines, 0);
            count = last_line - j + 1;
            last = true;
        }
        if (count <= 0) break;
        const bool zero_one = !last && memo != nullptr && memo->count1_band > 0 && b >= memo->count1_band &&
                              memo->step[b] > 0 && step >= memo->step[b];
        if (zero_one) {
            flush_run(j);
            quantize_lines_zero_one(mag34 + j, gi.ix + j, count, istep);
            run_start = j + width;
        }
        if (last) {
            flush_run(j + count);
            return;
        }
        j += width;
    }
    flush_run(j);
}

// Lines below a raised decision point of bands marked for pseudo-half
// rounding are set to zero.
void apply_half_step_rounding(const EncoderState& state, const float* mag34, GranuleInfo& gi) {
    const double inv = inv_step_table[gi.global_gain + gi.scalefac_scale];
    const float limit = static_cast<float>(kPseudoHalfDecision / inv);
    int j = 0;
    for (int b = 0; b < gi.band_count; ++b) {
        const int width = gi.band_width[b];
        if (state.quantizer.half_step_rounding[b]) {
            for (int k = j; k < j + width; ++k) {
                if (mag34[k] < limit) gi.ix[k] = 0;
            }
        }
        j += width;
    }
}

}  // namespace

int band_step_index(const GranuleInfo& gi, int band) {
    const int pre = (gi.preflag && band < kLongBands) ? kPretab[band] : 0;
    return gi.global_gain - ((gi.scalefac[band] + pre) << (gi.scalefac_scale + 1)) -
           8 * gi.subblock_gain[gi.band_window[band]];
}

int quantize_and_count(EncoderState& state, const float mag34[kGranuleLines], GranuleInfo& gi,
                       NoiseMemo* memo) {
    const float istep = inv_step_table[gi.global_gain];
    if (gi.mag34_peak > static_cast<float>(kMaxQuantValue) / istep) return kImpossibleBits;
    quantize_bands(state, mag34, gi, memo);
    if (state.substep_mode & kSubstepPseudoHalf) apply_half_step_rounding(state, mag34, gi);
    return count_bits_quantized(state, gi, memo);
}

}  // namespace vorn
