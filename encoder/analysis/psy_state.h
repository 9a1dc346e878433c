// The psychoacoustic model's memory between granules (PsyState) and its
// constant tables built once per encoder (PsyConstants).
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/masking_ratio.h"

namespace vorn {

constexpr int kMaxPartitions = 64;    // partitions of about 0.34 Bark per layout
constexpr int kMaxAnalysisChannels = 4;  // left, right, mid, side
constexpr int kSubBlocks = 9;         // 64-sample sub-blocks per granule for attack detection
constexpr int kFftLongSize = 1024;
constexpr int kFftShortSize = 256;

// In-place Hartley transform of 2 * half_length values.
using HartleyTransformFn = void (*)(float* data, int half_length);

struct PartitionLayout;
struct PartitionSpectrum;

// Spreads the partition energies of `count` analysis channels (1..4).
using SpreadMaskingFn = void (*)(const PartitionLayout& layout, PartitionSpectrum* const* spectra, int count);

// Partitions of one spectrum and their mapping onto scalefactor bands.
struct PartitionLayout {
    float mask_lowering[kMaxPartitions] = {};
    float minval[kMaxPartitions] = {};
    float rnumlines[kMaxPartitions] = {};  // 1 / numlines, 0 for an empty partition
    float ms_mld[kMaxPartitions] = {};     // mid/side demasking factor
    float band_edge_weight[kLongBands] = {};
    int32_t spread_range[kMaxPartitions][2] = {};  // first and last masker with a non-zero spread
    int32_t numlines[kMaxPartitions] = {};
    int32_t bo[kLongBands] = {};  // partition holding the band's upper edge
    int32_t partition_count = 0;
    int32_t n_sb = 0;
    // Non-zero spreading values, maskee by maskee, masker spread_range[b][0] .. [1].
    std::vector<float> s3;
};

struct FftTables {
    float window_long[kFftLongSize] = {};
    float window_short[kFftShortSize / 2] = {};  // first half; the second is the mirror
    HartleyTransformFn hartley_transform = nullptr;
};

struct PsyConstants {
    int32_t initialised = 0;  // 1 once psy_init has built the tables
    PartitionLayout l;       // 1024-point spectrum, long bands
    PartitionLayout s;       // 256-point spectrum, short bands
    PartitionLayout l_to_s;  // 1024-point spectrum, short bands
    float attack_ratio_threshold[kMaxAnalysisChannels] = {};
    float temporal_decay = 0.0f;
    int32_t always_short_masking = 0;
    FftTables fft;
    SpreadMaskingFn spread_masking = nullptr;
};

struct PsyState {
    float nb_long_prev1[kMaxAnalysisChannels][kMaxPartitions] = {};
    float nb_long_prev2[kMaxAnalysisChannels][kMaxPartitions] = {};
    float nb_short_prev1[kMaxAnalysisChannels][kMaxPartitions] = {};
    float nb_short_prev2[kMaxAnalysisChannels][kMaxPartitions] = {};
    SfbValues en[kMaxAnalysisChannels] = {};
    SfbValues mthr[kMaxAnalysisChannels] = {};
    float subblock_energy_prev[kMaxAnalysisChannels][kSubBlocks] = {};
    int32_t attacks_prev[kMaxAnalysisChannels] = {};
    int32_t block_type_prev[2] = {};
    float total_energy[kMaxAnalysisChannels] = {};
    float loudness_squared_prev[2] = {};
};

}  // namespace vorn
