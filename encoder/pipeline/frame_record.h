// The frame record: everything the analysis of one frame hands to the coding
// of that frame. The analysis writes it whole, the coding only reads it (and
// may scale its perceptual entropies), and neither stage keeps a pointer into
// it beyond its own step. With more than one thread the pipeline keeps two,
// so the analysis of the next frame fills one while this frame is coded from
// the other.
#pragma once

#include <cstdint>

#include "analysis/filterbank.h"
#include "analysis/masking_ratio.h"

namespace vorn {

struct FrameRecord {
    // Block types and spectral lines of every granule and channel.
    FrameSpectrum spectrum;
    // Thresholds and energies per band for left/right and for mid/side coding.
    MaskingRatio masking_left_right[2][2];
    MaskingRatio masking_mid_side[2][2];
    // Perceptual entropy of the coding the stereo decision chose, smoothed
    // over the recent frames for CBR and ABR.
    float pe[2][2] = {};
    // Side share of the mid+side energy of each granule (joint stereo).
    float side_energy_share[2] = {0.5f, 0.5f};
    int32_t mode_extension = 0;  // left/right or mid/side
    float ath_adjust_gain = 1.0f;  // the ATH gain after this frame's adjustment
};

}  // namespace vorn
