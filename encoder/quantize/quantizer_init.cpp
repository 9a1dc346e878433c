// One-time quantizer set-up: the shared tables, the ATH per scalefactor band,
// the band gains of the masking adjustments and the counting routines.
#include <algorithm>
#include <cmath>

#include "analysis/fast_log.h"
#include "analysis/psy_setup.h"
#include "bitstream/huffman.h"
#include "quantize/mag34.h"
#include "quantize/quantize_kernels.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"

namespace vorn {
namespace {

// The largest finite float, so a band with no lines (first == end) returns it unchanged.
constexpr float kEmptyBandAth = 3.4028235e38f;  // start value of an empty band's minimum
constexpr float kNoAthLevel = 1e-20f;
constexpr float kDefaultAthReferenceDb = 100.0f;
constexpr float kLongBlockDivisor = 1152.0f;
constexpr float kShortBlockDivisor = 384.0f;

// ATH energy of a spectral line at freq_hz.
float ath_line(const EncoderConfig& config, float freq_hz) {
    // A reference of 0 or below falls back to 100 dB; e.g. a formula value 20 dB under the
    // reference with no shift gives 10^(-2) = 0.01.
    const float reference = config.ath_reference_level_db > 0.0f ? config.ath_reference_level_db
                                                                   : kDefaultAthReferenceDb;
    const float db = ath_formula(config, freq_hz) - reference + config.ath_shift_db;
    return std::pow(10.0f, 0.1f * db);
}

// Smallest line ATH over lines [first, end) of a spectrum of `divisor` lines per rate.
float band_ath_minimum(const EncoderConfig& config, int first, int end, float divisor) {
    float least = kEmptyBandAth;
    const int rate = config.output_rate;
    for (int i = first; i < end; ++i) {
        const float freq = static_cast<float>(i * rate) / divisor;
        least = std::min(least, ath_line(config, freq));
    }
    return least;
}

void compute_band_ath(EncoderState& state) {
    const EncoderConfig& config = state.config;
    const ScalefacBandTable& sfb = state.sfb;
    AthState& ath = state.ath;
    // Long bands keep the smallest line ATH, while short bands and the sfb12 parts multiply it by
    // a line count (the sfb12 parts by the width of short band 12); each loop reads one boundary
    // past its last band.
    for (int b = 0; b < 22; ++b) {
        ath.l[b] = band_ath_minimum(config, sfb.l[b], sfb.l[b + 1], kLongBlockDivisor);
    }
    for (int b = 0; b < 6; ++b) {
        ath.sfb21_parts[b] =
            band_ath_minimum(config, sfb.sfb21_parts[b], sfb.sfb21_parts[b + 1], kLongBlockDivisor);
    }
    for (int b = 0; b < 13; ++b) {
        ath.s[b] = band_ath_minimum(config, sfb.s[b], sfb.s[b + 1], kShortBlockDivisor) *
                   static_cast<float>(sfb.s[b + 1] - sfb.s[b]);
    }
    for (int b = 0; b < 6; ++b) {
        ath.sfb12_parts[b] =
            band_ath_minimum(config, sfb.sfb12_parts[b], sfb.sfb12_parts[b + 1], kShortBlockDivisor) *
            static_cast<float>(sfb.s[13] - sfb.s[12]);
    }
    // All four tables are overwritten after being computed; floor_db below still comes from the
    // formula.
    if (config.no_ath) {
        std::fill(std::begin(ath.l), std::end(ath.l), kNoAthLevel);
        std::fill(std::begin(ath.s), std::end(ath.s), kNoAthLevel);
        std::fill(std::begin(ath.sfb21_parts), std::end(ath.sfb21_parts), kNoAthLevel);
        std::fill(std::begin(ath.sfb12_parts), std::end(ath.sfb12_parts), kNoAthLevel);
    }
    // The formula's value at a negative frequency is its minimum (about 3.4 kHz).
    ath.floor_db = 10.0f * std::log10(ath_line(config, -1.0f));
}

float gain_of_db(float db) { return std::pow(10.0f, 0.1f * db); }

void compute_band_gains(EncoderState& state) {
    const EncoderConfig& c = state.config;
    QuantizerState& q = state.quantizer;
    // Each region takes its mask adjustment less a fixed offset as an energy factor: with
    // mask_adjust_bass_db 0, long bands 0..6 get 10^(-0.05), about 0.891.
    for (int b = 0; b <= 6; ++b) q.long_band_gain[b] = gain_of_db(c.mask_adjust_bass_db - 0.5f);
    for (int b = 7; b <= 13; ++b) q.long_band_gain[b] = gain_of_db(c.mask_adjust_alto_db - 0.25f);
    for (int b = 14; b <= 20; ++b) q.long_band_gain[b] = gain_of_db(c.mask_adjust_treble_db - 0.025f);
    q.long_band_gain[21] = gain_of_db(c.mask_adjust_sfb21_db + 0.5f);
    for (int b = 0; b <= 2; ++b) q.short_band_gain[b] = gain_of_db(c.mask_adjust_bass_db - 2.0f);
    for (int b = 3; b <= 6; ++b) q.short_band_gain[b] = gain_of_db(c.mask_adjust_alto_db - 1.0f);
    for (int b = 7; b <= 11; ++b) q.short_band_gain[b] = gain_of_db(c.mask_adjust_treble_db - 0.05f);
    q.short_band_gain[12] = gain_of_db(c.mask_adjust_sfb21_db + 0.5f);
}

}  // namespace

void quantizer_init(EncoderState& state) {
    // Later calls for the same state return at once; the process-wide tables also have their own
    // once flag.
    if (state.quantizer.initialised) return;
    state.quantizer.initialised = 1;
    state.side_info.main_data_begin = 0;
    fast_log_init();  // the ATH and noise levels read it
    compute_band_ath(state);
    build_quantizer_tables();
    huffman_setup(state);
    // The kernel slots follow the vector routine id, which must be settled first.
    state.quantizer.mag34_core = select_mag34_core(state.vectors.id);
    select_quantize_kernels(state.quantizer, state.vectors.id);
    compute_band_gains(state);
}

float ath_level_adjust(float factor, float ath_energy, float floor_db, float reference_db) {
    constexpr float kDefaultReferenceDb = 94.82445f;
    constexpr float kFullScaleDb = 90.30873f;
    const float r = reference_db < 1.0f ? kDefaultReferenceDb : reference_db;
    // u is the ATH energy in dB: its base-2 log times 10 log10(2).
    const float u = static_cast<float>(static_cast<double>(fast_log2(ath_energy)) * 3.0102999566398116);
    const float factor_sq = factor * factor;
    float w = 0.0f;
    // w weights u against floor_db: factor 1 gives w = 1, so the level carries u unchanged. A
    // smaller factor lowers w toward 0, where the level sits on the floor. A factor whose square
    // is at most 1e-20 leaves w at 0.
    if (factor_sq > 1e-20f) {
        w = static_cast<float>(1.0 + static_cast<double>(fast_log2(factor_sq)) * 0.03333343265598758);
        if (w < 0.0f) w = 0.0f;
    }
    return std::pow(10.0f, 0.1f * ((u - floor_db) * w + floor_db + kFullScaleDb - r));
}

}  // namespace vorn
