#include "analysis/filterbank_tables.h"

#include <cmath>
#include <numbers>

#include "analysis/analysis_window_table.h"

namespace vorn {

namespace {

constexpr double kPi = std::numbers::pi;

// The alias-reduction coefficients c_i of the standard.
constexpr double kAliasCoefficient[kAliasButterflies] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// The lines are in the decoder's units, where 1.0 is full scale: a standard
// decoder writing 16-bit PCM gives back the input samples (16-bit units,
// full scale 32768), and the quantizer's global gain and ATH levels assume
// exactly this. Besides that 1/32768, the MDCTs carry 4/N: the unscaled
// transform followed by the decoder's IMDCT and overlap-add has gain N/4
// (9 for 36 points, 3 for 12).
constexpr double kFullScale = 32768.0;
constexpr double kLongMdctScale = 1.0 / (9.0 * kFullScale);
constexpr double kShortMdctScale = 1.0 / (3.0 * kFullScale);

ComplexFactor rotation(double angle) {
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

double long_window_value(int type, int n) {
    const double normal = std::sin(kPi / 36.0 * (n + 0.5));
    switch (type) {
        case 1:
            if (n < 18) return normal;
            if (n < 24) return 1.0;
            if (n < 30) return std::sin(kPi / 12.0 * (n - 18 + 0.5));
            return 0.0;
        case 3:
            if (n < 6) return 0.0;
            if (n < 12) return std::sin(kPi / 12.0 * (n - 6 + 0.5));
            if (n < 18) return 1.0;
            return normal;
        default:
            return normal;
    }
}

}  // namespace

void build_filterbank_tables(FilterbankTables& tables) {
    constexpr int kFolded = 64;
    for (int j = 0; j < kAnalysisWindowLength / kFolded; ++j) {
        for (int r = 0; r < kFolded; ++r) {
            const int i = kFolded - 1 - r + kFolded * j;
            tables.folded_window[kFolded * j + r] =
                static_cast<float>(kAnalysisWindowNumerator[i]) / static_cast<float>(kAnalysisWindowDenominator);
        }
    }

    int next = 0;
    for (int n = kPolyphaseSubbands; n >= 2; n /= 2) {
        for (int k = 0; k < n / 2; ++k) {
            tables.cosine_factor[next++] = static_cast<float>(0.5 / std::cos(kPi * (2 * k + 1) / (2.0 * n)));
        }
    }

    for (int type = 0; type < kBlockTypes; ++type) {
        for (int n = 0; n < kLongMdctInputs; ++n) {
            tables.long_window[type][n] = static_cast<float>(long_window_value(type, n) * kLongMdctScale);
        }
    }
    for (int n = 0; n < kShortMdctInputs; ++n) {
        tables.short_window[n] = static_cast<float>(std::sin(kPi / 12.0 * (n + 0.5)) * kShortMdctScale);
    }

    for (int m = 0; m < 9; ++m) {
        tables.pre18[m] = rotation(-kPi * m / 18.0);
        tables.post18[m] = rotation(-kPi * (m + 0.25) / 18.0);
    }
    for (int m2 = 0; m2 < 3; ++m2) {
        for (int k1 = 0; k1 < 3; ++k1) tables.twiddle9[m2][k1] = rotation(-2.0 * kPi * m2 * k1 / 9.0);
    }
    for (int m = 0; m < 3; ++m) {
        tables.pre6[m] = rotation(-kPi * m / 6.0);
        tables.post6[m] = rotation(-kPi * (m + 0.25) / 6.0);
    }

    for (int i = 0; i < kAliasButterflies; ++i) {
        const double c = kAliasCoefficient[i];
        const double norm = std::sqrt(1.0 + c * c);
        tables.alias_cs[i] = static_cast<float>(1.0 / norm);
        tables.alias_ca[i] = static_cast<float>(c / norm);
    }
}

}  // namespace vorn
