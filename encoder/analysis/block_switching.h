// Attack detection and block switching: whether a granule needs short blocks,
// the block types with their one-granule look-ahead, and the pre-echo shaping
// of the short-block thresholds around attacks.
#pragma once

#include "analysis/masking_ratio.h"
#include "analysis/psy_state.h"
#include "quantize/granule_info.h"

namespace vorn {

constexpr int kAttackGroups = 4;  // the previous granule's last short block, then this granule's three

// Working data of one granule's attack detection.
struct AttackInfo {
    // Per group: 0 no attack, 1..3 the attacking sub-block within the group.
    int sub_block_attacks[kMaxAnalysisChannels][kAttackGroups] = {};
    // Threshold factor per short block: below 1 when the block's energy sits
    // in its first sub-blocks.
    float sub_short_factor[kMaxAnalysisChannels][3] = {};
    int use_long_block[2] = {1, 1};
};

// Finds attacks in the high-passed window of every analysis channel (0 left,
// 1 right, with joint stereo 2 mid and 3 side) and decides use_long_block.
// window[ch] is the start of the 1024-sample analysis window.
void attack_detect(const PsyConstants& constants, PsyState& psy, const float* const window[2], int coded_channels,
                   int analysis_channels, AttackInfo& info);

// Applies the configured block-type mode (allowed, channel coupled,
// dispensed, forced) to use_long_block.
void apply_block_type_mode(int short_blocks, int coded_channels, int use_long_block[2]);

// Shapes mthr[c].s around the attacks of the granule; last_mthr holds the
// thresholds of the previous analysis. Afterwards remembers the attack of
// short block 2 for the next granule.
void short_block_pre_echo_control(PsyState& psy, const AttackInfo& info, const SfbValues last_mthr[],
                                  int analysis_channels);

// Block type of the granule being coded (the previous one), from its own
// decision and the current granule's use_long_block.
void decide_block_types(PsyState& psy, const int use_long_block[2], int coded_channels, int block_type[2]);

}  // namespace vorn
