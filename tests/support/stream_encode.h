// Test helper: runs a whole signal through an encoder handle the way a
// caller of the library does: blocks of samples through an encoding entry,
// the flush, and the finished Xing/Info frame written back over its
// placeholder (right after an ID3v2 tag, if any).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "encoder/encoder.h"

namespace vorn::test {

// Output room handed to every encoding and flush call: enough for any block.
constexpr int kStreamOutputBytes = 147456;
// StreamEncodeResult::status when encoder_init_params refused the setup.
constexpr int kStreamInitFailed = -100;

// Offset of the Xing/Info frame: right after an ID3v2 tag (and its footer), if any.
size_t tag_frame_offset(std::span<const unsigned char> bytes);

// Writes the handle's finished Xing/Info frame over its placeholder in
// `bytes`, as the front end does. Returns the frame's size, or 0 when the
// handle has none or it does not fit.
size_t write_tag_frame(EncoderParams* h, std::vector<unsigned char>& bytes);

enum class StreamFlush { kFinal, kGapless };

struct StreamEncodeOptions {
    size_t block_samples = 1152;      // samples per channel per encoding call (at least 1)
    bool initialise = true;           // false: h is already initialised (or restarted)
    bool announce_length = true;      // encoder_set_expected_samples(n) before initialising
    StreamFlush flush = StreamFlush::kFinal;
    bool write_tag_frame = true;      // write the finished Xing/Info frame into the bytes
};

struct StreamEncodeResult {
    int status = 0;  // 0, kStreamInitFailed, or the first negative encoding or flush result
    std::vector<unsigned char> bytes;  // everything handed out, the tag frame in place if asked
    // Read after initialising:
    float scale = 1.0f;  // input gain in force (some settings lower it)
    // Read after the flush (left at their defaults when status is not 0):
    bool has_tag = false;  // the handle has a Xing/Info frame for this stream
    int frames_encoded = 0;
    int frame_estimate = 0;
    int frame_samples = 0;
    int output_rate = 0;
};

// feed(position, count, out, out_size) encodes `count` samples per channel
// starting at sample `position` into `out` and returns the encoding call's result.
using SampleFeed = std::function<int(size_t position, int count, unsigned char* out, int out_size)>;

// Initialises the set-up handle (unless told not to), feeds n samples per
// channel in blocks through `feed`, flushes, writes the tag frame and reads
// the end-of-run values. Stops at the first negative result.
StreamEncodeResult encode_stream(EncoderParams* h, size_t n, const SampleFeed& feed,
                                 const StreamEncodeOptions& options = {});

// The same for float input: pcm[0] is the left (or only) channel, pcm[1] the
// right one if present; all channels hold the same number of samples.
StreamEncodeResult encode_float_stream(EncoderParams* h, const std::vector<std::vector<float>>& pcm,
                                       const StreamEncodeOptions& options = {});

}  // namespace vorn::test
