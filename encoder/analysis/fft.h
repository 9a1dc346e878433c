// Windowed spectra of the psychoacoustic model: a 1024-point transform of the
// granule's analysis window and three 256-point transforms of its short
// blocks. The transform is the discrete Hartley transform
//   X[k] = sum_n x[n] * (cos(2 pi n k / N) + sin(2 pi n k / N)),
// in natural order, computed by an in-place radix-4 fast Hartley transform.
#pragma once

#include <cstdint>

#include "analysis/psy_state.h"

namespace vorn {

constexpr int kShortBlockCount = 3;
constexpr int kShortBlockStride = 192;  // short block b starts at 192 * (b + 1)

// Fills both windows and chooses the transform kernel: the plain one for
// vector set 0, the vector kernel for any other set.
void fft_tables_init(FftTables& tables, int32_t vector_set_id);

// Plain kernel: in-place transform of 2 * half_length values whose groups of
// four already hold the first radix-4 stage in bit-reversed order (as left by
// fft_long_block and fft_short_blocks). half_length is 128 or 512: the
// twiddle seeds cover the passes of transforms up to 1024 points.
void hartley_transform(float* data, int half_length);

// Vector kernel (SSE): the same operations in the same order as the plain
// one, four rotated butterflies at a time, so the results are identical.
void hartley_transform_vector(float* data, int half_length);

// out = DHT of window_long * buffers[channel][0 .. 1023].
void fft_long_block(const FftTables& tables, float out[kFftLongSize], int channel, const float* const buffers[2]);

// out[b] = DHT of the Hann-windowed samples 192 (b + 1) .. 192 (b + 1) + 255.
void fft_short_blocks(const FftTables& tables, float out[kShortBlockCount][kFftShortSize], int channel,
                      const float* const buffers[2]);

}  // namespace vorn
