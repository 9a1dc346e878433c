#include "quantize/vbr_old_loop.h"

#include <algorithm>
#include <cmath>

#include "bitstream/huffman.h"
#include "bitstream/reservoir.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/outer_loop.h"
#include "quantize/quantizer.h"
#include "quantize/vbr_frame_common.h"

namespace vorn {
namespace {

constexpr int kMinGranuleBits = 126;
constexpr int kBisectionStopBits = 12;  // bracket width at which the search ends
constexpr int kBisectionMoveBits = 32;  // how far past a result the bracket moves
constexpr int kSfb21Headroom = 42;      // tries this close to the ceiling drop band 21

struct OldVbrFrame {
    int frame_bits[16] = {};
    int max_bits[2][2] = {};
    int min_bits[2][2] = {};
    float allowed_dist[2][2][kMaxCodedBands] = {};
    float mag34[2][2][kGranuleLines] = {};
    GranuleInfo clean[2][2];  // each granule as init_granule left it
    GranuleInfo saved;        // best state of the running bisection
    float saved_mag34[kGranuleLines] = {};
    bool analog_silence = true;
};

// Frame budgets, ceilings from the perceptual entropy, the granule reset and
// the allowed noise per band.
void prepare_frame(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                   const MaskingRatio ratio[2][2], OldVbrFrame& f) {
    const EncoderConfig& cfg = state.config;
    Layer3SideInfo& side = state.side_info;
    int mean_bits = 0;
    state.bitrate_index = cfg.vbr_max_index;
    const int granule_max = reservoir_frame_begin(state, mean_bits) / cfg.granules_per_frame;
    for (int i = 1; i <= cfg.vbr_max_index; ++i) {
        state.bitrate_index = i;
        f.frame_bits[i] = reservoir_frame_begin(state, mean_bits);
    }

    int sum = 0;
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        // Add-mean flag 0: both granules are planned without the mean bits.
        const int limit = granule_targets_from_pe(state, pe[gr], f.max_bits[gr], granule_max, 0);
        if (state.mode_extension == 2) {
            vbr_mid_side_transform(side, gr);
            split_mid_side_bits(f.max_bits[gr], side_energy_share[gr], granule_max, limit);
        }
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            GranuleInfo& gi = side.granule[gr][ch];
            init_granule(state, gi);
            if (compute_allowed_distortion(state, ratio[gr][ch], gi, f.allowed_dist[gr][ch]) != 0) {
                f.analog_silence = false;
            }
            f.clean[gr][ch] = gi;
            f.min_bits[gr][ch] = kMinGranuleBits;
            sum += f.max_bits[gr][ch];
        }
    }
    const int frame_max = f.frame_bits[cfg.vbr_max_index];
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            if (sum > frame_max && sum > 0) f.max_bits[gr][ch] = f.max_bits[gr][ch] * frame_max / sum;
            f.min_bits[gr][ch] = std::min(f.min_bits[gr][ch], f.max_bits[gr][ch]);
        }
    }
}

// Bisection over the bit target for the fewest bits with which the outer
// loop leaves no band above its allowed distortion.
void bisect_granule(EncoderState& state, int gr, int ch, OldVbrFrame& f) {
    GranuleInfo& gi = state.side_info.granule[gr][ch];
    float* mag34 = f.mag34[gr][ch];
    const int sfb21_saved = state.sfb21_coded;
    int lo = f.min_bits[gr][ch];
    int hi = f.max_bits[gr][ch];
    int target = (lo + hi) / 2;
    const int limit = hi - kSfb21Headroom;
    bool found = false;
    const int last_line = f.clean[gr][ch].last_nonzero_line;
    do {
        state.sfb21_coded = target <= limit ? sfb21_saved : 0;
        // A try that could not meet its target even at the coarsest gain may
        // have dropped lines from the top; every try starts again from all
        // the lines the granule has, or a larger target could never use them.
        gi.last_nonzero_line = last_line;
        const int over = gain_search_loop(state, gi, f.allowed_dist[gr][ch], mag34, ch, target);
        if (over <= 0) {
            f.saved = gi;
            std::copy(mag34, mag34 + kGranuleLines, f.saved_mag34);
            found = true;
            hi = gi.part2_3_length - kBisectionMoveBits;
        } else {
            lo = target + kBisectionMoveBits;
            if (found) {
                gi = f.saved;
                std::copy(f.saved_mag34, f.saved_mag34 + kGranuleLines, mag34);
            }
        }
        target = (lo + hi) / 2;
    } while (hi - lo > kBisectionStopBits);
    state.sfb21_coded = sfb21_saved;
}

