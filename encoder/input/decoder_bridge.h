// One libmpg123 decoder in feed mode: bytes go in as they arrive, decoded
// frames come out as floats in the 16-bit sample scale. The encoder uses it to
// decode its own output and measure what a player will hear.
#pragma once

#include <cstddef>
#include <memory>

namespace vorn {

// The largest frame of MPEG audio in samples per channel; the output arrays of
// decoder_bridge_decode_float must hold this many floats.
constexpr int kDecoderBridgeMaxFrameSamples = 1152;

struct DecoderBridge;

// A new decoder ready to be fed, with library-side gapless trimming off (every
// decoded sample is delivered), or null when libmpg123 cannot start one.
DecoderBridge* decoder_bridge_create();

// Releases the decoder; null is ignored.
void decoder_bridge_delete(DecoderBridge* bridge);

// Feeds `count` bytes (may be 0) and decodes at most one frame into left and
// right (each at least kDecoderBridgeMaxFrameSamples floats; right is written
// only for a two-channel stream), scaled by 32768. Returns the samples per
// channel, 0 when more input is needed, -1 on a decoder error or a null bridge.
// bytes may be null when count is 0.
int decoder_bridge_decode_float(DecoderBridge* bridge, const unsigned char* bytes, size_t count, float* left,
                                float* right);

struct DecoderBridgeDeleter {
    void operator()(DecoderBridge* bridge) const { decoder_bridge_delete(bridge); }
};
using DecoderBridgePtr = std::unique_ptr<DecoderBridge, DecoderBridgeDeleter>;

}  // namespace vorn
