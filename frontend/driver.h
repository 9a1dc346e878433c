// The driver of one run: options, input, encoder, output, exit code.
#pragma once

namespace vorn {

// Runs the program with the process arguments and returns its exit code.
int run_frontend(int argc, char** argv);

}  // namespace vorn
