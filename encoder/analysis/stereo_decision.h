// The stereo coding of a frame: left/right or mid/side.
#pragma once

namespace vorn {

struct EncoderConfig;

constexpr int kModeExtensionLeftRight = 0;
constexpr int kModeExtensionMidSide = 2;

// Mid/side when the configuration forces it; otherwise, in joint stereo, when
// the perceptual entropy summed over the frame's granules and channels is no
// larger for mid/side than for left/right (a comparison with a NaN keeps
// left/right) and both channels have the same block type in the first and in
// the last granule, so that the two channels can share one transform.
// block_type, pe_left_right and pe_mid_side are indexed [granule][channel].
int choose_mode_extension(const EncoderConfig& config, const int block_type[2][2], const float pe_left_right[2][2],
                          const float pe_mid_side[2][2]);

}  // namespace vorn
