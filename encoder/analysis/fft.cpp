#include "analysis/fft.h"

#include <cmath>
#include <numbers>

namespace vorn {

namespace {

constexpr float kSqrt2 = 1.41421356f;

// cos and sin of the angle step of each radix-4 pass: pi/8, pi/32, pi/128, pi/512.
constexpr float kTwiddleSeeds[4][2] = {
    {0.9238795f, 0.3826834f},
    {0.9951847f, 0.0980171f},
    {0.9996988f, 0.0245412f},
    {0.9999812f, 0.0061359f},
};

constexpr int reverse8(int j) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit) r |= ((j >> bit) & 1) << (7 - bit);
    return r;
}

constexpr auto make_bit_reversal() {
    struct Table {
        unsigned char v[256];
    } t{};
    for (int j = 0; j < 256; ++j) t.v[j] = static_cast<unsigned char>(reverse8(j));
    return t;
}
constexpr auto kBitReverse8 = make_bit_reversal();

// First radix-4 stage: the length-4 transform of (a, b, c, d), the samples a
// quarter of the block apart, written to out[0..3].
inline void first_stage(float* out, float a, float b, float c, float d) {
    const float f0 = a + c;
    const float f1 = a - c;
    const float f2 = b + d;
    const float f3 = b - d;
    out[0] = f0 + f2;
    out[1] = f1 + f3;
    out[2] = f0 - f2;
    out[3] = f1 - f3;
}

// Butterfly of the four quarter values at p[0], p[k1], p[2 k1], p[3 k1] whose
// third and fourth inputs are already scaled.
inline void quarter_butterfly(float* p, int k1, float c_in, float d_in) {
    const float f1 = p[0] - p[k1];
    const float f0 = p[0] + p[k1];
    p[0] = f0 + c_in;
    p[2 * k1] = f0 - c_in;
    p[k1] = f1 + d_in;
    p[3 * k1] = f1 - d_in;
}

}  // namespace

void hartley_transform(float* data, int half_length) {
    const int n = 2 * half_length;
    int pass = 0;
    // Each pass merges four transforms of length k1 (quarters A, B, C, D of a
    // group, holding the samples 4m, 4m+2, 4m+1, 4m+3 of the group's sequence)
    // into one of length 4 k1.
    for (int k1 = 4; k1 < n; k1 *= 4, ++pass) {
        const int k2 = 2 * k1;
        const int k3 = 3 * k1;
        const int k4 = 4 * k1;
        const int half = k1 / 2;
        for (float* fi = data; fi < data + n; fi += k4) {
            // Index 0 of every quarter.
            quarter_butterfly(fi, k1, fi[k2] + fi[k3], fi[k2] - fi[k3]);
            // Index k1/2: the rotations are by multiples of pi/4.
            float* gi = fi + half;
            quarter_butterfly(gi, k1, kSqrt2 * gi[k2], kSqrt2 * gi[k3]);
        }
        const float cos_step = kTwiddleSeeds[pass][0];
        const float sin_step = kTwiddleSeeds[pass][1];
        float c1 = 1.0f;
        float s1 = 0.0f;
        for (int i = 1; i < half; ++i) {
            const float t = c1;
            c1 = t * cos_step - s1 * sin_step;
            s1 = t * sin_step + s1 * cos_step;
            const float c2 = 1.0f - 2.0f * s1 * s1;  // angle doubled for the first merge
            const float s2 = 2.0f * s1 * c1;
            for (float* fi = data; fi < data + n; fi += k4) {
                // Paired indices i and k1 - i of the four quarters.
                const float a_lo = fi[i], a_hi = fi[k1 - i];
                const float b_lo = fi[k1 + i], b_hi = fi[k2 - i];
                const float c_lo = fi[k2 + i], c_hi = fi[k3 - i];
                const float d_lo = fi[k3 + i], d_hi = fi[k4 - i];
                // Merge A with B and C with D into the two half-length transforms.
                const float b1 = c2 * b_lo + s2 * b_hi;
                const float b2 = s2 * b_lo - c2 * b_hi;
                const float d1 = c2 * d_lo + s2 * d_hi;
                const float d2 = s2 * d_lo - c2 * d_hi;
                const float e_i = a_lo + b1;          // even part at i
                const float e_k1pi = a_lo - b1;       // at k1 + i
                const float e_k1mi = a_hi + b2;       // at k1 - i
                const float e_k2mi = a_hi - b2;       // at 2 k1 - i
                const float o_i = c_lo + d1;
                const float o_k1pi = c_lo - d1;
                const float o_k1mi = c_hi + d2;
                const float o_k2mi = c_hi - d2;
                // Merge the even and odd halves.
                const float r_i = c1 * o_i + s1 * o_k2mi;
                const float r_k2mi = c1 * o_k2mi - s1 * o_i;
                const float r_k1mi = s1 * o_k1mi + c1 * o_k1pi;
                const float r_k1pi = c1 * o_k1mi - s1 * o_k1pi;
                fi[i] = e_i + r_i;
                fi[k2 + i] = e_i - r_i;
                fi[k4 - i] = e_k2mi + r_k2mi;
                fi[k2 - i] = e_k2mi - r_k2mi;
                fi[k1 - i] = e_k1mi + r_k1mi;
                fi[k3 - i] = e_k1mi - r_k1mi;
                fi[k1 + i] = e_k1pi + r_k1pi;
                fi[k3 + i] = e_k1pi - r_k1pi;
            }
        }
    }
}

