// Quantization primitives shared by every rate-control loop: one-time set-up,
// per-granule reset, |x|^(3/4) preparation, allowed distortion per band,
// quantization with bit counting, and noise measurement.
#pragma once

#include <cmath>

#include "analysis/masking_ratio.h"
#include "config/encoder_state.h"
#include "quantize/granule_info.h"

namespace vorn {

// Once per encoder, after the band tables, the ATH parameters and the vector
// routine set are settled: builds the process-wide quantizer tables, the ATH
// per scalefactor band, the band gains and the Huffman set-up.
void quantizer_init(EncoderState& state);

// Scales an ATH energy by the auto-adjust factor toward the floor (dB) and
// against the reference level (dB; below 1 means the default).
float ath_level_adjust(float factor, float ath_energy, float floor_db, float reference_db);

// Resets a granule for a new iteration; block_type and mixed_block_flag must
// already be set. Reorders short-block lines band by band.
void init_granule(EncoderState& state, GranuleInfo& gi);

// Fills mag34 with |xr|^(3/4) up to last_nonzero_line and sets mag34_peak.
// Returns false (and zeroes ix) when the granule is silent.
bool prepare_mag34(EncoderState& state, GranuleInfo& gi, float mag34[kGranuleLines], float& sum);

// Allowed distortion per coded band from the masking threshold and the ATH;
// also sets energy_above_threshold and last_nonzero_line. Returns the number
// of bands whose energy exceeds their ATH threshold.
int compute_allowed_distortion(const EncoderState& state, const MaskingRatio& ratio, GranuleInfo& gi,
                               float allowed_dist[kMaxCodedBands]);

// Quantizes the granule with its gains and counts the Huffman bits (not the
// scalefactor bits). Returns 100000 when the gain would overflow the tables.
int quantize_and_count(EncoderState& state, const float mag34[kGranuleLines], GranuleInfo& gi,
                       NoiseMemo* memo);

// Measures quantization noise against the allowed distortion per band.
void compute_noise(const EncoderState& state, const GranuleInfo& gi, const float allowed_dist[kMaxCodedBands],
                   float band_distortion[kMaxCodedBands], NoiseSummary& summary, NoiseMemo* memo);

// Relative equality of two noise values (within 1e-6 of the larger).
inline bool eq(float x, float y) {
    const float diff = x - y;
    return std::fabs(static_cast<double>(diff)) <=
           1e-6 * std::fmax(std::fabs(static_cast<double>(x)), std::fabs(static_cast<double>(y)));
}

// Step index of band b: global gain less the scalefactor (with pre-emphasis)
// and subblock gain contributions.
int band_step_index(const GranuleInfo& gi, int band);

}  // namespace vorn
