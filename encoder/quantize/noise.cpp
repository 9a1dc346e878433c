// Quantization noise per band against its allowed distortion, in bels, and
// the summary the loops compare.
#include <algorithm>
#include <cmath>

#include "analysis/fast_log.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_tables.h"

namespace vorn {
namespace {

constexpr double kLog10Of2 = 0.30102999566398114;
constexpr float kMinRatio = 1e-20f;
constexpr float kStartMaxNoise = -20.0f;

}  // namespace

void compute_noise(const EncoderState& state, const GranuleInfo& gi, const float allowed_dist[kMaxCodedBands],
                   float band_distortion[kMaxCodedBands], NoiseSummary& summary, NoiseMemo* memo) {
    summary = NoiseSummary{0.0f, 0.0f, kStartMaxNoise, 0, 0};
    int j = 0;
    for (int b = 0; b < gi.band_count_psy; ++b) {
        const int width = gi.band_width[b];
        const int s = band_step_index(gi, b);
        const float inv = 1.0f / allowed_dist[b];
        float noise_db;
        if (memo != nullptr && memo->step[b] == s) {
            noise_db = memo->noise_db[b];
            band_distortion[b] = memo->noise[b] * inv;
        } else {
            int count = gi.last_nonzero_line - j + 1;
            count = count < 0 ? 0 : std::min(count, width);
            count &= ~1;
            const float noise = state.quantizer.quantized_noise(gi.xr + j, gi.ix + j, count, step_of_index(s));
            const float r = noise * inv;
            noise_db = static_cast<float>(static_cast<double>(fast_log2(std::max(r, kMinRatio))) * kLog10Of2);
            if (memo != nullptr) {
                memo->step[b] = s;
                memo->noise[b] = noise;
                memo->noise_db[b] = noise_db;
            }
            band_distortion[b] = r;
        }
        summary.total += noise_db;
        if (noise_db > 0.0f) {
            ++summary.bands_over;
            summary.over_sum += noise_db;
            const int tenths = std::max(1, static_cast<int>(10.0 * noise_db + 0.5));
            summary.over_sq_sum += tenths * tenths;
        }
        summary.max = std::max(summary.max, noise_db);
        j += width;
    }
    if (memo != nullptr) memo->global_gain = gi.global_gain;
}

}  // namespace vorn
