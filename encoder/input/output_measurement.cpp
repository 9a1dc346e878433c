/*
 * Decodes the bytes the encoder has just finished through the state's decoder bridge and folds
 * every decoded frame into the peak sample and, when enabled, the ReplayGain analysis.
 * start_output_decoder must have run first; until then measurement does nothing and returns 0.
 */
#include "input/output_measurement.h"

#include <algorithm>
#include <cmath>

#include "config/encoder_state.h"
#include "config/messages.h"
#include "encoder/encoder.h"
#include "input/decoder_bridge.h"
#include "input/replaygain.h"

namespace vorn {
namespace {

// Returns the larger of the incoming peak and the largest absolute sample among the n given; with
// n 0 the peak comes back unchanged.
float block_peak(const float* samples, int n, float peak) {
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace

int measure_encoded_output(EncoderState& state, const unsigned char* bytes, int count) {
    DecoderBridge* bridge = state.decoder_bridge.get();
    if (bridge == nullptr) return 0;
    const EncoderConfig& c = state.config;
    float left[kDecoderBridgeMaxFrameSamples];
    float right[kDecoderBridgeMaxFrameSamples];

    // The new bytes go in with the first call; later calls drain the frames
    // the decoder can still complete from what it holds.
    size_t fed = static_cast<size_t>(std::max(count, 0));
    for (;;) {
        const int n = decoder_bridge_decode_float(bridge, bytes, fed, left, right);
        fed = 0;
        // Both 0 (more input needed) and -1 (decoder error) end this block with status 0.
        if (n <= 0) return 0;
        if (c.measure_peak) {
            state.peak_sample = block_peak(left, n, state.peak_sample);
            // The bridge writes the right array only for a two-channel stream.
            if (c.coded_channels == 2) state.peak_sample = block_peak(right, n, state.peak_sample);
        }
        if (c.replaygain_analysis && !replaygain_analyze(state.replaygain, left, right, n, c.coded_channels)) {
            return ENCODER_STATUS_REPLAYGAIN_FAILED;
        }
    }
}

bool start_output_decoder(EncoderState& state) {
    // Releases the old decoder before the new one is created, so two never exist at once.
    state.decoder_bridge.reset();
    state.decoder_bridge.reset(decoder_bridge_create());
    if (state.decoder_bridge == nullptr) {
        report_error(state, "Error: could not start the decoder that measures the encoded output\n");
        return false;
    }
    return true;
}

}  // namespace vorn
