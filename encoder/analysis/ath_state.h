// Absolute-threshold-of-hearing data of one encoder.
#pragma once

namespace vorn {

struct AthState {
    // Auto-adjustment (set up at initialisation, updated once per frame).
    int adjust_mode = 0;
    float athaa_gain = 0.0f;      // linear activation gain
    float ath_adjust_gain = 0.0f;
    float ath_adjust_floor = 0.0f;
    // Per partition and per spectral bin (psychoacoustic set-up).
    float ath_partition_long[64] = {};
    float ath_partition_short[64] = {};
    float equal_loudness_weight[512] = {};
    // Per scalefactor band (quantizer set-up).
    float floor_db = 0.0f;
    float l[22] = {};
    float s[13] = {};
    float sfb21_parts[6] = {};
    float sfb12_parts[6] = {};
};

}  // namespace vorn
