// Decode mode: an MPEG input turned into 16-bit PCM, in a WAVE file or raw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"
#include "frontend/output_file.h"

namespace vorn {

// Decodes one opened input into one opened output. 0 or -1. The WAVE
// header is written again with the real length when the output can be
// rewound.
int decode_file(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const OutputFile& output,
                const char* in_name, const char* out_name);

// The 44-byte header of a 16-bit PCM WAVE file.
std::string wave_header(uint32_t data_length, int sample_rate, int channels);

// The data length written into the final header for `samples` per channel,
// with the messages (below the `silent` level that mutes errors) for an empty
// and for an oversized result.
uint32_t final_data_length(double samples, int channels, int silent);

}  // namespace vorn
