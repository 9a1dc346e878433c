/*
 * Codes one analysed frame. It picks the CBR padding bit and copies the FrameRecord's block types,
 * MDCT lines, stereo decision and ATH gain into the side info and quantizer state. It then runs
 * the rate-control loop the VBR mode selects, with the masking ratios of the chosen stereo coding,
 * formats the frame and copies its bytes out. Only after the copy does it feed the Xing seek
 * table, advance the frame number and add to the per-bitrate statistics. encode_failed is checked
 * both before and after rate control, so a frame whose rate control fails is neither formatted nor
 * counted.
 */
#include "pipeline/frame_coding.h"

#include <algorithm>

#include "analysis/stereo_decision.h"
#include "bitstream/bitstream.h"
#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "pipeline/frame_record.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/vbr_new_loop.h"
#include "quantize/vbr_old_loop.h"
#include "tags/xing.h"

namespace vorn {
namespace {

// The row that sums all bitrates; the other rows are indexed by bitrate_index.
constexpr int kStatsTotalRow = 15;
// The column that counts every frame whatever its stereo coding; the columns below it are indexed
// by mode_extension.
constexpr int kStatsAllColumnStereo = 4;
// The column that counts every granule and channel whatever its block type; the columns below it
// are indexed by block_type.
constexpr int kStatsAllColumnBlocks = 5;

// The padding slot of CBR frames, spread evenly by an accumulator.
void choose_padding(EncoderState& state) {
    state.padding = 0;
    // Over many frames the padded share is padding_step / output_rate. Example: with a step of
    // 300, a rate of 1000 and a start at 0, the accumulator runs -300 (padded, becomes 700), 400,
    // 100, -200 (padded, becomes 800), and so on: 3 frames in 10 are padded.
    state.padding_accumulator -= state.padding_step;
    if (state.padding_accumulator < 0) {
        state.padding_accumulator += state.config.output_rate;
        state.padding = 1;
    }
}

// Takes the record's block types, lines, stereo coding and ATH gain into the
// coding state.
void take_analysis(EncoderState& state, const FrameRecord& record) {
    const EncoderConfig& cfg = state.config;
    // All four slots receive a block type, even unused ones. Only the granules and channels in use
    // get their lines copied and their mixed-block flag cleared.
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            GranuleInfo& info = state.side_info.granule[gr][ch];
            info.block_type = record.spectrum.block_type[gr][ch];
            if (gr < cfg.granules_per_frame && ch < cfg.coded_channels) {
                info.mixed_block_flag = 0;
                std::copy(std::begin(record.spectrum.xr[gr][ch]), std::end(record.spectrum.xr[gr][ch]), info.xr);
            }
        }
    }
    state.mode_extension = record.mode_extension;
    state.quantizer.frame_ath_gain = record.ath_adjust_gain;
}

void run_rate_control(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                      const MaskingRatio ratio[2][2]) {
    // kRateVbrNew and kRateVbrDefault share the new VBR loop. Every other value, plain CBR
    // included, falls to the CBR loop.
    switch (state.config.vbr) {
        case kRateAbr:
            abr_frame_loop(state, pe, side_energy_share, ratio);
            break;
        case kRateVbrOld:
            vbr_old_frame_loop(state, pe, side_energy_share, ratio);
            break;
        case kRateVbrNew:
        case kRateVbrDefault:
            vbr_new_frame_loop(state, pe, side_energy_share, ratio);
            break;
        default:
            cbr_frame_loop(state, pe, side_energy_share, ratio);
            break;
    }
}

void count_frame(EncoderState& state) {
    const EncoderConfig& cfg = state.config;
    // The row is the bitrate index the rate control left for this frame.
    const int row = state.bitrate_index;
    state.bitrate_stereo_counts[row][kStatsAllColumnStereo]++;
    state.bitrate_stereo_counts[kStatsTotalRow][kStatsAllColumnStereo]++;
    // Stereo modes are counted only for two coded channels; a mono frame adds to the all-modes
    // column alone.
    if (cfg.coded_channels == 2) {
        state.bitrate_stereo_counts[row][state.mode_extension]++;
        state.bitrate_stereo_counts[kStatsTotalRow][state.mode_extension]++;
    }
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            const int b = state.side_info.granule[gr][ch].block_type;
            state.bitrate_block_counts[row][b]++;
            state.bitrate_block_counts[row][kStatsAllColumnBlocks]++;
            state.bitrate_block_counts[kStatsTotalRow][b]++;
            state.bitrate_block_counts[kStatsTotalRow][kStatsAllColumnBlocks]++;
        }
    }
}

}  // namespace

int code_frame(EncoderState& state, FrameRecord& record, unsigned char* out, int out_capacity) {
    // A failure in an earlier frame stops every later frame here, before padding or any state is
    // touched.
    if (state.encode_failed) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    const EncoderConfig& cfg = state.config;
    choose_padding(state);
    take_analysis(state, record);

    const bool mid_side = record.mode_extension == kModeExtensionMidSide;
    run_rate_control(state, record.pe, record.side_energy_share,
                     mid_side ? record.masking_mid_side : record.masking_left_right);
    if (state.encode_failed) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    if (format_frame(state) != 0) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;

    // Whatever the copy-out returns, including -1 when the bytes do not fit, the frame still
    // enters the seek table, the frame number and the statistics.
    const int result = copy_encoded_bytes(state, out, out_capacity, 1);
    if (cfg.write_vbr_tag) vbr_seek_add_frame(state);
    state.frame_number++;
    count_frame(state);
    return result;
}

}  // namespace vorn
