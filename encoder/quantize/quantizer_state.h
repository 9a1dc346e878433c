// The quantizer's own part of the encoder state: band gains, rounding flags,
// the routine slots of the hot counting and |x|^(3/4) kernels, the region
// split table and the per-channel start values of the gain search.
#pragma once

#include <cstdint>

namespace vorn {

// Adds the bits of the cheapest Huffman table for the pairs of lines in
// [first, end) to `bits` and returns that table (0 when every value is 0,
// -1 with `bits` set to 100000 when a value exceeds 8206).
using ChooseRegionTableFn = int (*)(const int32_t* first, const int32_t* end, int& bits);

// Fills mag34[i] = |xr[i]|^(3/4) for i < count, stores their maximum in
// `peak` and returns the sum of |xr[i]|.
using Mag34CoreFn = float (*)(const float* xr, float* mag34, int count, float& peak);

// ix[i] = quantize_line(mag34[i] * istep) for i < count.
using QuantizeLinesFn = void (*)(const float* mag34, int32_t* ix, int count, float istep);

// Squared quantization errors of count lines at quantizer step `step`:
// errors[i] = (|xr[i]| - ix[i]^(4/3) step)^2.
using SquaredErrorsFn = void (*)(const float* xr, const int32_t* ix, int count, float step, float* errors);

// Noise energy of count lines quantized at (step, istep), summed in line
// order; may stop once the sum exceeds cap (then returning a value above cap).
using NoiseAtStepFn = float (*)(const float* xr, const float* mag34, int count, float step, float istep,
                                float cap);

// Multiplies count lines of |x|^(3/4) by factor; returns the largest of
// `peak` and the scaled lines.
using ScaleLinesFn = float (*)(float* mag34, int count, float factor, float peak);

// Finds a band's step from its lines, allowed distortion, line count and
// lowest usable step (the new VBR search).
using BandStepFn = int (*)(const float* xr, const float* mag34, float allowed, int lines, int lowest);

struct RegionSplit {
    int8_t region0_count;
    int8_t region1_count;
};

constexpr int kRegionSplitEntries = 289;  // index = big_values / 2, for 2..576
constexpr int kInitialLastGain = 180;
constexpr int kInitialGainStep = 4;

struct QuantizerState {
    int32_t initialised = 0;
    float long_band_gain[22] = {};
    float short_band_gain[13] = {};
    int32_t half_step_rounding[39] = {};
    ChooseRegionTableFn choose_region_table = nullptr;
    Mag34CoreFn mag34_core = nullptr;
    QuantizeLinesFn quantize_lines = nullptr;
    SquaredErrorsFn squared_errors = nullptr;
    ScaleLinesFn scale_lines = nullptr;
    BandStepFn band_step_search = nullptr;
    RegionSplit region_split[kRegionSplitEntries] = {};
    // The auto-adjusted ATH gain of the frame being coded, as the analysis of
    // that frame left it (AthState's gain may already belong to the next frame).
    float frame_ath_gain = 1.0f;
    // Start values of the next gain search, kept per channel for the stream.
    int32_t last_gain[2] = {kInitialLastGain, kInitialLastGain};
    int32_t gain_step[2] = {kInitialGainStep, kInitialGainStep};
};

}  // namespace vorn
