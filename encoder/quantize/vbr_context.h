// The search context of one granule and channel in the new VBR search: the
// routines chosen for it and the steps it works with.
#pragma once

#include "config/encoder_state.h"
#include "quantize/granule_info.h"

namespace vorn {

constexpr int kLargestStep = 255;

struct VbrGranuleContext;

// Turns wanted steps into global gain, scale options, subblock gains and
// scalefactors of the context's granule; top is the largest wanted step.
using VbrAllocationFn = void (*)(VbrGranuleContext& ctx, const int wanted[kMaxCodedBands], int top);

struct VbrGranuleContext {
    EncoderState* state = nullptr;
    GranuleInfo* gi = nullptr;
    const float* mag34 = nullptr;  // |xr|^(3/4) of the granule
    BandStepFn band_step_fn = nullptr;
    VbrAllocationFn allocate = nullptr;
    int band_step[kMaxCodedBands] = {};  // wanted step of each band
    int min_step[kMaxCodedBands] = {};   // lowest usable step of each band
    int min_gain = 0;                    // largest min_step over all bands
    int min_gain_window[3] = {};         // the same per short window
    // Allocations whose scalefactors could not be coded: an internal error,
    // reported by the frame loop on the caller's thread.
    int allocation_failures = 0;
};

}  // namespace vorn
