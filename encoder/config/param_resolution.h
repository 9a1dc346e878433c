// Resolution of the caller's parameters into the encoder configuration.
#pragma once

#include "config/encoder_params.h"

namespace vorn {

struct EncoderState;

// Resolves params into state.config, writes the values in use back into
// params and sets up every stage. Returns 0, or -1 after at most one error
// message; the caller restores params and the configuration on failure.
int resolve_parameters(EncoderParams& params, EncoderState& state);

// Starts a new output stream on a set-up state: frame count, tags,
// histograms and peak. Shared by initialisation and gapless restarts.
void start_output_stream(const EncoderParams& params, EncoderState& state);

}  // namespace vorn
