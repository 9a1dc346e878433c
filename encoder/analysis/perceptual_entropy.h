// Perceptual entropy of one granule and channel: an estimate of the bits its
// bands need, from how far each band's energy lies above its threshold.
#pragma once

#include "analysis/masking_ratio.h"

namespace vorn {

float perceptual_entropy_long(const MaskingRatio& ratio, float mask_lowering);
float perceptual_entropy_short(const MaskingRatio& ratio, float mask_lowering);

}  // namespace vorn
