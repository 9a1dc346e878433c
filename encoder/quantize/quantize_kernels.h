// The line kernels of the quantizer: quantization of lines, the noise energy
// of quantized lines and the noise of a band at a trial step, in their plain
// form and their vector variants, and the choice among them for a vector
// routine set. Every variant gives the plain form's values bit for bit: the
// levels come from the same threshold table and noise sums run in line order.
// (The noise of quantized lines is summed by the caller, band by band, from
// the squared errors.)
#pragma once

#include <cstdint>

#include "quantize/quantizer_state.h"

namespace vorn {

void quantize_lines_plain(const float* mag34, int32_t* ix, int count, float istep);
void squared_errors_plain(const float* xr, const int32_t* ix, int count, float step, float* errors);
float scale_lines_plain(float* mag34, int count, float factor, float peak);
float noise_at_step_plain(const float* xr, const float* mag34, int count, float step, float istep, float cap);

// AVX2 variants: eight lines at a time, table entries gathered; noise_at_step
// looks at the cap after every eight lines.
void quantize_lines_avx2(const float* mag34, int32_t* ix, int count, float istep);
void squared_errors_avx2(const float* xr, const int32_t* ix, int count, float step, float* errors);
float scale_lines_avx2(float* mag34, int count, float factor, float peak);
float noise_at_step_avx2(const float* xr, const float* mag34, int count, float step, float istep, float cap);

// AVX-512 variant: sixteen lines at a time.
void quantize_lines_avx512(const float* mag34, int32_t* ix, int count, float istep);

// Fills the quantizer's kernel slots for a vector set id: the AVX2 variants
// for AVX2 and wider (the AVX-512 quantization for AVX-512), the plain ones
// otherwise.
void select_quantize_kernels(QuantizerState& q, int32_t vector_set_id);

}  // namespace vorn
