// Steps of the outer loop: comparison of two noise measurements, band
// amplification and the escalation of the scalefactor range.
#pragma once

#include "config/encoder_state.h"
#include "quantize/granule_info.h"

namespace vorn {

// True when the current try (noise c, Huffman bits c_bits) beats the best so
// far under comparison mode `mode`. Mode 8 first replaces c.max by its
// distortion-curve sum over band_distortion.
bool noise_is_better(int mode, NoiseSummary& c, int c_bits, const NoiseSummary& b, int b_bits,
                     const float band_distortion[kMaxCodedBands], int band_count_psy);

// Amplifies the noisiest bands by one scalefactor step. False when no band
// qualified (distortions that are not numbers): nothing changed.
bool amplify_noisy_bands(EncoderState& state, GranuleInfo& gi, const float band_distortion[kMaxCodedBands],
                         float mag34[kGranuleLines]);

// True when every coded band has been amplified at least once.
bool all_bands_amplified(const GranuleInfo& gi);

// Moves to scalefac_scale 1, halving the scalefactors (rounding odd ones up
// by amplifying their lines).
void raise_scalefac_scale(const EncoderState& state, GranuleInfo& gi, float mag34[kGranuleLines]);

// Raises the subblock gain of every short window whose scalefactors no
// longer fit. Returns true when some band is left unamplified.
bool raise_subblock_gains(const EncoderState& state, GranuleInfo& gi, float mag34[kGranuleLines]);

}  // namespace vorn
