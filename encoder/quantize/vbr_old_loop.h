// The old VBR frame loop: for every granule and channel, bisects the bit
// target down to the fewest bits with which the shared outer loop leaves no
// band above its allowed distortion, then picks the smallest bitrate that
// holds the frame.
#pragma once

#include "analysis/masking_ratio.h"
#include "config/encoder_state.h"

namespace vorn {

// Codes one frame in old VBR mode (rate mode 2): fills the frame's side
// information, chooses bitrate_index and settles the reservoir. A frame that
// no lowering of the ceilings can fit into the largest frame sets
// encode_failed instead (silently: the caller reports the status).
void vbr_old_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                        const MaskingRatio ratio[2][2]);

}  // namespace vorn
