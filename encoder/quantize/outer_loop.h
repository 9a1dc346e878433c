// The outer loop shared by the CBR, ABR and old VBR modes: searches the
// global gain for a bit target, then amplifies the noisiest bands until the
// noise can no longer be improved within the target.
#pragma once

#include "config/encoder_state.h"
#include "quantize/granule_info.h"

namespace vorn {

// Returns the bands_over of the kept result, or 100 when noise shaping is off.
int gain_search_loop(EncoderState& state, GranuleInfo& gi, const float allowed_dist[kMaxCodedBands],
                     float mag34[kGranuleLines], int ch, int target_bits);

// Zeroes the smallest quantized lines of bands whose noise stays below the
// allowed distortion without them, then recounts part2_3_length.
void truncate_small_spectrum(EncoderState& state, GranuleInfo& gi, const float allowed_dist[kMaxCodedBands],
                             float work[kGranuleLines]);

}  // namespace vorn
