// Constant- and average-bitrate frame loops: give every granule and channel a
// bit target from its perceptual entropy, run the outer loop against it and
// settle the bit reservoir.
#pragma once

#include "analysis/masking_ratio.h"
#include "config/encoder_state.h"

namespace vorn {

void cbr_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                    const MaskingRatio ratio[2][2]);

void abr_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                    const MaskingRatio ratio[2][2]);

// Bit targets of granule gr from its perceptual entropy; returns the most
// bits the granule may use.
int granule_targets_from_pe(EncoderState& state, const float pe[2], int targ[2], int mean_bits, int gr);

// Moves bits from the side channel to the mid channel by the side energy
// share, keeping at least 125 bits for the side when it had them.
void split_mid_side_bits(int targ[2], float side_energy_share, int mean_bits, int max_bits);

// Target of one ABR granule and channel: the mean bits scaled by the
// compression-ratio factor `res`, plus bits for perceptual entropy above 700.
int abr_granule_target(int mean_bits, float res, float pe, bool short_block);

}  // namespace vorn
