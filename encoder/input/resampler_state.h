// Memory of the resampler: its filters, designed at the first call, and the
// per-channel history and time that carry the stream across calls.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

struct ResamplerState {
    int32_t resample_ready = 0;
    // The rates the filters were designed for: a state initialised again for
    // other rates designs new ones instead of using filters of the wrong shape.
    int32_t designed_input_rate = 0;
    int32_t designed_output_rate = 0;
    // Per channel, the input time (in input samples) of the next call's first
    // output sample, relative to that call's input, with the sign used by the
    // time arithmetic: the output sample k of a call sits at k * ratio - time.
    double resample_time[2] = {0.0, 0.0};
    // Per channel, the last filter_order + 1 input samples of earlier calls.
    std::vector<float> resample_history[2];
    // 2 * phase_span + 1 filters of filter_order + 1 taps, one after another.
    std::vector<float> resample_filters;
};

}  // namespace vorn
