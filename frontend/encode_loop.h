// Encoding one opened input into one opened output: the read/encode/write
// loop, the tags around the audio and the end-of-file reports.
#pragma once

#include <cstdio>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"
#include "frontend/output_file.h"

namespace vorn {

// Size of the MP3 output buffer handed to the encoder.
constexpr int kMp3BufferSize = 147456;

// 0 on success, 1 when writing or encoding failed, -1 when reading failed or
// the reader set one of its defect flags.
int encode_file(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const OutputFile& output,
                bool more_files_follow, const char* in_name, const char* out_name);

}  // namespace vorn