// One search pass over every granule and channel; returns the frame's bits.
int search_pass(EncoderState& state, OldVbrFrame& f, bool first_pass) {
    const EncoderConfig& cfg = state.config;
    int total = 0;
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            GranuleInfo& gi = state.side_info.granule[gr][ch];
            // A repeated pass starts from the reset granule: scalefactors
            // left by the last pass would not match the fresh mag34.
            if (!first_pass) gi = f.clean[gr][ch];
            float line_sum = 0.0f;
            if (!prepare_mag34(state, gi, f.mag34[gr][ch], line_sum)) continue;
            if (f.max_bits[gr][ch] <= 0) {
                std::fill(std::begin(gi.ix), std::end(gi.ix), 0);
                continue;
            }
            bisect_granule(state, gr, ch, f);
            if (state.substep_mode & kSubstepTruncateSmall) truncate_small_spectrum(state, gi, f.allowed_dist[gr][ch], f.mag34[gr][ch]);
            total += gi.part2_3_length + gi.scalefac_bits;
        }
    }
    return total;
}

// Raises the allowed noise of the high bands and lowers every ceiling by 10 %,
// never below its minimum. Returns whether any ceiling came down.
bool relieve_bit_pressure(const EncoderState& state, OldVbrFrame& f) {
    bool lowered = false;
    const EncoderConfig& cfg = state.config;
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            const GranuleInfo& gi = state.side_info.granule[gr][ch];
            float* allowed = f.allowed_dist[gr][ch];
            for (int b = 0; b < gi.long_band_end_psy; ++b) {
                allowed[b] = static_cast<float>(allowed[b] * (1.0 + 0.029 * b * b / (22.0 * 22.0)));
            }
            if (gi.block_type == kBlockShort) {
                int j = gi.long_band_end_psy;
                for (int b = gi.short_band_start; b < 13; ++b) {
                    const double factor = 1.0 + 0.029 * b * b / (13.0 * 13.0);
                    for (int w = 0; w < 3 && j < kMaxCodedBands; ++w, ++j) {
                        allowed[j] = static_cast<float>(allowed[j] * factor);
                    }
                }
            }
            const int ceiling = static_cast<int>(std::max(double(f.min_bits[gr][ch]), 0.9 * f.max_bits[gr][ch]));
            lowered = lowered || ceiling < f.max_bits[gr][ch];
            f.max_bits[gr][ch] = ceiling;
        }
    }
    return lowered;
}

}  // namespace

void vbr_old_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                        const MaskingRatio ratio[2][2]) {
    const EncoderConfig& cfg = state.config;
    OldVbrFrame f;  // about 40 KB of working arrays, on the stack: no allocation per frame
    prepare_frame(state, pe, side_energy_share, ratio, f);

    const int start = f.analog_silence && !cfg.vbr_strict_min ? 1 : cfg.vbr_min_index;
    int mean_bits = 0;
    for (bool first_pass = true;; first_pass = false) {
        const int total = search_pass(state, f, first_pass);
        state.bitrate_index = vbr_lowest_fitting_index(f.frame_bits, start, cfg.vbr_max_index, total);
        const int available = reservoir_frame_begin(state, mean_bits);
        if (total <= available) break;
        // Ceilings fall strictly until every one is at its minimum, so this
        // ends. With all at the minimum another pass yields the same totals:
        // the granules cannot be brought down to their minimum bits and the
        // frame cannot be coded within the largest frame. Writing it anyway
        // would overdraw the reservoir and corrupt the stream, so the encoder
        // stops with the frame-does-not-fit status instead of looping.
        if (!relieve_bit_pressure(state, f)) {
            state.encode_failed = 1;
            return;
        }
    }

    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            GranuleInfo& gi = state.side_info.granule[gr][ch];
            store_best_scalefactors(state, gr, ch, state.side_info);
            if (cfg.huffman_search == 1) best_region_split(state, gi);
            reservoir_adjust(state, gi);
        }
    }
    reservoir_frame_end(state, mean_bits);
}

}  // namespace vorn
