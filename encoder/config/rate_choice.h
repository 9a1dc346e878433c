// Choice of the CBR bitrate, the output sample rate and the lowpass from
// what the caller gave (bitrate, compression ratio, VBR quality, rates).
#pragma once

#include "config/encoder_config.h"
#include "config/encoder_params.h"

namespace vorn {

// Resolves the CBR bitrate (from the compression ratio when one applies),
// the output rate, the lowpass and the compression ratio in force, writing
// them into params. Sets config.free_format, and config.version and
// sample_rate_code when the ratio fixes the output rate.
void resolve_rate_and_lowpass(EncoderParams& params, EncoderConfig& config);

}  // namespace vorn
