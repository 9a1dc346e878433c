/*
 * Encodes one frame of PCM into bytes. The first call primes the filterbank. Each call then picks
 * the padding slot and runs the psychoacoustic model per granule, which also sets the block types.
 * It transforms the frame with those block types, decides the stereo mode, and passes the chosen
 * perceptual entropies and masking ratios to the rate-control loop the configuration selects. The
 * frame is then formatted, its bytes copied out, and the seek table and statistics updated.
 * Filterbank history, padding accumulator, PE history, frame count and the failure flag all
 * persist in EncoderState between calls.
 */
#include "analysis/frame_encoder.h"

#include <algorithm>

#include "analysis/ath_adjust.h"
#include "analysis/filterbank.h"
#include "analysis/masking_ratio.h"
#include "analysis/pe_smoothing.h"
#include "analysis/psy_model.h"
#include "analysis/stereo_decision.h"
#include "bitstream/bitstream.h"
#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/vbr_new_loop.h"
#include "quantize/vbr_old_loop.h"
#include "tags/xing.h"

namespace vorn {
namespace {

// The psychoacoustic window of a granule starts this far behind the granule.
constexpr int kPsyWindowOffset = 304;
// Each priming buffer holds this much beyond its granules.
constexpr int kPrimingExtra = 286;
// Three granules of room covers both frame sizes: with two granules the priming length is 286 +
// 576 * 3 = 2014 samples, exactly this size.
constexpr int kPrimingSamples = kPrimingExtra + kGranuleLines * 3;  // room for MPEG-1
// Row 15 of both statistics tables totals every bitrate; column 4 of the stereo table and column 5
// of the block table count every frame or granule whatever its mode extension or block type.
constexpr int kStatsTotalRow = 15;
constexpr int kStatsAllColumnStereo = 4;
constexpr int kStatsAllColumnBlocks = 5;
static_assert(kPeHistoryFrames == kPeHistoryLength, "the smoothing filter spans the whole PE history");

// What the psychoacoustic model hands over for one frame.
struct FrameAnalysis {
    MaskingRatio masking_left_right[2][2];
    MaskingRatio masking_mid_side[2][2];
    float pe[2][2] = {};
    float pe_mid_side[2][2] = {};
    // Four energies per granule from the model; entries 2 and 3 are read below as mid and side.
    float granule_energy[2][4] = {};
    // Stays 0.5 unless the frame is joint stereo.
    float side_energy_share[2] = {0.5f, 0.5f};
};

// First frame only: runs the filterbank over silence followed by the start of
// the frame, every block short, so that its subband history describes the
// granule before the first one.
void prime_filterbank(EncoderState& state, const float* left, const float* right) {
    const int granules = state.config.granules_per_frame;
    // The first lead samples stay zero and the input follows them: with two granules lead is 1152
    // and 862 input samples follow; with one granule lead is 576 and again 862 follow.
    const int length = kPrimingExtra + kGranuleLines * (1 + granules);
    const int lead = kGranuleLines * granules;
    float primed[2][kPrimingSamples] = {};
    std::copy(left, left + (length - lead), primed[0] + lead);
    if (state.config.coded_channels == 2) std::copy(right, right + (length - lead), primed[1] + lead);
    // All granules and channels are marked short, not only the coded ones; analyse_granules
    // overwrites the coded ones before the frame's own transform.
    for (auto& granule : state.side_info.granule) {
        for (GranuleInfo& info : granule) info.block_type = kBlockShort;
    }
    filterbank_mdct(state, primed[0], primed[1]);
}

// The padding slot of CBR frames, spread evenly by an accumulator.
void choose_padding(EncoderState& state) {
    state.padding = 0;
    // Example: with output_rate 10 and padding_step 3, an accumulator of 5 drops to 2 (no
    // padding), then to -1, which pads and brings it back to 9; on average padding_step /
    // output_rate of the frames are padded.
    state.padding_accumulator -= state.padding_step;
    if (state.padding_accumulator < 0) {
        state.padding_accumulator += state.config.output_rate;
        state.padding = 1;
    }
}

void analyse_granules(EncoderState& state, const float* left, const float* right, FrameAnalysis& a) {
    const EncoderConfig& cfg = state.config;
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        // Each granule's model window starts 576 * gr + 304 samples from the frame position; for
        // mono, right equals left, so the second pointer is valid too.
        const float* window[2] = {left + kGranuleLines * gr + kPsyWindowOffset,
                                  right + kGranuleLines * gr + kPsyWindowOffset};
        int block_type[2] = {kBlockNormal, kBlockNormal};
        psy_analyze_granule(state, window, gr, a.masking_left_right, a.masking_mid_side, a.pe[gr],
                            a.pe_mid_side[gr], a.granule_energy[gr], block_type);
        if (cfg.mode == kModeJointStereo) {
            const float mid = a.granule_energy[gr][2];
            const float side = a.granule_energy[gr][3];
            const float sum = mid + side;
            // Side share of the mid/side energy: mid 3 and side 1 give 0.25; with no energy at all
            // the share is the sum itself, 0, so nothing is divided by zero.
            a.side_energy_share[gr] = sum > 0.0f ? side / sum : sum;
        }
        for (int ch = 0; ch < cfg.coded_channels; ++ch) {
            GranuleInfo& info = state.side_info.granule[gr][ch];
            info.block_type = block_type[ch];
            info.mixed_block_flag = 0;
        }
    }
}

// The stereo decision on the block types the model chose for this frame.
int frame_mode_extension(const EncoderState& state, const FrameAnalysis& a) {
    // All four entries are copied even with one coded channel; the uncoded ones keep whatever the
    // side info already holds.
    int block_type[2][2];
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) block_type[gr][ch] = state.side_info.granule[gr][ch].block_type;
    }
    return choose_mode_extension(state.config, block_type, a.pe, a.pe_mid_side);
}

