// MPEG audio input through libmpg123: opening a stream with the program's
// own read and seek callbacks, taking over an ID3v2 tag, reading the encoder
// delay and padding that an encoder tag declares, working out the samples to
// trim, and decoding one frame per read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"

namespace vorn {

// Samples the decoder itself adds in front of the audio.
constexpr int kLayer3DecoderDelay = 529;
constexpr int kLayer12DecoderDelay = 241;

// Opens libmpg123 on `stream` (positioned where the MPEG data starts) and
// fills `info`; `enc_delay` and `enc_padding` receive what an encoder tag
// declares, or -1. Returns 0, or -1 on any failure.
int open_mpeg(AudioReader& reader, FILE* stream, MpegInputInfo& info, long& enc_delay, long& enc_padding);

// Decodes the next frame. Returns its samples per channel and points
// `samples` at them (interleaved signed 16-bit), 0 at the end, -1 on an error.
int decode_mpeg_frame(AudioReader& reader, const int16_t*& samples);

struct TrimAmounts {
    int64_t skip_start = 0;
    int64_t skip_end = 0;
    // No delay or padding was declared by a layer III stream: the encoder's
    // start delay still has to be added to skip_start once it is known.
    bool needs_start_delay = false;
};

// The samples to drop at the start and hold back at the end of an input.
// `requested_delay` is the --decode-mp3delay value (0 when not given).
TrimAmounts input_trim_amounts(int32_t format, int64_t requested_delay, long enc_delay, long enc_padding,
                               int start_delay);

}  // namespace vorn
