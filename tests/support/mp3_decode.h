// Test helper: decodes an MP3 byte stream with libmpg123 in feed mode and
// reports what a player would get: the PCM, every frame's header facts, and
// every complaint the decoder made on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn::test {

struct DecodeOptions {
    // Trim the encoder delay and padding announced in the Xing/Info frame's
    // encoder tag (libmpg123's MPG123_GAPLESS). Off: every decoded sample.
    bool gapless = true;
    // Also fill pcm16 with libmpg123's own 16-bit output (a second decode).
    bool want_int16 = false;
    // Resync over junk instead of failing at the first broken frame. Off
    // (the default) makes any broken frame show up in `errors`.
    bool allow_resync = false;
};

// Header facts of one decoded audio frame (the Xing/Info frame is not one).
struct FrameFacts {
    int version = 0;      // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
    int layer = 0;
    int bitrate_kbps = 0;
    int sample_rate = 0;
    int mode = 0;         // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int mode_ext = 0;
    int frame_bytes = 0;  // including the 4 header bytes
    bool crc = false;
};

struct DecodedStream {
    int sample_rate = 0;
    int channels = 0;
    // Samples per channel at full scale +-1.0 (libmpg123 float output).
    std::vector<std::vector<float>> pcm;
    // libmpg123's 16-bit output per channel, only with want_int16.
    std::vector<std::vector<int16_t>> pcm16;
    std::vector<FrameFacts> frames;
    // MPG123_ERR results while decoding (each with its text in messages).
    int errors = 0;
    // Lines libmpg123 wrote to standard error while decoding (warnings,
    // notes about resyncs or bad frames); the text is in messages.
    int warnings = 0;
    std::vector<std::string> messages;
    // Sum of frame_bytes over all decoded frames.
    size_t bytes_in_frames = 0;

    size_t frame_count() const { return frames.size(); }
    size_t samples_per_channel() const { return pcm.empty() ? 0 : pcm[0].size(); }
    // No MPG123_ERR and not a single line of complaint.
    bool clean() const { return errors == 0 && warnings == 0; }
};

// Decodes the whole byte stream. Never throws; problems land in errors,
// warnings and messages.
DecodedStream decode_mp3(std::span<const unsigned char> bytes, const DecodeOptions& options = {});

}  // namespace vorn::test
