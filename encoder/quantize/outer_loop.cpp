// The outer loop: a gain search that meets the bit target, then noise
// shaping that amplifies the noisiest bands, requantizes within the target
// and keeps the best-sounding try.
#include <algorithm>
#include <cstring>

#include "bitstream/huffman.h"
#include "quantize/outer_loop.h"
#include "quantize/outer_loop_steps.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"

namespace vorn {
namespace {

constexpr int kMaxGlobalGain = 255;
constexpr int kNoShapingResult = 100;
constexpr int kStartBestBits = 9999999;
constexpr int kGiveUpAge = 3;
constexpr int kGiveUpAgePseudoHalf = 20;
constexpr float kCodedBandLimit = 1.0f;

bool saves_mag34(const EncoderState& state) {
    const int vbr = state.config.vbr;
    return vbr == kRateVbrNew || vbr == kRateVbrOld || vbr == kRateVbrDefault;
}

// Last resort when even the top gain misses the target (only absurdly loud
// input gets here): clip what no gain can code, then drop lines from the top
// until the granule fits, so that the frame stays decodable.
int force_fit(EncoderState& state, GranuleInfo& gi, float* mag34, int want, int bits) {
    constexpr int kLinesPerCut = 64;
    const float limit = static_cast<float>(kMaxQuantValue) / inv_step_table[gi.global_gain];
    if (gi.mag34_peak > limit) {
        for (int i = 0; i < kGranuleLines; ++i) mag34[i] = std::min(mag34[i], limit);
        gi.mag34_peak = limit;
        bits = quantize_and_count(state, mag34, gi, nullptr);
    }
    while (bits > want && gi.last_nonzero_line >= 0) {
        gi.last_nonzero_line = gi.last_nonzero_line > kLinesPerCut ? gi.last_nonzero_line - kLinesPerCut : -1;
        bits = quantize_and_count(state, mag34, gi, nullptr);
    }
    return bits;
}

// Binary search of the global gain for the most bits not above `want`,
// starting from the channel's previous gain and step.
int search_global_gain(EncoderState& state, GranuleInfo& gi, float* mag34, int ch, int want) {
    enum class Direction { kNone, kUp, kDown };
    QuantizerState& q = state.quantizer;
    const int start = q.last_gain[ch];
    gi.global_gain = start;
    int step = q.gain_step[ch];
    Direction direction = Direction::kNone;
    bool overshoot = false;
    int bits;
    for (;;) {
        bits = quantize_and_count(state, mag34, gi, nullptr);
        if (step == 1) {
            while (bits > want && gi.global_gain < kMaxGlobalGain) {
                ++gi.global_gain;
                bits = quantize_and_count(state, mag34, gi, nullptr);
            }
            break;
        }
        if (bits == want) break;
        if (bits > want) {
            if (direction == Direction::kDown) overshoot = true;
            if (overshoot) step /= 2;
            direction = Direction::kUp;
            gi.global_gain += step;
        } else {
            if (direction == Direction::kUp) overshoot = true;
            if (overshoot) step /= 2;
            direction = Direction::kDown;
            gi.global_gain -= step;
        }
        if (gi.global_gain < 0) {
            gi.global_gain = 0;
            overshoot = true;
        }
        if (gi.global_gain > kMaxGlobalGain) {
            gi.global_gain = kMaxGlobalGain;
            overshoot = true;
        }
    }
    if (bits > want) bits = force_fit(state, gi, mag34, want, bits);
    q.gain_step[ch] = (start - gi.global_gain >= 4) ? 4 : 2;
    q.last_gain[ch] = gi.global_gain;
    gi.part2_3_length = bits;
    return bits;
}

// Keeps the scalefactors codable after an amplification: escalates the
// range where allowed. Returns false when they still do not fit.
bool fit_scalefactor_range(EncoderState& state, GranuleInfo& gi, float* mag34) {
    int fail = scalefactor_bits(state, gi);
    if (fail && state.config.noise_shaping > 1) {
        if (state.substep_mode & kSubstepPseudoHalf) {
            std::fill(std::begin(state.quantizer.half_step_rounding), std::end(state.quantizer.half_step_rounding), 0);
        }
        if (gi.scalefac_scale == 0) {
            raise_scalefac_scale(state, gi, mag34);
            fail = scalefactor_bits(state, gi);
        } else if (gi.block_type == kBlockShort && state.config.subblock_gain > 0) {
            if (raise_subblock_gains(state, gi, mag34)) fail = scalefactor_bits(state, gi);
        }
    }
    return fail == 0;
}

// Raises the global gain until the count is within `limit`. Returns false
// when the gain runs out first.
bool climb_to(EncoderState& state, GranuleInfo& gi, const float* mag34, NoiseMemo& memo, int max_gain,
              int limit, int& bits) {
    while (bits > limit) {
        if (gi.global_gain > max_gain) return false;
        ++gi.global_gain;
        bits = quantize_and_count(state, mag34, gi, &memo);
    }
    return true;
}

bool extra_bands_too_noisy(const EncoderState& state, const GranuleInfo& gi, const float* distortion) {
    if (!state.sfb21_coded) return false;
    if (distortion[gi.band_count] > kCodedBandLimit) return true;
    return gi.block_type == kBlockShort &&
           (distortion[gi.band_count + 1] > kCodedBandLimit || distortion[gi.band_count + 2] > kCodedBandLimit);
}

}  // namespace

int gain_search_loop(EncoderState& state, GranuleInfo& gi, const float allowed_dist[kMaxCodedBands],
                     float mag34[kGranuleLines], int ch, int target_bits) {
    const EncoderConfig& config = state.config;
    search_global_gain(state, gi, mag34, ch, target_bits - gi.scalefac_bits);
    if (config.noise_shaping == 0) return kNoShapingResult;

    const bool keep_mag34 = saves_mag34(state);
    const int mode = gi.block_type == kBlockShort ? config.noise_measure_short : config.noise_measure_long;
    const int age_limit = (state.substep_mode & kSubstepPseudoHalf) ? kGiveUpAgePseudoHalf : kGiveUpAge;
    NoiseMemo memo{};
    float distortion[kMaxCodedBands] = {};
    NoiseSummary best;
    compute_noise(state, gi, allowed_dist, distortion, best, &memo);
    int best_bits = gi.part2_3_length;
    GranuleInfo saved = gi;  // the best try so far
    float saved_mag34[kGranuleLines];
    if (keep_mag34) std::memcpy(saved_mag34, mag34, sizeof(saved_mag34));
    int best_bit_count = kStartBestBits;
    int age = 0;
    bool current_is_best = true;

    for (;;) {
        if (extra_bands_too_noisy(state, gi, distortion)) break;
        current_is_best = false;
        // A try that changes nothing would be repeated for ever.
        if (!amplify_noisy_bands(state, gi, distortion, mag34)) break;
        if (all_bands_amplified(gi)) break;
        if (!fit_scalefactor_range(state, gi, mag34)) break;

        const int max_gain = gi.scalefac_scale ? kMaxGlobalGain - 1 : kMaxGlobalGain;
        const int want = target_bits - gi.scalefac_bits;
        if (want <= 0) break;
        int bits = quantize_and_count(state, mag34, gi, &memo);
        if (!climb_to(state, gi, mag34, memo, max_gain, want, bits)) break;
        if (best.bands_over == 0 && !climb_to(state, gi, mag34, memo, max_gain, best_bit_count, bits)) break;
        // The climb may stop one step past max_gain (256 with scalefac_scale
        // 0) with the bits in target; global_gain is an 8-bit field, so such
        // a try ends the loop like a climb that ran out of gain.
        if (gi.global_gain > kMaxGlobalGain) break;
        gi.part2_3_length = bits;

        NoiseSummary current;
        compute_noise(state, gi, allowed_dist, distortion, current, &memo);
        if (noise_is_better(mode, current, bits, best, best_bits, distortion, gi.band_count_psy)) {
            best = current;
            best_bits = bits;
            best_bit_count = bits;
            saved = gi;
            if (keep_mag34) std::memcpy(saved_mag34, mag34, sizeof(saved_mag34));
            age = 0;
            current_is_best = true;
        } else if (!config.exhaustive_gain_search) {
            ++age;
            if (age > age_limit && best.bands_over == 0) break;
        }
        if (gi.global_gain + gi.scalefac_scale >= kMaxGlobalGain) break;
    }
    if (!current_is_best) gi = saved;

    if (keep_mag34) {
        std::memcpy(mag34, saved_mag34, sizeof(saved_mag34));
    } else if (state.substep_mode & kSubstepTruncateSmall) {
        truncate_small_spectrum(state, gi, allowed_dist, mag34);
    }
    return best.bands_over;
}

}  // namespace vorn
