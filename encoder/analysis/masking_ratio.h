// Threshold and energy per scalefactor band: what the psychoacoustic model
// hands to the rate-control loops for one granule and channel.
#pragma once

namespace vorn {

constexpr int kLongBands = 22;   // long-block scalefactor bands
constexpr int kShortBands = 13;  // short-block scalefactor bands
constexpr int kShortWindows = 3;

struct SfbValues {
    float l[kLongBands];
    float s[kShortBands][kShortWindows];
};

struct MaskingRatio {
    SfbValues thm;  // masking threshold
    SfbValues en;   // energy
};

}  // namespace vorn
