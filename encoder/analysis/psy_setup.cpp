/*
 * Builds the psychoacoustic model's constant tables and resets its memory between granules for one
 * encoder. psy_init clears the earlier tables and then calls build_constants. That function lays
 * out the 1024-point and 256-point spectra in partitions, with spreading, ATH and minval per
 * partition. It then fills the FFT tables, the temporal decay, attack thresholds, mask lowering
 * and a copy of the long layout remapped onto short bands. ath_formula, freq_to_bark and
 * mask_lowering_db are pure helpers shared with other stages.
 */
#include "analysis/psy_setup.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "analysis/fast_log.h"
#include "analysis/fft.h"
#include "analysis/masking_spread.h"
#include "analysis/partition_layout.h"
#include "config/encoder_state.h"

namespace vorn {

namespace {

constexpr float kInitialThreshold = 1e20f;
constexpr float kInitialShortHistory = 1.0f;
constexpr float kInitialSubblockPeak = 10.0f;
constexpr float kDefaultLongSwitchThreshold = 4.4f;
constexpr float kDefaultShortSwitchThreshold = 25.0f;
constexpr float kMidSideFixDefault = 3.5f;
constexpr float kMidSideFixSafeJoint = 1.0f;
constexpr float kMinvalOffPlateau = 30.0f;  // exponent above 13 Bark, and everywhere below 44 kHz
constexpr float kMinvalRateLimit = 44000.0f;

// Masking lowering in dB at VBR quality q = 0 .. 10.
constexpr float kMaskLoweringDb[11] = {-7.4f, -7.4f, -7.4f, -9.5f, -7.4f, -6.1f, -5.5f, -4.7f, -4.7f, -4.7f, -4.7f};

// The parts of AthState this set-up owns start from zero; the ATH per band
// and the auto-adjustment mode belong to other stages' set-ups.
void reset_ath_tables(AthState& ath) {
    std::fill_n(ath.ath_partition_long, kMaxPartitions, 0.0f);
    std::fill_n(ath.ath_partition_short, kMaxPartitions, 0.0f);
    std::fill(std::begin(ath.equal_loudness_weight), std::end(ath.equal_loudness_weight), 0.0f);
}

// Value-initialises everything. The long threshold history and the band energies and thresholds
// then start at 1e20, the short history at 1 and the sub-block energies at 10.
void init_psy_state(PsyState& psy) {
    psy = PsyState{};
    for (int c = 0; c < kMaxAnalysisChannels; ++c) {
        std::fill_n(psy.nb_long_prev1[c], kMaxPartitions, kInitialThreshold);
        std::fill_n(psy.nb_long_prev2[c], kMaxPartitions, kInitialThreshold);
        std::fill_n(psy.nb_short_prev1[c], kMaxPartitions, kInitialShortHistory);
        std::fill_n(psy.nb_short_prev2[c], kMaxPartitions, kInitialShortHistory);
        for (SfbValues* v : {&psy.en[c], &psy.mthr[c]}) {
            std::fill_n(v->l, kLongBands, kInitialThreshold);
            for (auto& band : v->s) std::fill_n(band, kShortWindows, kInitialThreshold);
        }
        std::fill_n(psy.subblock_energy_prev[c], kSubBlocks, kInitialSubblockPeak);
    }
}

// ATH energy of a partition: the lowest ATH of its bins, as an energy of
// numlines bins in the spectrum of an fft_size-point transform.
float partition_ath(const EncoderConfig& config, const PartitionLayout& layout, int b, int first_bin, float sfreq,
                    float fft_size_khz) {
    float ath = 0.0f;
    // Takes the minimum over the partition's bins. With fft_size_khz 1024000 the bin frequency is
    // sfreq * j / 1024, e.g. j = 10 at 44100 Hz gives 430.7 Hz. A partition with no lines returns
    // 0.
    for (int j = first_bin; j < first_bin + layout.numlines[b]; ++j) {
        const float freq = 1000.0f * (sfreq * static_cast<float>(j) / fft_size_khz);
        const float level =
            static_cast<float>(layout.numlines[b] * std::pow(10.0, 0.1 * (ath_formula(config, freq) - 20.0)));
        ath = j == first_bin ? level : std::min(ath, level);
    }
    return ath;
}

// Shared rules of the minval exponent x (dB above the 8 dB offset).
float minval_from_exponent(float x, int numlines, float sfreq, float psy_minval) {
    // Exponents above 6 jump to the 30 dB plateau. Below a 44 kHz rate the plateau applies
    // everywhere; otherwise x is held at or above -psy_minval. Example: x = 30, numlines 4 gives 4
    // * 10^2.2, about 634.
    if (x > 6.0f) x = kMinvalOffPlateau;
    if (sfreq < kMinvalRateLimit) {
        x = kMinvalOffPlateau;
    } else {
        x = std::max(x, -psy_minval);
    }
    return static_cast<float>(numlines) * std::pow(10.0f, (x - 8.0f) / 10.0f);
}

void set_long_ath_and_minval(const EncoderConfig& config, PartitionLayout& l, const PartitionBark& bark, float sfreq,
                             AthState& ath) {
    int first_bin = 0;
    for (int b = 0; b < l.partition_count; ++b) {
        ath.ath_partition_long[b] = partition_ath(config, l, b, first_bin, sfreq, 1024000.0f);
        // 13 Bark gives x = 6, so every partition above 13 Bark lands on the plateau. 5 Bark gives
        // x = -10.
        const float x = 20.0f * (bark.bval[b] / 10.0f - 1.0f);
        l.minval[b] = minval_from_exponent(x, l.numlines[b], sfreq, config.psy_minval);
        first_bin += l.numlines[b];
    }
}

void short_norm(const PartitionLayout& s, const PartitionBark& bark, float norm[kMaxPartitions]) {
    for (int b = 0; b < s.partition_count; ++b) {
        const float bval = bark.bval[b];
        // -8.25 dB below 13 Bark, then linear to -4.5 dB at 24 Bark. At 18.5 Bark this gives
        // -6.375 dB, a norm of about 0.23.
        const float snr =
            bval < 13.0f ? -8.25f : -4.5f * (bval - 13.0f) / 11.0f - 8.25f * (24.0f - bval) / 11.0f;
        norm[b] = std::pow(10.0f, snr / 10.0f);
    }
}

void set_short_ath_and_minval(const EncoderConfig& config, PartitionLayout& s, const PartitionBark& bark, float sfreq,
                              AthState& ath) {
    int first_bin = 0;
    for (int b = 0; b < s.partition_count; ++b) {
        ath.ath_partition_short[b] = partition_ath(config, s, b, first_bin, sfreq, 256000.0f);
        const float bval = bark.bval[b];
        // x is 0 at 12 Bark, positive above and negative below. Each log argument therefore stays
        // above 1, and the factor grows x away from zero. 24 Bark gives x = 7 * (1 + 3.1 ln 8),
        // about 52, which reaches the plateau. 6 Bark gives about -15.6.
        float x = 7.0f * (bval / 12.0f - 1.0f);
        if (bval > 12.0f) x *= 1.0f + 3.1f * std::log(1.0f + x);
        if (bval < 12.0f) x *= 1.0f + 2.3f * std::log(1.0f - x);
        s.minval[b] = minval_from_exponent(x, s.numlines[b], sfreq, config.psy_minval);
        first_bin += s.numlines[b];
    }
}

void set_equal_loudness(const EncoderConfig& config, float sfreq, AthState& ath) {
    // With ATH type -1 the weights keep the zeros set by reset_ath_tables.
    if (config.ath_type == -1) return;
    float freq = 0.0f;
    float sum = 0.0f;
    for (float& weight : ath.equal_loudness_weight) {
        // Frequency is advanced before use, so the first weight belongs to bin 1, not DC. Each
        // weight is the inverse ATH power, and the loop below makes them sum to 1.
        freq += sfreq / 1024.0f;
        weight = 1.0f / std::pow(10.0f, ath_formula(config, freq) / 10.0f);
        sum += weight;
    }
    for (float& weight : ath.equal_loudness_weight) weight /= sum;
}

void set_mask_lowering(PartitionLayout& layout, float sk) {
    const int count = layout.partition_count;
    for (int b = 0; b < kMaxPartitions; ++b) {
        // Partition 0 gets the full sk dB and the last partition sk / count. Beyond count the
        // factor is 1. Example: sk = -7.4, count 20, b = 10 gives 10^-0.37, about 0.43.
        layout.mask_lowering[b] =
            b < count ? std::pow(10.0f, sk * 0.1f * static_cast<float>(count - b) / static_cast<float>(count)) : 1.0f;
    }
}

int build_constants(const EncoderParams& params, EncoderState& state) {
    EncoderConfig& config = state.config;
    PsyConstants& k = state.psy_constants;
    AthState& ath = state.ath;
    const float sfreq = static_cast<float>(config.output_rate);

    k.always_short_masking = params.experimental_z;
    init_psy_state(state.psy);

    float edge_long[kMaxPartitions + 1];
    build_partition_layout(k.l, edge_long, sfreq, kFftLongSize, 576, state.sfb.l, kLongBands);
    const PartitionBark bark_long = partition_bark_values(k.l, sfreq, kFftLongSize);
    float norm[kMaxPartitions];
    // The long spreading gets a norm of all ones. The same array is then overwritten by short_norm
    // before it is passed to the short spreading.
    std::fill_n(norm, kMaxPartitions, 1.0f);
    build_spreading(k.l, bark_long, norm);
    set_long_ath_and_minval(config, k.l, bark_long, sfreq, ath);

    float edge_short[kMaxPartitions + 1];
    build_partition_layout(k.s, edge_short, sfreq, kFftShortSize, 192, state.sfb.s, kShortBands);
    const PartitionBark bark_short = partition_bark_values(k.s, sfreq, kFftShortSize);
    short_norm(k.s, bark_short, norm);
    set_short_ath_and_minval(config, k.s, bark_short, sfreq, ath);
    build_spreading(k.s, bark_short, norm);

    fft_tables_init(k.fft, state.vectors.id);
    k.spread_masking = select_spread_masking(state.vectors.id);
    // Equal to 10^(-192 / (0.01 * sfreq)): per 192-sample step, so the threshold falls by a factor
    // of 10 over 10 ms. At 44100 Hz this is about 0.367.
    k.temporal_decay = std::exp(-std::log(10.0f) / (0.01f * sfreq / 192.0f));

    // A zero mid_side_fix means unset and takes 1.0 under safe joint, otherwise 3.5.
    if (config.mid_side_fix == 0.0f) {
        config.mid_side_fix = config.safe_joint ? kMidSideFixSafeJoint : kMidSideFixDefault;
    }
    // Clamps the last masker of every row to the last existing long partition.
    for (auto& range : k.l.spread_range) range[1] = std::min(range[1], k.l.partition_count - 1);

    ath.ath_adjust_gain = 0.01f;
    ath.ath_adjust_floor = 1.0f;
    set_equal_loudness(config, sfreq, ath);

    // A negative parameter selects the default.
    const float long_threshold =
        params.switch_threshold_lrm < 0.0f ? kDefaultLongSwitchThreshold : params.switch_threshold_lrm;
    const float short_threshold =
        params.switch_threshold_s < 0.0f ? kDefaultShortSwitchThreshold : params.switch_threshold_s;
    // Analysis channels 0 to 2 (left, right, mid) take the lrm threshold; channel 3 (side) takes
    // the s threshold.
    k.attack_ratio_threshold[0] = k.attack_ratio_threshold[1] = k.attack_ratio_threshold[2] = long_threshold;
    k.attack_ratio_threshold[3] = short_threshold;

    const float sk = mask_lowering_db(params.vbr_quality, params.vbr_quality_frac);
    set_mask_lowering(k.s, sk);
    set_mask_lowering(k.l, sk);

    // The long spectrum summed into the short bands (N stays 1024).
    k.l_to_s = k.l;
    map_bands_to_partitions(k.l_to_s, edge_long, sfreq, kFftLongSize, 192, state.sfb.s, kShortBands);
    // No failing step returns here; failure reaches psy_init only as std::bad_alloc.
    return 0;
}

}  // namespace

float freq_to_bark(float freq_hz) {
    // Negative frequencies count as 0 Hz. Example: 1000 Hz gives 13 atan(0.76) + 3.5
    // atan(1/56.25), about 8.51 Bark.
    const double khz = 0.001 * std::max(freq_hz, 0.0f);
    return static_cast<float>(13.0 * std::atan(0.76 * khz) + 3.5 * std::atan(khz * khz / 56.25));
}

float ath_formula(const EncoderConfig& config, float freq_hz) {
    constexpr float kAthMinimumHz = 3410.0f;
    // Compared in double like the rest of the formula: the float nearest to
    // -0.3 lies below -0.3 and so counts as below.
    constexpr double kLowestValidHz = -0.3;
    if (freq_hz < kLowestValidHz) freq_hz = kAthMinimumHz;
    double lo = 0.1;
    double hi = 24.0;
    double v = 0.0;
    double extra_db = 0.0;
    // Unknown types keep v = 0. Type 3 adds 6 dB, and type 5 narrows the clamp to 3.41 .. 16.1
    // kHz.
    switch (config.ath_type) {
        case 0: v = 9.0; break;
        case 1: v = -1.0; break;
        case 2: v = 0.0; break;
        case 3: v = 1.0; extra_db = 6.0; break;
        case 4: v = config.ath_curve; break;
        case 5:
            v = config.ath_curve;
            lo = 3.41;
            hi = 16.1;
            break;
        default: break;
    }
    const double f = std::clamp(freq_hz / 1000.0, lo, hi);
    // At 1 kHz with v = 0: 3.64 - 0.21 + 0.0008 + 0.0006, about 3.43 dB.
    const double ath = 3.64 * std::pow(f, -0.8) - 6.8 * std::exp(-0.6 * (f - 3.4) * (f - 3.4)) +
                       6.0 * std::exp(-0.15 * (f - 8.7) * (f - 8.7)) + (0.6 + 0.04 * v) * 0.001 * f * f * f * f +
                       extra_db;
    return static_cast<float>(ath);
}

float mask_lowering_db(int vbr_quality, float fraction) {
    // Every quality below 4 shares entry 0.
    if (vbr_quality < 4) return kMaskLoweringDb[0];
    const int q = std::min(vbr_quality, 10);
    // At q = 10 next equals the entry itself, so the fraction has no effect. Example: q = 5,
    // fraction 0.5 gives -6.1 + 0.5 * (-6.1 + 5.5) = -6.4.
    const float next = kMaskLoweringDb[std::min(q + 1, 10)];
    return kMaskLoweringDb[q] + fraction * (kMaskLoweringDb[q] - next);
}

int psy_init(const EncoderParams& params, EncoderState& state) {
    // A failed initialisation restores the parameters and the configuration
    // and may be retried with other settings; the tables of the earlier
    // attempt must not survive into it, so every call builds them afresh.
    state.psy_constants = PsyConstants{};
    reset_ath_tables(state.ath);
    fast_log_init();
    // Allocation failure while building the layouts returns -1, leaving initialised at 0 from the
    // reset above.
    try {
        if (build_constants(params, state) != 0) return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    state.psy_constants.initialised = 1;
    return 0;
}

}  // namespace vorn
