#include "analysis/mdct.h"

namespace vorn {

namespace {

// Each MDCT folds its 2N windowed inputs into a type-IV cosine transform of
// N points, which is computed as an N/2-point complex transform between two
// sets of rotations: 9 points (as 3 x 3) for the long blocks, 3 for the short.
constexpr int kLongDctLength = 18;
constexpr int kShortDctLength = 6;
constexpr float kSinPiThird = 0.866025403784438647f;  // sqrt(3) / 2

// Complex values are kept as separate real and imaginary arrays: packed
// pairs led the vectoriser into stores and reloads of mismatched widths that
// cost a third of the transform's time.
inline void rotate(float& re, float& im, ComplexFactor f) {
    const float r = re * f.re - im * f.im;
    im = re * f.im + im * f.re;
    re = r;
}

// out_k = sum_m x_m exp(-2 pi i m k / 3) for x_m = (re[m * stride], im[m * stride]).
inline void dft3(const float* re, const float* im, int stride, float out_re[3], float out_im[3]) {
    const float sum_re = re[stride] + re[2 * stride];
    const float sum_im = im[stride] + im[2 * stride];
    const float diff_re = re[stride] - re[2 * stride];
    const float diff_im = im[stride] - im[2 * stride];
    const float half_re = re[0] - 0.5f * sum_re;
    const float half_im = im[0] - 0.5f * sum_im;
    out_re[0] = re[0] + sum_re;
    out_im[0] = im[0] + sum_im;
    out_re[1] = half_re + kSinPiThird * diff_im;
    out_im[1] = half_im - kSinPiThird * diff_re;
    out_re[2] = half_re - kSinPiThird * diff_im;
    out_im[2] = half_im + kSinPiThird * diff_re;
}

// X_k = sum_m x_m exp(-2 pi i m k / 9), with m = 3 m1 + m2 and k = k1 + 3 k2.
void dft9(const FilterbankTables& tables, const float* re, const float* im, float* out_re, float* out_im) {
    float inner_re[3][3];
    float inner_im[3][3];
    for (int m2 = 0; m2 < 3; ++m2) {
        dft3(re + m2, im + m2, 3, inner_re[m2], inner_im[m2]);
        for (int k1 = 1; k1 < 3; ++k1) rotate(inner_re[m2][k1], inner_im[m2][k1], tables.twiddle9[m2][k1]);
    }
    for (int k1 = 0; k1 < 3; ++k1) {
        float outer_re[3];
        float outer_im[3];
        dft3(&inner_re[0][k1], &inner_im[0][k1], 3, outer_re, outer_im);
        for (int k2 = 0; k2 < 3; ++k2) {
            out_re[k1 + 3 * k2] = outer_re[k2];
            out_im[k1 + 3 * k2] = outer_im[k2];
        }
    }
}

void dft3_block(const FilterbankTables&, const float* re, const float* im, float* out_re, float* out_im) {
    dft3(re, im, 1, out_re, out_im);
}

// X_k = sum_n u_n cos(pi/N (n + 1/2)(k + 1/2)): pairs u_2m + i u_(N-1-2m) are
// rotated by exp(-i pi m / N), transformed, and rotated by
// exp(-i pi (k + 1/4) / N); the real parts are X_2k, the negated imaginary
// parts X_(N-1-2k).
template <int N, void (*Transform)(const FilterbankTables&, const float*, const float*, float*, float*)>
void cosine_transform_iv(const FilterbankTables& tables, const ComplexFactor* pre, const ComplexFactor* post,
                         const float u[N], float* out, int stride) {
    constexpr int kHalf = N / 2;
    float t_re[kHalf];
    float t_im[kHalf];
    for (int m = 0; m < kHalf; ++m) {
        t_re[m] = u[2 * m];
        t_im[m] = u[N - 1 - 2 * m];
        rotate(t_re[m], t_im[m], pre[m]);
    }
    float y_re[kHalf];
    float y_im[kHalf];
    Transform(tables, t_re, t_im, y_re, y_im);
    for (int k = 0; k < kHalf; ++k) {
        rotate(y_re[k], y_im[k], post[k]);
        out[stride * (2 * k)] = y_re[k];
        out[stride * (N - 1 - 2 * k)] = -y_im[k];
    }
}

}  // namespace

void mdct_long(const FilterbankTables& tables, int block_type, const float z[kLongMdctInputs],
               float out[kSlotsPerGranule]) {
    const float* window = tables.long_window[block_type];
    float zw[kLongMdctInputs];
    for (int n = 0; n < kLongMdctInputs; ++n) zw[n] = z[n] * window[n];

    // MDCT of the quarters (a, b, c, d) = type-IV transform of (-c_r - d, a - b_r).
    constexpr int kQuarter = kLongMdctInputs / 4;
    float u[kLongDctLength];
    for (int n = 0; n < kQuarter; ++n) {
        u[n] = -zw[3 * kQuarter - 1 - n] - zw[3 * kQuarter + n];
        u[kQuarter + n] = zw[n] - zw[2 * kQuarter - 1 - n];
    }
    cosine_transform_iv<kLongDctLength, dft9>(tables, tables.pre18, tables.post18, u, out, 1);
}

void mdct_short(const FilterbankTables& tables, const float z[kLongMdctInputs], float out[kSlotsPerGranule]) {
    constexpr int kQuarter = kShortMdctInputs / 4;
    for (int w = 0; w < kShortWindows; ++w) {
        const float* block = z + kShortLines + kShortLines * w;
        float zw[kShortMdctInputs];
        for (int n = 0; n < kShortMdctInputs; ++n) zw[n] = block[n] * tables.short_window[n];

        float u[kShortDctLength];
        for (int n = 0; n < kQuarter; ++n) {
            u[n] = -zw[3 * kQuarter - 1 - n] - zw[3 * kQuarter + n];
            u[kQuarter + n] = zw[n] - zw[2 * kQuarter - 1 - n];
        }
        // Lines of the three windows interleave: coefficient k of window w at 3k + w.
        cosine_transform_iv<kShortDctLength, dft3_block>(tables, tables.pre6, tables.post6, u, out + w, kShortWindows);
    }
}

}  // namespace vorn
