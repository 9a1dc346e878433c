// One time slot of the polyphase analysis filterbank.
#pragma once

#include "analysis/filterbank_tables.h"

namespace vorn {

// Computes the 32 subband samples S[k] of the 512 samples starting at
// `samples` (the last of them the newest):
// S[k] = sum_i cos((2k + 1)(i - 16) pi / 64) Y_i, Y_i = sum_j C_(i+64j) X_(i+64j),
// X_q = samples[511 - q].
void polyphase_analysis(const FilterbankTables& tables, const float* samples, float subband[kPolyphaseSubbands]);

}  // namespace vorn
