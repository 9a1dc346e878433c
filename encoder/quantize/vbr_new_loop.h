// The new VBR frame loop: finds for every scalefactor band the coarsest
// quantizer step whose noise stays within the band's allowed distortion,
// turns those steps into gains and scalefactors, quantizes once and counts.
// Only a frame that exceeds its bit limits is searched again.
#pragma once

#include "analysis/masking_ratio.h"
#include "config/encoder_state.h"

namespace vorn {

// Codes one frame in new VBR mode (rate modes 1 and 4): fills the frame's
// side information, chooses bitrate_index and settles the reservoir. An
// internal inconsistency is reported through the error callback and sets
// encode_failed.
void vbr_new_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                        const MaskingRatio ratio[2][2]);

// Allocates and quantizes every granule and channel of the frame against
// max_bits (0 marks a silent granule); returns the bits the frame uses.
int vbr_new_encode_frame(EncoderState& state, const float mag34[2][2][kGranuleLines],
                         const float allowed_dist[2][2][kMaxCodedBands], const int max_bits[2][2]);

}  // namespace vorn
