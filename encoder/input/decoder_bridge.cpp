#include "input/decoder_bridge.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>
#include <new>

namespace vorn {

struct DecoderBridge {
    mpg123_handle* handle = nullptr;
};

namespace {

constexpr float kSixteenBitScale = 32768.0f;
constexpr int kFloatBytes = 4;

// Makes the decoder deliver 32-bit floats at any rate, mono or stereo.
// libmpg123 consults its format table only when the format changes, so the
// decoder is chosen again to make it take effect now.
bool switch_to_float_output(mpg123_handle* handle) {
    if (mpg123_format_none(handle) != MPG123_OK) return false;
    if (mpg123_format2(handle, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK) return false;
    return mpg123_decoder(handle, nullptr) == MPG123_OK;
}

// The stream's current channel count and encoding; MPG123_NEED_MORE before
// the first frame header was seen.
int query_format(mpg123_handle* handle, int& channels, int& encoding) {
    long rate = 0;
    return mpg123_getformat(handle, &rate, &channels, &encoding);
}

}  // namespace

DecoderBridge* decoder_bridge_create() {
    auto* bridge = new (std::nothrow) DecoderBridge;
    if (bridge == nullptr) return nullptr;
    // Since libmpg123 1.27 this is a no-op; older versions need it once
    // before any handle exists, and not from two threads at a time.
    static std::once_flag library_ready;
    std::call_once(library_ready, [] { mpg123_init(); });
    bridge->handle = mpg123_new(nullptr, nullptr);
    if (bridge->handle == nullptr) {
        delete bridge;
        return nullptr;
    }
    // Every decoded sample counts, including delay and padding.
    mpg123_param2(bridge->handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    if (mpg123_open_feed(bridge->handle) != MPG123_OK) {
        decoder_bridge_delete(bridge);
        return nullptr;
    }
    return bridge;
}

void decoder_bridge_delete(DecoderBridge* bridge) {
    if (bridge == nullptr) return;
    mpg123_delete(bridge->handle);
    delete bridge;
}

int decoder_bridge_decode_float(DecoderBridge* bridge, const unsigned char* bytes, size_t count, float* left,
                                float* right) {
    if (bridge == nullptr) return -1;
    mpg123_handle* handle = bridge->handle;
    if (mpg123_feed(handle, bytes, count) != MPG123_OK) return -1;

    int channels = 0;
    int encoding = 0;
    const int format = query_format(handle, channels, encoding);
    if (format == MPG123_NEED_MORE) return 0;
    if (format != MPG123_OK) return -1;
    if (encoding != MPG123_ENC_FLOAT_32 && !switch_to_float_output(handle)) return -1;

    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t delivered = 0;
    int result = mpg123_decode_frame(handle, &frame, &audio, &delivered);
    if (delivered == 0 && result == MPG123_NEW_FORMAT) {
        if (query_format(handle, channels, encoding) != MPG123_OK) return -1;
        result = mpg123_decode_frame(handle, &frame, &audio, &delivered);
    }
    if (result == MPG123_ERR) return -1;
    if (delivered == 0 || audio == nullptr) return 0;
    // After a switch of the output format the library reports the new one
    // only once a frame in it has been delivered.
    if (query_format(handle, channels, encoding) != MPG123_OK) return -1;
    // Anything but float output of one frame here would be misread.
    if (encoding != MPG123_ENC_FLOAT_32 || (channels != 1 && channels != 2)) return -1;

    const size_t n = delivered / (static_cast<size_t>(channels) * kFloatBytes);
    if (n > static_cast<size_t>(kDecoderBridgeMaxFrameSamples)) return -1;
    float* outputs[2] = {left, right};
    for (size_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            float sample;
            std::memcpy(&sample, audio + (i * channels + ch) * kFloatBytes, sizeof sample);
            outputs[ch][i] = sample * kSixteenBitScale;
        }
    }
    return static_cast<int>(n);
}

}  // namespace vorn
