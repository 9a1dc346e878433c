// The driver of one run: options, inputs and outputs, the encoder's
// initialisation, one encode per file (or a nogap chain), the exit code.
#pragma once

#include "encoder/encoder.h"

namespace vorn {

// Runs the program on a created handle with the UTF-8 arguments and returns
// its exit code: 0 success, 1 option, memory, encoding or writing errors,
// -1 input/output problems, or the negative result of a failed
// initialisation.
int run_frontend(EncoderParams* handle, int argc, char** argv);

// Initialises the encoder; on an unusable bitrate/sample-rate combination
// prints the table of legal values. Returns the encoder's result.
int init_encoder_params(EncoderParams* handle);

}  // namespace vorn
