#include "pipeline/frame_analysis.h"

#include <algorithm>

#include "analysis/ath_adjust.h"
#include "analysis/filterbank.h"
#include "analysis/mask_lowering.h"
#include "analysis/pe_smoothing.h"
#include "analysis/psy_model.h"
#include "analysis/stereo_decision.h"
#include "config/encoder_state.h"
#include "pipeline/frame_record.h"

namespace vorn {
namespace {

// The psychoacoustic window of a granule starts this far behind the granule.
constexpr int kPsyWindowOffset = 304;
// Each priming buffer holds this much beyond its granules.
constexpr int kPrimingExtra = 286;
constexpr int kPrimingSamples = kPrimingExtra + kGranuleLines * 3;  // room for MPEG-1
static_assert(kPeHistoryFrames == kPeHistoryLength, "the smoothing filter spans the whole PE history");

// What the psychoacoustic model finds besides the record's masking sets.
struct GranuleFindings {
    float pe_left_right[2][2] = {};
    float pe_mid_side[2][2] = {};
    float granule_energy[2][4] = {};
};

// First frame only: runs the filterbank over silence followed by the start of
// the frame, every block short, so that its subband history describes the
// granule before the first one. The lines it writes are overwritten later.
void prime_filterbank(EncoderState& state, const float* left, const float* right, FrameSpectrum& scratch) {
    const int granules = state.config.granules_per_frame;
    const int length = kPrimingExtra + kGranuleLines * (1 + granules);
    const int lead = kGranuleLines * granules;
    float primed[2][kPrimingSamples] = {};
    std::copy(left, left + (length - lead), primed[0] + lead);
    if (state.config.coded_channels == 2) std::copy(right, right + (length - lead), primed[1] + lead);
    for (auto& granule : state.analysis_block_type) std::fill(std::begin(granule), std::end(granule), kBlockShort);
    std::copy(&state.analysis_block_type[0][0], &state.analysis_block_type[0][0] + 4, &scratch.block_type[0][0]);
    filterbank_mdct(state, primed[0], primed[1], scratch);
}

void analyse_granules(EncoderState& state, const float* left, const float* right, FrameRecord& record,
                      GranuleFindings& found) {
    const EncoderConfig& cfg = state.config;
    for (int gr = 0; gr < cfg.granules_per_frame; ++gr) {
        const float* window[2] = {left + kGranuleLines * gr + kPsyWindowOffset,
                                  right + kGranuleLines * gr + kPsyWindowOffset};
        int block_type[2] = {kBlockNormal, kBlockNormal};
        psy_analyze_granule(state, window, gr, record.masking_left_right, record.masking_mid_side,
                            found.pe_left_right[gr], found.pe_mid_side[gr], found.granule_energy[gr], block_type);
        if (cfg.mode == kModeJointStereo) {
            const float mid = found.granule_energy[gr][2];
            const float side = found.granule_energy[gr][3];
            const float sum = mid + side;
            record.side_energy_share[gr] = sum > 0.0f ? side / sum : sum;
        }
        for (int ch = 0; ch < cfg.coded_channels; ++ch) state.analysis_block_type[gr][ch] = block_type[ch];
    }
}

bool uses_pe_smoothing(int vbr) { return vbr != kRateVbrOld && !is_new_vbr(vbr); }

// The stereo decision and the perceptual entropy of the chosen coding.
void choose_stereo_coding(EncoderState& state, const GranuleFindings& found, FrameRecord& record) {
    const EncoderConfig& cfg = state.config;
    record.mode_extension =
        choose_mode_extension(cfg, record.spectrum.block_type, found.pe_left_right, found.pe_mid_side);
    const float(&chosen)[2][2] =
        record.mode_extension == kModeExtensionMidSide ? found.pe_mid_side : found.pe_left_right;
    std::copy(&chosen[0][0], &chosen[0][0] + 4, &record.pe[0][0]);
    if (uses_pe_smoothing(cfg.vbr)) {
        smooth_frame_pe(state.pe_history, record.pe, cfg.granules_per_frame, cfg.coded_channels);
    }
}

}  // namespace

void analyse_frame(EncoderState& state, const float* left, const float* right, FrameRecord& record) {
    const EncoderConfig& cfg = state.config;
    // With one coded channel the second channel is never read; keep its
    // pointer valid for the stages that take both.
    if (cfg.coded_channels == 1) right = left;

    if (!state.frame_init_done) {
        state.frame_init_done = 1;
        prime_filterbank(state, left, right, record.spectrum);
    }

    GranuleFindings found;
    record.side_energy_share[0] = record.side_energy_share[1] = 0.5f;
    analyse_granules(state, left, right, record, found);
    adjust_ath_for_frame(state.ath, state.loudness_squared, cfg.granules_per_frame, cfg.coded_channels);
    record.ath_adjust_gain = state.ath.ath_adjust_gain;
    std::copy(&state.analysis_block_type[0][0], &state.analysis_block_type[0][0] + 4,
              &record.spectrum.block_type[0][0]);
    filterbank_mdct(state, left, right, record.spectrum);
    choose_stereo_coding(state, found, record);

    // The rate control lowers the thresholds of its last granule and channel
    // as much as the next frame's model is to lower its own.
    const int last_gr = cfg.granules_per_frame - 1;
    const int last_ch = cfg.coded_channels - 1;
    state.mask_lowering =
        granule_mask_lowering(state, record.spectrum.block_type[last_gr][last_ch], record.pe[last_gr][last_ch]);
}

}  // namespace vorn
