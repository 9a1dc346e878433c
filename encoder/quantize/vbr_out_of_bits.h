// The new VBR search's fallback for a granule that used more bits than its
// ceiling: coarser steps found by three bisections, each one cruder than the
// one before, until the granule fits.
#pragma once

#include "quantize/vbr_context.h"

namespace vorn {

// Cuts the context's wanted steps at the granule's global gain, then searches
// (1) how far to flatten the steps toward the global gain, else (2) a common
// step for every band, else (3) how far to shift all steps up. Leaves the
// granule allocated, quantized and counted with the result.
void vbr_fit_to_ceiling(VbrGranuleContext& ctx, int ceiling);

}  // namespace vorn
