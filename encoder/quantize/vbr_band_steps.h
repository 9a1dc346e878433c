// Per-band quantizer steps of the new VBR search: for every scalefactor band
// the coarsest step whose quantization noise stays within the band's allowed
// distortion, and the finest step the Huffman tables can still code.
#pragma once

#include "quantize/granule_info.h"
#include "quantize/vbr_context.h"

namespace vorn {

// Noise energy of `lines` lines quantized at step index `step`.
float band_noise_at_step(const float* xr, const float* mag34, int lines, int step);

// Bisection for the coarsest step (0..255, at least `lowest`) whose noise, and
// that of both neighbouring steps, stays within `allowed`.
int band_step_search(const float* xr, const float* mag34, float allowed, int lines, int lowest);

// The same search over the AVX2 noise kernel: the same steps.
int band_step_search_avx2(const float* xr, const float* mag34, float allowed, int lines, int lowest);

// One-logarithm estimate of the same step from the allowed noise per line.
int band_step_estimate(const float* xr, const float* mag34, float allowed, int lines, int lowest);

// Fills the wanted and lowest steps of every band (and min_gain,
// min_gain_window of the context); returns the largest wanted step.
int band_min_steps(VbrGranuleContext& ctx, const float allowed_dist[kMaxCodedBands],
                   int band_step[kMaxCodedBands], int min_step[kMaxCodedBands]);

}  // namespace vorn
