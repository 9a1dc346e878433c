// The coding record of one granule and channel, and the side information of
// one frame. Side-information fields keep the names of ISO/IEC 11172-3.
#pragma once

#include <cstdint>

namespace vorn {

constexpr int kGranuleLines = 576;  // lines (and samples per channel) of a granule
constexpr int kMaxCodedBands = 39;  // 22 long bands, or 13 short bands x 3 windows
// Most bits of one granule and channel (part2_3_length is a 12-bit field),
// and of both channels of a granule together.
constexpr int kMaxGranuleChannelBits = 4095;
constexpr int kMaxGranuleBits = 7680;

// Block types of the frame header.
enum BlockType : int32_t {
    kBlockNormal = 0,
    kBlockStart = 1,
    kBlockShort = 2,
    kBlockStop = 3,
};

struct GranuleInfo {
    float xr[kGranuleLines];
    int32_t band_width[kMaxCodedBands];
    int32_t band_window[kMaxCodedBands];
    int32_t block_type;
    int32_t mixed_block_flag;
    int32_t long_band_end;
    int32_t short_band_start;
    int32_t long_band_end_psy;
    int32_t band_count;
    int32_t band_count_psy;
    int32_t band_split;
    int32_t last_nonzero_line;
    uint8_t energy_above_threshold[kMaxCodedBands + 1];
    int32_t part2_3_length;
    int32_t big_values;
    int32_t count1_end;
    int32_t count1_bit_count;
    int32_t count1table_select;
    int32_t region0_count;
    int32_t region1_count;
    int32_t table_select[3];
    const int* lsf_partition;  // row of the LSF partition table in use
    float mag34_peak;
    int32_t global_gain;
    int32_t scalefac_scale;
    int32_t preflag;
    int32_t scalefac_compress;
    int32_t scalefac_bits;
    int32_t subblock_gain[4];
    int32_t slen[4];
    int32_t scalefac[kMaxCodedBands];
    int32_t ix[kGranuleLines];
};

struct Layer3SideInfo {
    GranuleInfo granule[2][2];  // [granule][channel]
    int32_t main_data_begin;
    int32_t private_bits;
    int32_t resv_drain_pre;
    int32_t resv_drain_post;
    int32_t scfsi[2][4];  // [channel][scfsi band]
};

// Result of one noise measurement; band noise values are in bels, 0 meaning
// noise energy equal to the allowed distortion.
struct NoiseSummary {
    float over_sum;
    float total;
    float max;
    int32_t bands_over;
    int32_t over_sq_sum;
};

// Memory shared by compute_noise and quantize_and_count on one granule; the
// caller clears it before the first use.
struct NoiseMemo {
    int32_t global_gain;
    int32_t count1_band;
    int32_t step[kMaxCodedBands];
    float noise[kMaxCodedBands];
    float noise_db[kMaxCodedBands];
};

}  // namespace vorn
