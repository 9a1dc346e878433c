/*
 * Holds the plain line kernels of the quantizer and the installer that fills a QuantizerState's
 * kernel slots by vector set id. The plain forms quantize each line through quantize_line and
 * measure error against the level pow_4_3_table[ix] times step.
 */
#include "quantize/quantize_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "config/vector_routines.h"
#include "quantize/quantizer_tables.h"
#include "quantize/vbr_band_steps.h"

namespace vorn {

void quantize_lines_plain(const float* mag34, int32_t* ix, int count, float istep) {
    for (int i = 0; i < count; ++i) ix[i] = quantize_line(mag34[i] * istep);
}

void squared_errors_plain(const float* xr, const int32_t* ix, int count, float step, float* errors) {
    for (int i = 0; i < count; ++i) {
        // Only magnitudes are compared, so the sign of xr does not matter.
        const float d = std::fabs(xr[i]) - pow_4_3_table[ix[i]] * step;
        errors[i] = d * d;
    }
}

// The lines are magnitudes (never negative, never NaN), which order like
// their bit patterns: the peak is taken over those as integers, which the
// compiler turns into vector code, as it cannot a float maximum.
float scale_lines_plain(float* mag34, int count, float factor, float peak) {
    uint32_t top = std::bit_cast<uint32_t>(peak);
    for (int i = 0; i < count; ++i) {
        mag34[i] *= factor;
        top = std::max(top, std::bit_cast<uint32_t>(mag34[i]));
    }
    return std::bit_cast<float>(top);
}

float noise_at_step_plain(const float* xr, const float* mag34, int count, float step, float istep, float cap) {
    float noise = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float d = std::fabs(xr[i]) - pow_4_3_table[quantize_line(mag34[i] * istep)] * step;
        noise += d * d;
        // The sum stops once it exceeds cap, so the result is then only a partial sum above cap.
        if (noise > cap) break;
    }
    return noise;
}

void select_quantize_kernels(QuantizerState& q, int32_t vector_set_id) {
    // Ids are ordered: every id at or above AVX2 gets the AVX2 kernels, and AVX-512 changes only
    // quantization.
    const bool avx2 = vector_set_id >= kVectorSetAvx2;
    q.quantize_lines = vector_set_id >= kVectorSetAvx512 ? quantize_lines_avx512
                       : avx2                            ? quantize_lines_avx2
                                                         : quantize_lines_plain;
    q.squared_errors = avx2 ? squared_errors_avx2 : squared_errors_plain;
    q.scale_lines = avx2 ? scale_lines_avx2 : scale_lines_plain;
    q.band_step_search = avx2 ? band_step_search_avx2 : band_step_search;
}

}  // namespace vorn
