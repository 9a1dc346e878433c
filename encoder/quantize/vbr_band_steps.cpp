#include "quantize/vbr_band_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quantize/quantize_kernels.h"
#include "quantize/vbr_line_quantizer.h"

namespace vorn {
namespace {

constexpr int kStepCount = kLargestStep + 1;
constexpr int kSearchRounds = 8;
constexpr int kFewestSearchedLines = 3;
// Step indices per decade of allowed noise energy per line.
constexpr float kEstimateStepsPerDecade = 5.7991424f;

// Smallest step s (0..255) at which the band's largest |xr|^(3/4) still
// quantizes within the tables: inv_step(s) * peak <= 8206. The inverse step
// falls with s, so a bit-by-bit lower bound finds it in 8 probes.
int lowest_usable_step(float peak) {
    int s = 0;
    for (int bit = kStepCount / 2; bit > 0; bit >>= 1) {
        if (vbr::inv_step(s + bit - 1) * peak > vbr::kLargestCodable) s += bit;
    }
    return s;
}

// Noise at a step, summed only until it exceeds `cap`. The terms are never
// negative and float addition of a non-negative term never decreases the
// sum, so a sum stopped above the cap compares with it as the full sum would.
template <NoiseAtStepFn noise_at_step>
float band_noise_capped(const float* xr, const float* mag34, int lines, int step, float cap) {
    return noise_at_step(xr, mag34, lines, vbr::step_size(step), vbr::inv_step(step), cap);
}

template <NoiseAtStepFn noise_at_step>
int band_step_search_with(const float* xr, const float* mag34, float allowed, int lines, int lowest) {
    std::array<float, kStepCount> cache;
    cache.fill(-1.0f);
    auto noise = [&](int s) {
        if (cache[s] < 0.0f) cache[s] = band_noise_capped<noise_at_step>(xr, mag34, lines, s, allowed);
        return cache[s];
    };
    int s = kStepCount / 2;
    int delta = kStepCount / 2;
    int good = -1;
    for (int round = 0; round < kSearchRounds; ++round) {
        delta /= 2;
        if (s <= lowest) {
            s += delta;
            continue;
        }
        // A step counts only when its neighbours fit too: the noise is not
        // monotonic in the step, and the allocation may move a band by one.
        const bool bad = noise(s) > allowed || (s < kLargestStep && noise(s + 1) > allowed) ||
                         (s > 0 && noise(s - 1) > allowed);
        if (bad) {
            s -= delta;
        } else {
            good = s;
            s += delta;
        }
    }
    return std::max(good >= 0 ? good : s, lowest);
}

}  // namespace

float band_noise_at_step(const float* xr, const float* mag34, int lines, int step) {
    return band_noise_capped<noise_at_step_plain>(xr, mag34, lines, step, std::numeric_limits<float>::infinity());
}

int band_step_search(const float* xr, const float* mag34, float allowed, int lines, int lowest) {
    return band_step_search_with<noise_at_step_plain>(xr, mag34, allowed, lines, lowest);
}

int band_step_search_avx2(const float* xr, const float* mag34, float allowed, int lines, int lowest) {
    return band_step_search_with<noise_at_step_avx2>(xr, mag34, allowed, lines, lowest);
}

int band_step_estimate(const float* /*xr*/, const float* /*mag34*/, float allowed, int lines, int lowest) {
    const float per_line = allowed / static_cast<float>(lines);
    float s = kEstimateStepsPerDecade * std::log10(per_line) - 0.5f;
    // Keep the conversion to int defined for zero or huge allowances.
    s = std::clamp(s, -1000.0f, 1000.0f);
    if (std::isnan(s)) return lowest;
    const int step = static_cast<int>(s) + kUnitGain;
    return std::clamp(step, lowest, kLargestStep);
}

int band_min_steps(VbrGranuleContext& ctx, const float allowed_dist[kMaxCodedBands],
                   int band_step[kMaxCodedBands], int min_step[kMaxCodedBands]) {
    const GranuleInfo& gi = *ctx.gi;
    const int last_line = gi.last_nonzero_line;
    ctx.min_gain = 0;
    ctx.min_gain_window[0] = ctx.min_gain_window[1] = ctx.min_gain_window[2] = 0;

    int running_max = 0;
    int best_real = -1;  // coarsest searched step below 255
    int b = 0;
    for (int start = 0; b < kMaxCodedBands && start <= last_line; start += gi.band_width[b], ++b) {
        const int lines = std::min(gi.band_width[b], last_line - start + 1);
        const float* xr = gi.xr + start;
        const float* mag34 = ctx.mag34 + start;
        const float peak = lines > 0 ? *std::max_element(mag34, mag34 + lines) : 0.0f;

        const int lowest = lowest_usable_step(peak);
        min_step[b] = lowest;
        ctx.min_gain = std::max(ctx.min_gain, lowest);
        ctx.min_gain_window[b % 3] = std::max(ctx.min_gain_window[b % 3], lowest);

        // The band's own width decides (the narrow bands of the lowest sample
        // rates); a band cut short by the last non-zero line is still searched.
        int wanted;
        if (b >= gi.band_count_psy || gi.band_width[b] < kFewestSearchedLines) {
            wanted = std::max(running_max, lowest);
        } else if (gi.energy_above_threshold[b]) {
            wanted = std::max(ctx.band_step_fn(xr, mag34, allowed_dist[b], lines, lowest), lowest);
            if (wanted < kLargestStep) best_real = std::max(best_real, wanted);
        } else {
            wanted = kLargestStep;  // nothing audible: any step will do
        }
        running_max = std::max(running_max, wanted);
        band_step[b] = wanted;
    }
    for (; b < kMaxCodedBands; ++b) {
        band_step[b] = running_max;
        min_step[b] = 0;
    }
    if (best_real < 0) return running_max;
    // Inaudible bands take the coarsest step that some audible band needs, so
    // they cost no scalefactor of their own.
    for (int j = 0; j < kMaxCodedBands; ++j) {
        if (band_step[j] == kLargestStep) band_step[j] = best_real;
    }
    return best_real;
}

}  // namespace vorn
