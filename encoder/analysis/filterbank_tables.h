// Constant tables of the analysis filterbank and the MDCT, built once per
// encoder by build_filterbank_tables.
#pragma once

#include "analysis/masking_ratio.h"

namespace vorn {

constexpr int kPolyphaseSubbands = 32;
constexpr int kSlotsPerGranule = 18;
constexpr int kAnalysisWindowLength = 512;
constexpr int kLongMdctInputs = 36;
constexpr int kShortMdctInputs = 12;
constexpr int kShortLines = 6;
constexpr int kAliasButterflies = 8;
constexpr int kBlockTypes = 4;

// Number of factors the 32-point cosine transform needs: 16 + 8 + 4 + 2 + 1.
constexpr int kCosineFactorCount = kPolyphaseSubbands - 1;

struct ComplexFactor {
    float re;
    float im;
};

struct FilterbankTables {
    // The analysis window C_i as float (exact: the numerators fit in 24 bits),
    // laid out for reading the input oldest first: folded_window[64 j + r] =
    // C_(63 - r + 64 j) multiplies input sample 448 - 64 j + r of the 512.
    float folded_window[kAnalysisWindowLength];
    // 1 / (2 cos(pi (2k + 1) / (2N))) for N = 32, 16, 8, 4, 2 in turn, k < N / 2:
    // the odd-half factors of the recursive 32-point cosine transform.
    float cosine_factor[kCosineFactorCount];
    // Long block windows by block type, with the MDCT scale 1/(9 * 32768)
    // folded in: lines in the decoder's units, 1.0 being full scale.
    float long_window[kBlockTypes][kLongMdctInputs];
    // The short block window with the 12-point scale 1/(3 * 32768) folded in.
    float short_window[kShortMdctInputs];
    // Rotations of the 18-point type-IV cosine transform around its 9-point
    // complex transform: before (exp(-i pi m / 18)) and after
    // (exp(-i pi (k + 1/4) / 18)).
    ComplexFactor pre18[9];
    ComplexFactor post18[9];
    // exp(-2 pi i m2 k1 / 9): the twiddles between the two 3-point stages of the
    // 9-point transform, [m2][k1].
    ComplexFactor twiddle9[3][3];
    // The same rotations for the 6-point transform of the short blocks.
    ComplexFactor pre6[3];
    ComplexFactor post6[3];
    // Alias-reduction butterflies: cs_i = 1/sqrt(1 + c_i^2), ca_i = c_i/sqrt(1 + c_i^2).
    float alias_cs[kAliasButterflies];
    float alias_ca[kAliasButterflies];
};

void build_filterbank_tables(FilterbankTables& tables);

}  // namespace vorn
