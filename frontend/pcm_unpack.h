// Unpacking of interleaved PCM bytes from the input stream into separate
// left and right arrays of the delivered sample type.
#pragma once

#include <cstdint>

#include "frontend/audio_input.h"

namespace vorn {

// Reads up to `samples` samples per channel from the reader's stream.
// Returns the complete sample frames read, or -1 on an error. An input that
// ends inside a sample frame sets `ended_mid_frame` (with a message, once).
int unpack_integer(AudioReader& reader, int samples, int32_t* left, int32_t* right);
int unpack_integer(AudioReader& reader, int samples, int16_t* left, int16_t* right);
int unpack_float(AudioReader& reader, int samples, float* left, float* right);
int unpack_float(AudioReader& reader, int samples, int16_t* left, int16_t* right);

// True when multi-byte samples of this reader are stored big-endian.
bool samples_are_big_endian(const AudioReader& reader);

}  // namespace vorn
