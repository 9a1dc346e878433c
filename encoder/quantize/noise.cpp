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
    // First the squared errors of every band the memo does not hold, then
    // each band's sum in line order: the sums of different bands do not wait
    // on each other, so they overlap.
    float errors[kGranuleLines];
    int step[kMaxCodedBands];
    int count[kMaxCodedBands];
    int j = 0;
    for (int b = 0; b < gi.band_count_psy; ++b) {
        step[b] = band_step_index(gi, b);
        count[b] = -1;  // held by the memo
        if (memo == nullptr || memo->step[b] != step[b]) {
            const int lines = std::min(gi.last_nonzero_line - j + 1, gi.band_width[b]);
            count[b] = lines < 0 ? 0 : lines & ~1;
            state.quantizer.squared_errors(gi.xr + j, gi.ix + j, count[b], step_of_index(step[b]), errors + j);
        }
        j += gi.band_width[b];
    }
    j = 0;
    for (int b = 0; b < gi.band_count_psy; ++b) {
        const float inv = 1.0f / allowed_dist[b];
        float noise_db;
        if (count[b] < 0) {
            noise_db = memo->noise_db[b];
            band_distortion[b] = memo->noise[b] * inv;
        } else {
            float noise = 0.0f;
            for (int k = j; k < j + count[b]; ++k) noise += errors[k];
            const float r = noise * inv;
            noise_db = static_cast<float>(static_cast<double>(fast_log2(std::max(r, kMinRatio))) * kLog10Of2);
            if (memo != nullptr) {
                memo->step[b] = step[b];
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
        j += gi.band_width[b];
    }
    if (memo != nullptr) memo->global_gain = gi.global_gain;
}

}  // namespace vorn
