// The internal state of one encoder, owned by its EncoderParams record. Each
// stage keeps its own sub-record, declared in that stage's header.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/ath_state.h"
#include "analysis/filterbank_state.h"
#include "analysis/psy_state.h"
#include "bitstream/bitstream_state.h"
#include "config/encoder_config.h"
#include "config/encoder_params.h"
#include "config/messages.h"
#include "config/scalefac_bands.h"
#include "config/vector_routines.h"
#include "input/decoder_bridge.h"
#include "input/replaygain.h"
#include "input/resampler_state.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/intake_state.h"
#include "quantize/channel_fan_out.h"
#include "quantize/granule_info.h"
#include "quantize/quantizer_state.h"
#include "tags/id3_tag.h"
#include "tags/xing_state.h"

namespace vorn {

constexpr int kPeHistoryLength = 19;

// Bits of EncoderState::substep_mode.
constexpr int32_t kSubstepTruncateSmall = 1;       // drop small spectral values after the search
constexpr int32_t kSubstepPseudoHalf = 2;          // pseudo-half rounding of marked bands
constexpr int32_t kSubstepTruncateShort = 4;       // the truncation also for short blocks
constexpr int32_t kSubstepReservoirHigh = 0x80;    // set by the reservoir while it is well filled

struct EncoderState {
    uint32_t magic = 0;
    int32_t initialised = 0;

    EncoderConfig config;
    float subband_gain[32] = {};
    ScalefacBandTable sfb = {};

    // Callbacks copied from the record at initialisation.
    MessageChannel message_channel;
    MessageChannel debug_channel;
    MessageChannel error_channel;

    // CPU features and the chosen routine set.
    uint32_t cpu_features = 0;
    VectorRoutineSet vectors;

    // Sample intake and resampling.
    IntakeState intake;
    ResamplerState resampler;

    // Analysis.
    FilterbankState filterbank;
    PsyState psy;
    PsyConstants psy_constants;
    AthState ath;

    float masking_adjust = 0.0f;
    float masking_adjust_short = 0.0f;

    // The analysis of frames (see pipeline/frame_analysis.h). With more than
    // one thread, only the analysis thread touches these while it works.
    int32_t frame_init_done = 0;
    int32_t analysis_block_type[2][2] = {};  // as the model last decided them
    float pe_history[kPeHistoryLength] = {};
    float loudness_squared[2][2] = {};
    float mask_lowering = 1.0f;  // what the model applies to the next frame

    // The coding of frames (see pipeline/frame_coding.h).
    int32_t padding_step = 0;
    int32_t padding_accumulator = 0;
    int32_t padding = 0;
    int32_t mode_extension = 0;
    int32_t bitrate_index = 0;
    int32_t frame_number = 0;
    int32_t encode_failed = 0;

    // Quantization and rate control.
    int32_t sfb21_coded = 0;
    int32_t substep_mode = 0;
    QuantizerState quantizer;
    Layer3SideInfo side_info = {};
    ChannelFanOut channel_fan_out;  // installed by the frame pipeline

    // Bitstream and reservoir.
    BitstreamBuffer bitstream;
    ReservoirState reservoir;

    // Xing/Info frame.
    VbrSeekTable vbr_seek;

    // ID3 tag description; its frames and picture go with the state.
    Id3Tag id3;
    // Size of the ID3v2 tag at the start of the current output stream.
    size_t id3v2_stream_bytes = 0;

    // ReplayGain and peak.
    ReplayGainAnalyzer replaygain;
    DecoderBridgePtr decoder_bridge;  // null unless the output is measured
    float peak_sample = 0.0f;
    int32_t radio_gain = 0;
    int32_t noclip_gain_change = 0;
    float noclip_scale = -1.0f;

    // Statistics: row = bitrate index, row 15 = totals.
    int32_t bitrate_stereo_counts[16][5] = {};
    int32_t bitrate_block_counts[16][6] = {};

    // The handle's own threads, when it has any; declared last, so that they
    // are joined before anything they work on goes away.
    FramePipelinePtr pipeline;
};

// Returns the state of an initialised encoder, or null when the handle is
// invalid, the state is missing or not initialised.
inline EncoderState* initialised_state(const EncoderParams* p) {
    if (!handle_is_valid(p) || p->state == nullptr) return nullptr;
    EncoderState* s = p->state;
    if (s->magic != kEncoderMagic || s->initialised <= 0) return nullptr;
    return s;
}

}  // namespace vorn
