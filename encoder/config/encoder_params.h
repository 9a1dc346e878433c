// The caller's parameter record behind the EncoderParams handle. It holds only
// what the caller chose; everything derived lives in EncoderState.
#pragma once

#include <cstdint>

#include "encoder.h"

namespace vorn {
struct EncoderState;

// A message callback that also takes the caller's pointer.
struct UserCallback {
    EncoderUserCallback callback = nullptr;
    void* user = nullptr;
};
}  // namespace vorn

constexpr uint32_t kEncoderMagic = 0xFFF88E3Bu;
constexpr uint32_t kSamplesUnknown = 0xFFFFFFFFu;

struct EncoderParams {
    uint32_t magic = kEncoderMagic;
    int32_t owned = 1;
    uint32_t expected_samples = kSamplesUnknown;
    int32_t input_channels = 2;
    int32_t input_rate = 44100;
    int32_t output_rate = 0;
    float scale = 1.0f;
    float scale_left = 1.0f;
    float scale_right = 1.0f;
    int32_t write_vbr_tag = 1;
    int32_t decode_mode = 0;
    int32_t quality = -1;
    int32_t mode = 4;
    int32_t force_mid_side = 0;
    int32_t free_format = 0;
    int32_t replaygain_analysis = 0;
    int32_t measure_output = 0;
    int32_t auto_tags = 1;
    int32_t gapless_count = 0;
    int32_t gapless_index = 0;
    int32_t substep_mode = 0;
    int32_t noise_shaping = 0;
    int32_t subblock_gain = -1;
    int32_t huffman_search = 0;
    int32_t cbr_bitrate = 0;
    float compression_ratio = 0.0f;
    int32_t copyright = 0;
    int32_t original = 1;
    int32_t emphasis = 0;
    int32_t error_protection = 0;
    int32_t buffer_constraint = 2;
    int32_t no_reservoir = 0;
    int32_t noise_measure_long = -1;
    int32_t noise_measure_short = -1;
    int32_t experimental_y = 0;
    int32_t experimental_z = 0;
    int32_t psy_tuning_flags = 0;
    int32_t preset = 0;
    int32_t vbr_mode = 0;
    float vbr_quality_frac = 0.0f;
    int32_t vbr_quality = 4;
    int32_t abr_mean_kbps = 128;
    int32_t vbr_min_kbps = 0;
    int32_t vbr_max_kbps = 0;
    int32_t vbr_strict_min = 0;
    int32_t lowpass_freq = 0;
    int32_t highpass_freq = 0;
    int32_t lowpass_width = -1;
    int32_t highpass_width = -1;
    float masking_adjust = 0.0f;
    float masking_adjust_short = 0.0f;
    int32_t ath_only = 0;
    int32_t ath_short = 0;
    int32_t no_ath = 0;
    int32_t ath_type = -1;
    float ath_curve = -1.0f;
    float ath_lower = 0.0f;
    int32_t athaa_type = -1;
    float athaa_sensitivity = 0.0f;
    int32_t short_blocks = -1;
    int32_t temporal_masking = -1;
    float interchannel_ratio = -1.0f;
    float mid_side_fix = -1.0f;
    float switch_threshold_lrm = -1.0f;
    float switch_threshold_s = -1.0f;
    EncoderCallback message_callback = nullptr;
    EncoderCallback debug_callback = nullptr;
    EncoderCallback error_callback = nullptr;
    vorn::EncoderState* state = nullptr;
    uint8_t cpu_feature_mask = 3;
    int32_t vector_set = -1;
    int32_t threads = 1;  // 0: as many as help
    // Each channel uses the kind of callback set last: when one of these is
    // set, the plain callback of its channel above is null, and the reverse.
    vorn::UserCallback message_user_callback;
    vorn::UserCallback debug_user_callback;
    vorn::UserCallback error_user_callback;
};

namespace vorn {

// True when the handle is non-null and carries the validity marker.
inline bool handle_is_valid(const EncoderParams* p) { return p != nullptr && p->magic == kEncoderMagic; }

}  // namespace vorn
