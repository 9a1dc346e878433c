// The global lowering of the masking thresholds. The rate control lowers the
// thresholds of each granule by the configured masking adjustment (for the
// old VBR search also by the granule's perceptual entropy), and the model
// analyses the next frame with the lowering of the last granule and channel
// coded before it. That lowering depends only on what the analysis of the
// frame found, so the analysis derives it and never waits for the coding.
#pragma once

namespace vorn {

struct EncoderState;

// 10^(0.1 db), formed in double and stored as float.
float mask_lowering_of_db(double db);

// The lowering the rate control applies to a granule of this block type and
// (chosen) perceptual entropy.
float granule_mask_lowering(const EncoderState& state, int block_type, float pe);

}  // namespace vorn
