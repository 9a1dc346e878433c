// Allocation of the new VBR search: from the wanted step of every band to the
// granule's global gain, scalefac_scale, preflag, subblock gains and
// scalefactors, and the quantization with the gains found.
#pragma once

#include "quantize/vbr_context.h"

namespace vorn {

// Long, start and stop blocks: chooses scalefac_scale and pre-emphasis by the
// smallest overshoot of the scalefactor ranges.
void vbr_allocate_long(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top);

// Short blocks: chooses scalefac_scale and the subblock gain of each window.
void vbr_allocate_short(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top);

// Runs the context's allocation and counts the scalefactor bits; scalefactors
// that cannot be coded are an internal error, counted in the context's
// allocation_failures for the frame loop to report.
void vbr_allocate_and_check(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top);

// Quantizes every band of the granule with its own step (global gain less
// scalefactor, pre-emphasis and subblock gain) by the full quantizer; lines
// above last_nonzero_line become 0.
void quantize_with_found_gains(VbrGranuleContext& ctx);

// Allocates `steps` (top = their maximum), quantizes and counts; returns the
// bits of the granule (part2_3_length + scalefac_bits).
int vbr_evaluate_steps(VbrGranuleContext& ctx, const int steps[kMaxCodedBands]);

}  // namespace vorn
