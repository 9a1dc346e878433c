// The psychoacoustic model: masking thresholds, band energies, perceptual
// entropy and block types of one granule, delivered one granule late.
#pragma once

#include "analysis/masking_ratio.h"

namespace vorn {

struct EncoderState;

// window[ch] points at the first of the 1024 samples analysed for channel ch
// (the attack detection reads its samples 397 .. 993, inside that window).
void psy_analyze_granule(EncoderState& state, const float* window[2], int gr,
                         MaskingRatio masking_left_right[2][2], MaskingRatio masking_mid_side[2][2],
                         float pe[2], float pe_mid_side[2], float energy[4], int block_type[2]);

}  // namespace vorn