void run_rate_control(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                      const MaskingRatio ratio[2][2]) {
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

// True for CBR and ABR; the old VBR search and the modes is_new_vbr accepts work on unsmoothed
// entropy.
bool uses_pe_smoothing(int vbr) { return vbr != kRateVbrOld && !is_new_vbr(vbr); }

void count_frame(EncoderState& state) {
    const EncoderConfig& cfg = state.config;
    const int row = state.bitrate_index;
    // Each frame counts once in its bitrate row and once in the total row.
    state.bitrate_stereo_counts[row][kStatsAllColumnStereo]++;
    state.bitrate_stereo_counts[kStatsTotalRow][kStatsAllColumnStereo]++;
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

int encode_one_frame(EncoderState& state, const float* left, const float* right, unsigned char* out,
                     int out_capacity) {
    if (state.encode_failed) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    const EncoderConfig& cfg = state.config;
    // With one coded channel the second channel is never read; keep its
    // pointer valid for the stages that take both.
    if (cfg.coded_channels == 1) right = left;

    // Runs once, before the first frame's analysis, so that frame's transform already finds a
    // subband history in place.
    if (!state.frame_init_done) {
        state.frame_init_done = 1;
        prime_filterbank(state, left, right);
    }
    choose_padding(state);

    FrameAnalysis a{};
    analyse_granules(state, left, right, a);
    adjust_ath_for_frame(state.ath, state.loudness_squared, cfg.granules_per_frame, cfg.coded_channels);
    // Must follow analyse_granules: the transform windows each granule for the block type just
    // stored in the side info.
    filterbank_mdct(state, left, right);

    state.mode_extension = frame_mode_extension(state, a);
    const bool mid_side = state.mode_extension == kModeExtensionMidSide;
    // Mid/side coding uses the mid/side entropies and masking ratios; any other mode extension
    // uses the left/right ones.
    const float(&pe_source)[2][2] = mid_side ? a.pe_mid_side : a.pe;
    // Copied into a writable array because the smoothing and the rate-control loops take it by
    // non-const pointer.
    float pe_chosen[2][2] = {{pe_source[0][0], pe_source[0][1]}, {pe_source[1][0], pe_source[1][1]}};
    const MaskingRatio(&ratio)[2][2] = mid_side ? a.masking_mid_side : a.masking_left_right;

    if (uses_pe_smoothing(cfg.vbr)) {
        smooth_frame_pe(state.pe_history, pe_chosen, cfg.granules_per_frame, cfg.coded_channels);
    }
    run_rate_control(state, pe_chosen, a.side_energy_share, ratio);
    // The rate control may set encode_failed; from then on every call returns at the top without
    // encoding.
    if (state.encode_failed) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    if (format_frame(state) != 0) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;

    const int result = copy_encoded_bytes(state, out, out_capacity, 1);
    if (cfg.write_vbr_tag) vbr_seek_add_frame(state);
    state.frame_number++;
    count_frame(state);
    return result;
}

}  // namespace vorn
