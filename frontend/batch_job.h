// One job of a batch run on an encoder of its own: the command line applied
// to a fresh handle, then the single-file encode, its messages kept as the
// job's failure reason.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/batch_console.h"
#include "frontend/batch_names.h"

namespace vorn {

// The command line every job's encoder is set up from.
struct BatchCommandLine {
    int argc = 0;
    char** argv = nullptr;
};

// The format to open a batch input with: the one an option gave, except
// that an MPEG input option only asks for MPEG files to be taken, so WAVE,
// AIFF and FLAC files are still recognised by their content.
int32_t batch_input_format(int32_t given, const std::string& name);

// Encodes the job as `vorn [options] input output` would and says how it
// ended. Safe to call from several threads at once.
BatchOutcome encode_batch_job(const BatchCommandLine& command_line, const BatchJob& job);

}  // namespace vorn
