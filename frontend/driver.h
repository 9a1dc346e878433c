// The driver of one run: options, inputs and outputs, the encoder's
// initialisation, one encode per file (or a nogap chain), the exit code.
#pragma once

#include <string>

#include "encoder/encoder.h"
#include "frontend/frontend_options.h"

namespace vorn {

// Runs the program on a created handle with the UTF-8 arguments and returns
// its exit code: 0 success, 1 option, memory, encoding or writing errors,
// -1 input/output problems, or the negative result of a failed
// initialisation.
int run_frontend(EncoderParams* handle, int argc, char** argv);

// Encodes one input into one output on a handle the option parser has set
// up, exactly as the single-file command does after parsing its command
// line; batch workers run every job through it. Returns that command's exit
// code.
int encode_job(EncoderParams* handle, const FrontendOptions& options, const std::string& input,
               const std::string& output);

// Points the handle's message, error and debug callbacks at the console.
void connect_console(EncoderParams* handle);

// Initialises the encoder; on an unusable bitrate/sample-rate combination
// prints the table of legal values. Returns the encoder's result.
int init_encoder_params(EncoderParams* handle);

}  // namespace vorn
