// The configuration resolved from EncoderParams at initialisation; every stage
// of the encoder reads it and none writes it after initialisation.
#pragma once

#include <cstdint>

namespace vorn {

// Rate-control modes, as stored in vbr_mode and EncoderConfig::vbr.
enum RateControl : int32_t {
    kRateCbr = 0,
    kRateVbrNew = 1,
    kRateVbrOld = 2,
    kRateAbr = 3,
    kRateVbrDefault = 4,
};

// Channel modes of the frame header.
enum ChannelMode : int32_t {
    kModeStereo = 0,
    kModeJointStereo = 1,
    kModeDualChannel = 2,
    kModeMono = 3,
    kModeNotSet = 4,
};

// Short-block policies.
enum ShortBlockPolicy : int32_t {
    kShortBlocksAllowed = 0,
    kShortBlocksCoupled = 1,
    kShortBlocksDispensed = 2,
    kShortBlocksForced = 3,
};

inline bool is_new_vbr(int32_t vbr) { return vbr == kRateVbrNew || vbr == kRateVbrDefault; }

struct EncoderConfig {
    int32_t version = 0;  // 1 MPEG-1, 0 MPEG-2 and MPEG-2.5
    int32_t sample_rate_code = 0;
    int32_t side_info_bytes = 0;
    int32_t noise_shaping = 0;
    int32_t subblock_gain = -1;
    int32_t huffman_search = 0;
    int32_t shaping_amplification = 0;
    int32_t shaping_stop = 0;
    int32_t exhaustive_gain_search = 0;
    int32_t lowpass_freq = 0;
    int32_t highpass_freq = 0;
    int32_t input_rate = 0;
    int32_t output_rate = 0;
    int32_t source_channels = 0;
    int32_t coded_channels = 0;
    int32_t granules_per_frame = 0;
    int32_t force_mid_side = 0;
    int32_t noise_measure_long = 0;
    int32_t noise_measure_short = 0;
    int32_t temporal_masking = 0;
    int32_t safe_joint = 0;
    int32_t preset = 0;
    int32_t vbr = 0;
    int32_t abr_mean_kbps = 0;
    int32_t vbr_min_index = 1;
    int32_t vbr_max_index = 13;
    int32_t cbr_bitrate = 0;
    int32_t vbr_strict_min = 0;
    int32_t replaygain_analysis = 0;
    int32_t measure_peak = 0;
    int32_t measure_output = 0;
    int32_t no_reservoir = 0;
    int32_t max_frame_bits = 0;
    int32_t free_format = 0;
    int32_t write_vbr_tag = 0;
    int32_t error_protection = 0;
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t emphasis = 0;
    int32_t mode = 0;
    int32_t short_blocks = 0;
    float interchannel_ratio = 0.0f;
    float mid_side_fix = 0.0f;
    float ath_shift_db = 0.0f;
    float ath_shift_factor = 1.0f;
    float ath_curve = 0.0f;
    int32_t ath_type = 0;
    int32_t ath_only = 0;
    int32_t ath_short = 0;
    int32_t no_ath = 0;
    float ath_reference_level_db = 0.0f;
    float mask_adjust_alto_db = 0.0f;
    float mask_adjust_bass_db = 0.0f;
    float mask_adjust_treble_db = 0.0f;
    float mask_adjust_sfb21_db = 0.0f;
    float compression_ratio = 0.0f;
    float lowpass_start = 0.0f;
    float lowpass_end = 0.0f;
    float highpass_start = 0.0f;
    float highpass_end = 0.0f;
    float channel_matrix[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    float psy_minval = 0.0f;
    int32_t substep_mode = 0;  // initial copy; the live value is EncoderState::substep_mode
    int32_t write_id3_auto = 0;
    int32_t threads = 1;  // the caller's thread and the handle's own (pipeline/frame_pipeline.h)
};

}  // namespace vorn