void fft_tables_init(FftTables& tables, int32_t vector_set_id) {
    constexpr double kPi = std::numbers::pi;
    for (int i = 0; i < kFftLongSize; ++i) {
        const double phase = (i + 0.5) / kFftLongSize;
        tables.window_long[i] =
            static_cast<float>(0.42 - 0.5 * std::cos(2 * kPi * phase) + 0.08 * std::cos(4 * kPi * phase));
    }
    for (int i = 0; i < kFftShortSize / 2; ++i) {
        tables.window_short[i] = static_cast<float>(0.5 * (1.0 - std::cos(2 * kPi * (i + 0.5) / kFftShortSize)));
    }
    // No vector kernel is built yet: every set runs the plain one.
    (void)vector_set_id;
    tables.hartley_transform = hartley_transform;
}

void fft_long_block(const FftTables& tables, float out[kFftLongSize], int channel, const float* const buffers[2]) {
    constexpr int n = kFftLongSize;
    const float* x = buffers[channel];
    const float* w = tables.window_long;
    for (int j = n / 8 - 1; j >= 0; --j) {
        const int i = kBitReverse8.v[j];
        first_stage(out + 4 * j, w[i] * x[i], w[i + n / 4] * x[i + n / 4], w[i + n / 2] * x[i + n / 2],
                    w[i + 3 * n / 4] * x[i + 3 * n / 4]);
        const int k = i + 1;
        first_stage(out + n / 2 + 4 * j, w[k] * x[k], w[k + n / 4] * x[k + n / 4], w[k + n / 2] * x[k + n / 2],
                    w[k + 3 * n / 4] * x[k + 3 * n / 4]);
    }
    tables.hartley_transform(out, n / 2);
}

void fft_short_blocks(const FftTables& tables, float out[kShortBlockCount][kFftShortSize], int channel,
                      const float* const buffers[2]) {
    constexpr int n = kFftShortSize;
    const float* w = tables.window_short;
    for (int b = 0; b < kShortBlockCount; ++b) {
        const float* x = buffers[channel] + kShortBlockStride * (b + 1);
        float* o = out[b];
        for (int j = n / 8 - 1; j >= 0; --j) {
            const int i = kBitReverse8.v[4 * j];
            // The second half of the Hann window is the first half mirrored.
            first_stage(o + 4 * j, w[i] * x[i], w[i + n / 4] * x[i + n / 4], w[n / 2 - 1 - i] * x[i + n / 2],
                        w[n / 4 - 1 - i] * x[i + 3 * n / 4]);
            const int k = i + 1;
            first_stage(o + n / 2 + 4 * j, w[k] * x[k], w[k + n / 4] * x[k + n / 4], w[n / 2 - 1 - k] * x[k + n / 2],
                        w[n / 4 - 1 - k] * x[k + 3 * n / 4]);
        }
        tables.hartley_transform(o, n / 2);
    }
}

}  // namespace vorn
