/*
 * Decides left/right or mid/side for a frame from the block types and perceptual entropies
 * gathered for each granule.
 */
#include "analysis/stereo_decision.h"

#include "config/encoder_config.h"

namespace vorn {

int choose_mode_extension(const EncoderConfig& config, const int block_type[2][2], const float pe_left_right[2][2],
                          const float pe_mid_side[2][2]) {
    // A forced mid/side applies even outside joint stereo.
    if (config.force_mid_side) return kModeExtensionMidSide;
    if (config.mode != kModeJointStereo) return kModeExtensionLeftRight;
    float sum_mid_side = 0.0f;
    float sum_left_right = 0.0f;
    for (int gr = 0; gr < config.granules_per_frame; ++gr) {
        for (int ch = 0; ch < config.coded_channels; ++ch) {
            sum_mid_side += pe_mid_side[gr][ch];
            sum_left_right += pe_left_right[gr][ch];
        }
    }
    // Only the first and last granule are compared; with one granule both refer to granule 0.
    const int last = config.granules_per_frame - 1;
    const bool blocks_agree = block_type[0][0] == block_type[0][1] && block_type[last][0] == block_type[last][1];
    return sum_mid_side <= sum_left_right && blocks_agree ? kModeExtensionMidSide : kModeExtensionLeftRight;
}

}  // namespace vorn
