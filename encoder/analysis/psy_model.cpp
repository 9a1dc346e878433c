/*
 * Runs the psychoacoustic model for one granule. The per-band energies, thresholds, total energies
 * and loudness handed out are those stored in psy by the previous call; they are copied out before
 * this call replaces them, so the results lag one granule. For each analysis channel (left, right
 * and, in joint stereo, mid and side) the model takes a long FFT, forms partition energies and
 * tonality, spreads the masking, and limits the thresholds by pre-echo history and mask lowering.
 * It then maps the result onto long bands and onto short bands. A short-block pass per window
 * follows, then pre-echo control and the block-type decision. The perceptual entropies are
 * computed last, from the handed-out ratios and the new block types.
 */
#include "analysis/psy_model.h"

#include <algorithm>

#include "analysis/block_switching.h"
#include "analysis/fft.h"
#include "analysis/masking_spread.h"
#include "analysis/perceptual_entropy.h"
#include "analysis/stereo_masking.h"
#include "config/encoder_state.h"
#include "quantize/mid_side.h"

namespace vorn {

namespace {

constexpr int kLongBins = kFftLongSize / 2 + 1;    // 513
constexpr int kTotalEnergyFirstBin = 11;
constexpr int kLoudnessBins = 512;
constexpr float kLoudnessScale = 8.97487119e-12f;
constexpr float kShortThresholdFromLong = 1.0f / 64.0f;
constexpr float kShortPeakLimit = 0.3f;   // limit after a short granule without long history

// Working data of one call; lives on the stack.
struct GranuleWork {
    float fft_long[2][kFftLongSize];
    float fft_short[2][kShortBlockCount][kFftShortSize];
    // Ensure that the short FFTs and their mid/side conversion run at most once per granule; they
    // are reset at the start of each call.
    bool short_fft_done[2];
    bool short_mid_side_done[kShortBlockCount];
    float energy[kMaxAnalysisChannels][kLongBins];  // power spectrum of each channel
    PartitionSpectrum spectra[kMaxAnalysisChannels];
    PartitionValues long_values;
    PartitionValues short_values;
    AttackInfo attacks;
    // Copy of psy.mthr taken before this granule changes it, for short_block_pre_echo_control.
    SfbValues last_mthr[kMaxAnalysisChannels];
};

// Scale of the partition ATH in the mid/side limit: it follows the ATH
// shift and the auto-adjustment only while the limit is active.
float mid_side_ath_factor(const EncoderState& state) {
    // When mid_side_fix is not positive, the factor is 1.
    return state.config.mid_side_fix > 0.0f ? state.config.ath_shift_factor * state.ath.ath_adjust_gain : 1.0f;
}

// Joint stereo also analyses mid and side.
int analysis_channel_count(const EncoderConfig& config) {
    // Four analysis channels exist only for joint stereo with two coded channels. Channels 2 and 3
    // then read the mid/side-converted buffers of channels 0 and 1.
    return config.mode == kModeJointStereo && config.coded_channels == 2 ? kMaxAnalysisChannels
                                                                           : config.coded_channels;
}

// Power spectrum from a Hartley transform of n values.
void power_spectrum(const float* x, int n, float* e) {
    e[0] = x[0] * x[0];
    // The Hartley bins k and n - k together give the power of bin k. At k = n/2 both are the same
    // value, so the result is (2x^2) / 2 = x^2, which matches the unhalved DC term.
    for (int k = 1; k <= n / 2; ++k) e[k] = (x[k] * x[k] + x[n - k] * x[n - k]) * 0.5f;
}

void returned_results(const EncoderState& state, int analysis_channels, int gr,
                      MaskingRatio masking_left_right[2][2], MaskingRatio masking_mid_side[2][2], float energy[4]) {
    const PsyState& psy = state.psy;
    for (int ch = 0; ch < state.config.coded_channels; ++ch) {
        masking_left_right[gr][ch].en = psy.en[ch];
        masking_left_right[gr][ch].thm = psy.mthr[ch];
    }
    if (analysis_channels == kMaxAnalysisChannels) {
        for (int ch = 0; ch < 2; ++ch) {
            masking_mid_side[gr][ch].en = psy.en[ch + 2];
            masking_mid_side[gr][ch].thm = psy.mthr[ch + 2];
        }
    }
    for (int c = 0; c < kMaxAnalysisChannels; ++c) energy[c] = c < analysis_channels ? psy.total_energy[c] : 0.0f;
}

// Limits shared by long and short analysis: the tonal floor, the
// partition's mask lowering and its own energy.
float limit_threshold(const PartitionLayout& layout, const PartitionSpectrum& p, int b, float thr,
                      float global_lowering) {
    // The tonal floor is the partition's largest bin energy times minval and the masking factor of
    // its mean tonality.
    thr = std::min(thr, p.max[b] * layout.minval[b] * p.mean_mask[b]);
    const float ml = layout.mask_lowering[b] * global_lowering;
    // A lowering above 1 is applied before the cap at eb, so the cap still holds. A lowering below
    // 1 is applied after it. For example, with thr 10 and eb 15, ml = 2 gives min(20, 15) = 15,
    // while ml = 0.5 gives 10 * 0.5 = 5.
    if (ml > 1.0f) thr *= ml;
    thr = std::min(thr, p.eb[b]);
    if (ml < 1.0f) thr *= ml;
    return thr;
}

// Limit from the long thresholds of the previous granules, so that a
// transient does not raise the threshold ahead of itself.
float pre_echo_limit(PsyState& psy, int c, int b, float ecb, float eb) {
    // The previous block type is indexed by c % 2, so mid follows left and side follows right.
    const int prev_type = psy.block_type_prev[c % 2];
    float thr;
    if (prev_type == kBlockShort) {
        const float limit = 2.0f * psy.nb_long_prev1[c][b];
        // After a short block only the last long threshold bounds ecb. With no such history, the
        // bound is 0.3 times the partition energy.
        thr = limit > 0.0f ? std::min(ecb, limit) : std::min(ecb, kShortPeakLimit * eb);
    } else {
        float l2 = 16.0f * psy.nb_long_prev2[c][b];
        float l1 = 2.0f * psy.nb_long_prev1[c][b];
        if (l2 <= 0.0f) l2 = ecb;
        if (l1 <= 0.0f) l1 = ecb;
        // After a normal block both 2x prev1 and 16x prev2 bound the threshold; after the other
        // long types only 2x prev1 does. A missing history value (not positive) falls back to ecb,
        // which removes that bound.
        const float limit = prev_type == kBlockNormal ? std::min(l1, l2) : l1;
        thr = std::min(ecb, limit);
    }
    // The history shifts in the unlimited ecb, not the limited threshold. Because of this shift
    // the function must run exactly once per partition per granule.
    psy.nb_long_prev2[c][b] = psy.nb_long_prev1[c][b];
    psy.nb_long_prev1[c][b] = ecb;
    return thr;
}

// Spectrum, partition energies and tonality of analysis channel c.
void long_block_spectrum(const PsyConstants& k, const float* const window[2], int c, GranuleWork& work) {
    const PartitionLayout& l = k.l;
    if (c < 2) {
        fft_long_block(k.fft, work.fft_long[c], c, window);
    } else if (c == 2) {
        // The conversion overwrites both long FFT buffers in place. It is done only after channels
        // 0 and 1 have taken their power spectra, which the ascending loop over c ensures.
        to_mid_side(work.fft_long[0], work.fft_long[1], kFftLongSize);
    }
    float* e = work.energy[c];
    power_spectrum(work.fft_long[c % 2], kFftLongSize, e);
    partition_energies(l, e, work.spectra[c]);
    tonality_index(l, work.spectra[c]);
}

// Total energy of every analysis channel and loudness of left and right,
// each summed bin by bin in order. The sums of different channels do not
// wait on each other, so they run side by side in one pass.
void long_block_sums(EncoderState& state, int gr, int channels, const GranuleWork& work) {
    // The sums read work.energy of every channel, which the short pass later overwrites with short
    // spectra. That is why they run after every long spectrum and before short_blocks_pass.
    static_assert(kTotalEnergyFirstBin < kLoudnessBins && kLoudnessBins < kLongBins);
    PsyState& psy = state.psy;
    const float* weight = state.ath.equal_loudness_weight;
    const int loud = std::min(channels, 2);
    float total[kMaxAnalysisChannels] = {};
    float loudness[2] = {};
    // Loudness covers bins 0 to 511 with equal-loudness weights, for left and right only; the
    // total energy starts at bin 11 and runs to the last bin. The three ranges add each bin in
    // ascending order.
    for (int j = 0; j < kTotalEnergyFirstBin; ++j) {
        for (int c = 0; c < loud; ++c) loudness[c] += work.energy[c][j] * weight[j];
    }
    for (int j = kTotalEnergyFirstBin; j < kLoudnessBins; ++j) {
        for (int c = 0; c < channels; ++c) total[c] += work.energy[c][j];
        for (int c = 0; c < loud; ++c) loudness[c] += work.energy[c][j] * weight[j];
    }
    for (int j = kLoudnessBins; j < kLongBins; ++j) {
        for (int c = 0; c < channels; ++c) total[c] += work.energy[c][j];
    }
    for (int c = 0; c < channels; ++c) psy.total_energy[c] = total[c];
    for (int c = 0; c < loud; ++c) {
        // The loudness handed to the state is the previous granule's, matching the lag of the
        // other results.
        state.loudness_squared[gr][c] = psy.loudness_squared_prev[c];
        psy.loudness_squared_prev[c] = loudness[c] * kLoudnessScale;
    }
}

// Thresholds of analysis channel c from its spread masking.
void long_block_thresholds(EncoderState& state, int c, GranuleWork& work) {
    const PartitionLayout& l = state.psy_constants.l;
    const PartitionSpectrum& p = work.spectra[c];
    float* eb = work.long_values.eb[c];
    float* thr = work.long_values.thr[c];
    for (int b = 0; b < l.partition_count; ++b) {
        const float limited = pre_echo_limit(state.psy, c, b, p.ecb[b], p.eb[b]);
        eb[b] = p.eb[b];
        thr[b] = limit_threshold(l, p, b, limited, state.mask_lowering);
    }
    // Entries past partition_count are set to zero.
    std::fill(eb + l.partition_count, eb + kMaxPartitions, 0.0f);
    std::fill(thr + l.partition_count, thr + kMaxPartitions, 0.0f);
}

// Spectrum of short block w for analysis channel c, computing the transforms
// and the mid/side conversion the first time they are needed.
const float* short_spectrum(const PsyConstants& k, const float* const window[2], int c, int w, GranuleWork& work) {
    // Mid and side need the short FFTs of both left and right. Channels 0 and 1 of window w are
    // read before channel 2 converts that window in place, because the short pass loops over
    // channels in ascending order inside each window.
    const int first = c < 2 ? c : 0;
    const int last = c < 2 ? c : 1;
    for (int ch = first; ch <= last; ++ch) {
        if (!work.short_fft_done[ch]) {
            fft_short_blocks(k.fft, work.fft_short[ch], ch, window);
            work.short_fft_done[ch] = true;
        }
    }
    if (c >= 2 && !work.short_mid_side_done[w]) {
        to_mid_side(work.fft_short[0][w], work.fft_short[1][w], kFftShortSize);
        work.short_mid_side_done[w] = true;
    }
    return work.fft_short[c % 2][w];
}

void short_block_spectrum(const PsyConstants& k, const float* const window[2], int c, int w, GranuleWork& work) {
    power_spectrum(short_spectrum(k, window, c, w, work), kFftShortSize, work.energy[c]);
    partition_energies(k.s, work.energy[c], work.spectra[c]);
    tonality_index(k.s, work.spectra[c]);
}

void short_block_thresholds(EncoderState& state, int c, GranuleWork& work) {
    const PartitionLayout& s = state.psy_constants.s;
    PsyState& psy = state.psy;
    const PartitionSpectrum& p = work.spectra[c];
    float* eb = work.short_values.eb[c];
    float* thr = work.short_values.thr[c];
    for (int b = 0; b < s.partition_count; ++b) {
        // The short history shifts once per window. After three windows, prev1 holds window 2's
        // ecb and prev2 holds window 1's.
        psy.nb_short_prev2[c][b] = psy.nb_short_prev1[c][b];
        psy.nb_short_prev1[c][b] = p.ecb[b];
        eb[b] = p.eb[b];
        thr[b] = limit_threshold(s, p, b, p.ecb[b], state.mask_lowering);
    }
    std::fill(eb + s.partition_count, eb + kMaxPartitions, 0.0f);
    std::fill(thr + s.partition_count, thr + kMaxPartitions, 0.0f);
}

// Sums partitions into scalefactor bands; a partition straddling a band edge
// is shared by band_edge_weight. en and thr receive layout.n_sb values, each
// stride floats apart.
void partitions_to_bands(const PartitionLayout& layout, const float* eb, const float* thr, float* en, float* thm,
                         int stride, float thr_scale) {
    // Worked case with bo = {3, 5} and weights {0.25, 0.6}. Band 0 sums partitions 0 to 2 plus
    // 0.25 of partition 3, carrying 0.75 of it. Band 1 adds that carry, partition 4 and 0.6 of
    // partition 5, carrying 0.4 of partition 5.
    const int count = layout.partition_count;
    float e_sum = 0.0f;
    float t_sum = 0.0f;
    int b = 0;
    int sfb = 0;
    for (; sfb < layout.n_sb; ++sfb) {
        const int end = std::min(layout.bo[sfb], count);
        for (; b < end; ++b) {
            e_sum += eb[b];
            t_sum += thr[b];
        }
        // When the partitions are used up, this band takes what is left. The bands after it are
        // zeroed below.
        if (b >= count) {
            en[sfb * stride] = e_sum;
            thm[sfb * stride] = t_sum * thr_scale;
            ++sfb;
            break;
        }
        // The band's upper edge partition, shared with the next band; two
        // narrow bands may share the same one.
        const int edge = layout.bo[sfb];
        const float w = layout.band_edge_weight[sfb];
        en[sfb * stride] = e_sum + w * eb[edge];
        thm[sfb * stride] = (t_sum + w * thr[edge]) * thr_scale;
        e_sum = (1.0f - w) * eb[edge];
        t_sum = (1.0f - w) * thr[edge];
        b = edge + 1;
    }
    for (; sfb < layout.n_sb; ++sfb) {
        en[sfb * stride] = 0.0f;
        thm[sfb * stride] = 0.0f;
    }
}

void long_partitions_to_bands(const PsyConstants& k, PsyState& psy, const PartitionValues& v, int c) {
    partitions_to_bands(k.l, v.eb[c], v.thr[c], psy.en[c].l, psy.mthr[c].l, 1, 1.0f);
    for (int w = 0; w < kShortWindows; ++w) {
        // The long thresholds also fill the short bands, scaled by 1/64, and all three windows get
        // the same values. The short pass replaces them for channels it analyses.
        partitions_to_bands(k.l_to_s, v.eb[c], v.thr[c], &psy.en[c].s[0][w], &psy.mthr[c].s[0][w], kShortWindows,
                            kShortThresholdFromLong);
    }
}

void short_blocks_pass(EncoderState& state, const float* const window[2], int analysis_channels, GranuleWork& work) {
    const PsyConstants& k = state.psy_constants;
    PsyState& psy = state.psy;
    const int* use_long = work.attacks.use_long_block;
    const bool both_short = !use_long[0] && !use_long[1];
    bool analysed[kMaxAnalysisChannels] = {};
    // A channel is analysed in short blocks when its left/right side uses short blocks, or when
    // short masking is always wanted.
    for (int c = 0; c < analysis_channels; ++c) analysed[c] = !use_long[c % 2] || k.always_short_masking;
    for (int w = 0; w < kShortWindows; ++w) {
        PartitionSpectrum* spectra[kMaxAnalysisChannels];
        int count = 0;
        for (int c = 0; c < analysis_channels; ++c) {
            if (analysed[c]) {
                short_block_spectrum(k, window, c, w, work);
                spectra[count++] = &work.spectra[c];
            } else if (w == 0) {
                // A channel that is skipped still shifts its short history, once per granule.
                std::copy_n(psy.nb_short_prev1[c], kMaxPartitions, psy.nb_short_prev2[c]);
            }
        }
        // All analysed channels of this window are spread in one call.
        if (count > 0) k.spread_masking(k.s, spectra, count);
        for (int c = 0; c < analysis_channels; ++c) {
            if (analysed[c]) short_block_thresholds(state, c, work);
        }
        // The mid/side limit on the short values applies only when both left and right are short;
        // the long pass applies its own limit only when both are long.
        if (analysis_channels == kMaxAnalysisChannels && both_short) {
            mid_side_adjust(k.s, state.ath.ath_partition_short, mid_side_ath_factor(state), state.config.mid_side_fix,
                            work.short_values);
        }
        for (int c = 0; c < analysis_channels; ++c) {
            if (!analysed[c]) continue;
            partitions_to_bands(k.s, work.short_values.eb[c], work.short_values.thr[c], &psy.en[c].s[0][w],
                                &psy.mthr[c].s[0][w], kShortWindows, 1.0f);
        }
    }
}

void perceptual_entropies(const EncoderState& state, int analysis_channels, int gr,
                          const MaskingRatio masking_left_right[2][2], const MaskingRatio masking_mid_side[2][2],
                          float pe[2], float pe_mid_side[2], const int block_type[2]) {
    const float lowering = state.mask_lowering;
    for (int ch = 0; ch < state.config.coded_channels; ++ch) {
        const MaskingRatio& r = masking_left_right[gr][ch];
        pe[ch] = block_type[ch] == kBlockShort ? perceptual_entropy_short(r, lowering)
                                               : perceptual_entropy_long(r, lowering);
    }
    if (analysis_channels == kMaxAnalysisChannels) {
        // Mid and side take the short form if either channel is short.
        const bool any_short = block_type[0] == kBlockShort || block_type[1] == kBlockShort;
        for (int k = 0; k < 2; ++k) {
            const MaskingRatio& r = masking_mid_side[gr][k];
            pe_mid_side[k] = any_short ? perceptual_entropy_short(r, lowering) : perceptual_entropy_long(r, lowering);
        }
    }
}

}  // namespace

void psy_analyze_granule(EncoderState& state, const float* window[2], int gr, MaskingRatio masking_left_right[2][2],
                         MaskingRatio masking_mid_side[2][2], float pe[2], float pe_mid_side[2], float energy[4],
                         int block_type[2]) {
    const EncoderConfig& config = state.config;
    const PsyConstants& k = state.psy_constants;
    PsyState& psy = state.psy;
    const int channels = analysis_channel_count(config);
    const float* const* windows = window;

    GranuleWork work;
    work.short_fft_done[0] = work.short_fft_done[1] = false;
    std::fill_n(work.short_mid_side_done, kShortBlockCount, false);
    std::copy_n(psy.mthr, kMaxAnalysisChannels, work.last_mthr);

    // Attack detection runs before the previous results are handed out and before the configured
    // block mode overrides use_long_block.
    attack_detect(k, psy, windows, config.coded_channels, channels, work.attacks);
    returned_results(state, channels, gr, masking_left_right, masking_mid_side, energy);
    apply_block_type_mode(config.short_blocks, config.coded_channels, work.attacks.use_long_block);

    PartitionSpectrum* spectra[kMaxAnalysisChannels];
    for (int c = 0; c < channels; ++c) {
        long_block_spectrum(k, windows, c, work);
        spectra[c] = &work.spectra[c];
    }
    long_block_sums(state, gr, channels, work);
    // One call spreads every analysis channel of the long spectrum.
    k.spread_masking(k.l, spectra, channels);
    for (int c = 0; c < channels; ++c) long_block_thresholds(state, c, work);
    const int* use_long = work.attacks.use_long_block;
    if (channels == kMaxAnalysisChannels && use_long[0] && use_long[1]) {
        mid_side_adjust(k.l, state.ath.ath_partition_long, mid_side_ath_factor(state), state.config.mid_side_fix,
                        work.long_values);
    }
    for (int c = 0; c < channels; ++c) long_partitions_to_bands(k, psy, work.long_values, c);

    short_blocks_pass(state, windows, channels, work);
    // Compares the new short thresholds against last_mthr, the thresholds held before this
    // granule.
    short_block_pre_echo_control(psy, work.attacks, work.last_mthr, channels);
    decide_block_types(psy, use_long, config.coded_channels, block_type);

    // The entropies are computed from the ratios handed out above, which belong to the previous
    // granule, using the block types just decided.
    perceptual_entropies(state, channels, gr, masking_left_right, masking_mid_side, pe, pe_mid_side, block_type);
}

}  // namespace vorn
