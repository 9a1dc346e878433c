#include "analysis/mask_lowering.h"

#include <cmath>

#include "config/encoder_state.h"

namespace vorn {
namespace {

// The old VBR search lowers the thresholds further the more entropy a granule
// has, along a logistic curve of its perceptual entropy.
float entropy_mask_lowering(const EncoderState& state, float pe, bool short_block) {
    const double logistic = 1.0 + std::exp(3.5 - double(pe) / 300.0);
    const float a = short_block ? static_cast<float>(2.56 / logistic - 0.14)
                                : static_cast<float>(1.28 / logistic - 0.05);
    const float adjust = short_block ? state.masking_adjust_short : state.masking_adjust;
    const float db = adjust - a;  // single precision, like every step not said to be double
    return mask_lowering_of_db(db);
}

}  // namespace

float mask_lowering_of_db(double db) { return static_cast<float>(std::pow(10.0, 0.1 * db)); }

float granule_mask_lowering(const EncoderState& state, int block_type, float pe) {
    const bool short_block = block_type == kBlockShort;
    switch (state.config.vbr) {
        case kRateVbrOld:
            return entropy_mask_lowering(state, pe, short_block);
        case kRateVbrNew:
        case kRateVbrDefault:
            return mask_lowering_of_db(state.masking_adjust);
        default:  // CBR and ABR
            return mask_lowering_of_db(short_block ? state.masking_adjust_short : state.masking_adjust);
    }
}

}  // namespace vorn
