// Parsers of the WAVE and AIFF headers. Each starts after the four bytes
// "RIFF" or "FORM" and leaves the stream at the first sample.
#pragma once

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"

namespace vorn {

enum HeaderResult : int {
    kHeaderCorrupt = -1,
    kHeaderUnsupported = 0,
    kHeaderPcm = 1,
    kHeaderMpegInWave = 7,
};

// Sets the handle's channel count and sample rate and the reader's layout
// (bit width, 8-bit signedness, float, total samples: -1 when unknown).
// `wide_sizes` is set for RF64 and BW64 files, whose 64-bit sizes stand in
// their "ds64" chunk.
HeaderResult parse_wave_header(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader,
                               bool wide_sizes = false);
HeaderResult parse_aiff_header(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader);

// The 80-bit IEEE 754 extended number of an AIFF sample rate, as a double.
double decode_extended80(const unsigned char bytes[10]);

}  // namespace vorn
