// Removal of the smallest quantized lines of bands whose noise stays under
// the allowed distortion even without them: they cost bits but are masked.
#include <algorithm>
#include <cmath>

#include "bitstream/huffman.h"
#include "quantize/outer_loop.h"
#include "quantize/quantizer.h"

namespace vorn {
namespace {

constexpr int kFirstLongBand = 8;
constexpr int kFirstShortEntry = 6;

// Largest magnitude that may be dropped: runs of equal values are taken
// whole while their energy fits into what the band may still lose. The
// threshold is the value just below the first run that does not fit, i.e.
// the largest of the last run taken, so that "<= threshold" drops every line
// of that run (its values are only equal within a relative 1e-6).
float truncation_threshold(const float* sorted, int count, float allowed) {
    for (int k = 0; k < count;) {
        const float v = sorted[k];
        int n = 1;
        while (k + n < count && eq(sorted[k + n], v)) ++n;
        const float energy = v * v * static_cast<float>(n);
        if (allowed < energy) return k > 0 ? sorted[k - 1] : 0.0f;
        allowed -= energy;
        k += n;
    }
    return 0.0f;
}

}  // namespace

void truncate_small_spectrum(EncoderState& state, GranuleInfo& gi, const float allowed_dist[kMaxCodedBands],
                             float work[kGranuleLines]) {
    const bool is_short = gi.block_type == kBlockShort;
    if ((state.substep_mode & kSubstepReservoirHigh) || (is_short && !(state.substep_mode & kSubstepTruncateShort))) {
        return;
    }
    float distortion[kMaxCodedBands];
    NoiseSummary summary;
    compute_noise(state, gi, allowed_dist, distortion, summary, nullptr);
    for (int i = 0; i < kGranuleLines; ++i) work[i] = gi.ix[i] != 0 ? std::fabs(gi.xr[i]) : 0.0f;

    int j = 0;
    const int first_band = is_short ? kFirstShortEntry : kFirstLongBand;
    for (int b = 0; b < first_band; ++b) j += gi.band_width[b];
    for (int b = first_band; b < gi.band_count_psy; ++b) {
        const int width = gi.band_width[b];
        const int start = j;
        j += width;
        if (distortion[b] >= 1.0f) continue;
        float* band = work + start;
        std::sort(band, band + width);
        if (eq(band[width - 1], 0.0f)) continue;
        const float allowed = (1.0f - distortion[b]) * allowed_dist[b];
        const float threshold = truncation_threshold(band, width, allowed);
        if (eq(threshold, 0.0f)) continue;
        for (int k = start; k < start + width; ++k) {
            if (std::fabs(gi.xr[k]) <= threshold) gi.ix[k] = 0;
        }
    }
    gi.part2_3_length = count_bits_quantized(state, gi, nullptr);
}

}  // namespace vorn
