#include "analysis/polyphase.h"

namespace vorn {

namespace {

constexpr int kFoldedLength = 64;
constexpr int kFoldCount = kAnalysisWindowLength / kFoldedLength;

// Type-III cosine transform s[k] = sum_m a[m] cos(pi m (2k + 1) / (2N)) by
// recursive halving: the even terms form a transform of half the length, the
// odd terms, summed with their lower neighbours, another one whose result is
// scaled by 1 / (2 cos(pi (2k + 1) / (2N))). `factor` holds this level's N/2
// factors followed by those of the shorter levels.
template <int N>
void cosine_transform(const float* a, float* s, const float* factor) {
    constexpr int kHalf = N / 2;
    float even_in[kHalf];
    float odd_in[kHalf];
    for (int r = 0; r < kHalf; ++r) {
        even_in[r] = a[2 * r];
        odd_in[r] = r == 0 ? a[1] : a[2 * r + 1] + a[2 * r - 1];
    }
    float even_out[kHalf];
    float odd_out[kHalf];
    cosine_transform<kHalf>(even_in, even_out, factor + kHalf);
    cosine_transform<kHalf>(odd_in, odd_out, factor + kHalf);
    for (int k = 0; k < kHalf; ++k) {
        const float odd = odd_out[k] * factor[k];
        s[k] = even_out[k] + odd;
        s[N - 1 - k] = even_out[k] - odd;
    }
}

template <>
void cosine_transform<1>(const float* a, float* s, const float*) {
    s[0] = a[0];
}

}  // namespace

void polyphase_analysis(const FilterbankTables& tables, const float* samples, float subband[kPolyphaseSubbands]) {
    // Window and fold the 512 samples into 64 values, Y_i = y_reversed[63 - i].
    // Sample X_(i+64j) is samples[511 - i - 64j] = samples[448 - 64j + (63 - i)],
    // so with r = 63 - i both the input and the window run forwards. Each sum
    // still adds its eight products in the order j = 0..7.
    float y_reversed[kFoldedLength] = {};
    for (int j = 0; j < kFoldCount; ++j) {
        const float* x = samples + kAnalysisWindowLength - kFoldedLength * (j + 1);
        const float* w = tables.folded_window + kFoldedLength * j;
        for (int r = 0; r < kFoldedLength; ++r) y_reversed[r] += w[r] * x[r];
    }
    auto y = [&y_reversed](int i) { return y_reversed[kFoldedLength - 1 - i]; };

    // The 64-term cosine sum is a 32-term type-III transform of these values:
    // cos((2k + 1) m pi / 64) is even in m and changes sign at m -> 64 - m, and
    // Y_48 meets cos((2k + 1) pi / 2) = 0.
    float a[kPolyphaseSubbands];
    a[0] = y(16);
    for (int m = 1; m <= 16; ++m) a[m] = y(16 + m) + y(16 - m);
    for (int m = 17; m < kPolyphaseSubbands; ++m) a[m] = y(16 + m) - y(80 - m);

    cosine_transform<kPolyphaseSubbands>(a, subband, tables.cosine_factor);
}

}  // namespace vorn
