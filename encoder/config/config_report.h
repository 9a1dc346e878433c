// The configuration report: a short summary of the resolved configuration
// shown before encoding, and a long list of the internal settings for
// verbose output. Both write through the state's message callback.
#pragma once

#include "config/encoder_params.h"

namespace vorn {

struct EncoderState;

// Version, vector routines, channel conversion, resampling, filters and
// free-format warnings of an initialised encoder.
void report_summary(const EncoderParams& params, const EncoderState& state);

// The misc, stream format and psychoacoustic sections.
void report_details(const EncoderParams& params, const EncoderState& state);

}  // namespace vorn
