/*
 * Produces the psychoacoustic spectra by windowing the input, running the first radix-4 stage
 * while reordering into bit-reversed groups of four, and handing the rest to a transform kernel.
 * fft_tables_init fills both windows and stores the kernel pointer, so it must run before
 * fft_long_block or fft_short_blocks. hartley_transform then merges groups four at a time, using
 * the butterflies and twiddle seeds of hartley_butterflies.h, until one transform of full length
 * remains.
 */
#include "analysis/fft.h"

#include <cmath>
#include <numbers>

#include "analysis/hartley_butterflies.h"

namespace vorn {

namespace {

// This reverses the low 8 bits; for example 1 becomes 128 and 3 becomes 192.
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
// The table is built at compile time, so nothing needs initialising at run time.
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

}  // namespace

void hartley_transform(float* data, int half_length) {
    using namespace hartley;
    const int n = 2 * half_length;
    int pass = 0;
    // Each pass merges four transforms of length k1 (quarters A, B, C, D of a
    // group, holding the samples 4m, 4m+2, 4m+1, 4m+3 of the group's sequence)
    // into one of length 4 k1.
    for (int k1 = 4; k1 < n; k1 *= 4, ++pass) {
        const int k4 = 4 * k1;
        for (float* fi = data; fi < data + n; fi += k4) stage_butterflies(fi, k1);
        // Rotation index 0 is handled inside stage_butterflies. The rotation is then stepped once
        // per i and shared by every group of the pass.
        Rotation r{1.0f, 0.0f, 1.0f, 0.0f};
        for (int i = 1; i < k1 / 2; ++i) {
            r = next_rotation(r, kTwiddleSeeds[pass][0], kTwiddleSeeds[pass][1]);
            for (float* fi = data; fi < data + n; fi += k4) rotated_butterfly(fi, k1, i, r);
        }
    }
}

void fft_tables_init(FftTables& tables, int32_t vector_set_id) {
    constexpr double kPi = std::numbers::pi;
    for (int i = 0; i < kFftLongSize; ++i) {
        const double phase = (i + 0.5) / kFftLongSize;
        // This is a Blackman window sampled at half-sample offsets (i + 0.5) / 1024.
        tables.window_long[i] =
            static_cast<float>(0.42 - 0.5 * std::cos(2 * kPi * phase) + 0.08 * std::cos(4 * kPi * phase));
    }
    for (int i = 0; i < kFftShortSize / 2; ++i) {
        // Only the first 128 Hann values are stored; the short-block loop mirrors them for the
        // second half.
        tables.window_short[i] = static_cast<float>(0.5 * (1.0 - std::cos(2 * kPi * (i + 0.5) / kFftShortSize)));
    }
    tables.hartley_transform = vector_set_id == 0 ? hartley_transform : hartley_transform_vector;
}

void fft_long_block(const FftTables& tables, float out[kFftLongSize], int channel, const float* const buffers[2]) {
    constexpr int n = kFftLongSize;
    const float* x = buffers[channel];
    const float* w = tables.window_long;
    // For j < 128, reverse8(j) is even, so i fills the first half and k = i + 1 fills the second.
    // Example: j = 1 gives i = 128, and the transform reads samples 128, 384, 640 and 896.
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
        // Block b starts at sample 192 (b + 1); for example block 2 covers samples 576..831.
        const float* x = buffers[channel] + kShortBlockStride * (b + 1);
        float* o = out[b];
        for (int j = n / 8 - 1; j >= 0; --j) {
            // Reversing 4j clears the low two bits of i, so i is even and below 64. Example: j = 1
            // gives i = reverse8(4) = 32.
            const int i = kBitReverse8.v[4 * j];
            // The second half of the Hann window is the first half mirrored.
            first_stage(o + 4 * j, w[i] * x[i], w[i + n / 4] * x[i + n / 4], w[n / 2 - 1 - i] * x[i + n / 2],
                        w[n / 4 - 1 - i] * x[i + 3 * n / 4]);
            const int k = i + 1;
            // The mirrored indices follow from w[m] = w[255 - m]: sample k + 128 uses w[127 - k],
            // and sample k + 192 uses w[63 - k].
            first_stage(o + n / 2 + 4 * j, w[k] * x[k], w[k + n / 4] * x[k + n / 4], w[n / 2 - 1 - k] * x[k + n / 2],
                        w[n / 4 - 1 - k] * x[k + 3 * n / 4]);
        }
        tables.hartley_transform(o, n / 2);
    }
}

}  // namespace vorn
