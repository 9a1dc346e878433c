// The command line and the VORNOPT environment variable turned into encoder
// parameters, front-end settings and the names of the files of the run.
#pragma once

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/batch_options.h"
#include "frontend/frontend_options.h"

namespace vorn {

struct CommandLineNames {
    std::string input;
    std::string output;
    // The output name was derived from the input's, not given.
    bool output_derived = false;
    std::string out_dir;
    std::vector<std::string> nogap_inputs;
    BatchOptions batch;
};

// Results of the parser.
constexpr int kParseContinue = 0;
constexpr int kParseFailed = -1;
constexpr int kParseTextPrinted = -2;  // help, a list or the version was printed

// Puts the tokens of VORNOPT between argv[0] and the other arguments and
// parses the result.
int parse_command_line(EncoderParams* handle, FrontendOptions& options, int argc, char** argv,
                       CommandLineNames& names);
// Parses an argument vector (args[0] is the program name).
int parse_options(EncoderParams* handle, FrontendOptions& options, const std::vector<std::string>& args,
                  CommandLineNames& names);

// Splits a VORNOPT value: white space separates tokens; a token that starts
// with a double quote runs to the next one, without the quotes.
std::vector<std::string> split_option_text(const std::string& text);

// Sets the tags of the command line on the handle again, on a clean tag
// description (options.tags.options holds them).
void apply_tag_options(EncoderParams* handle, const FrontendOptions& options);

// Input format guessed from the name's extension (0 when unknown).
int32_t input_format_from_name(const std::string& name);

// Sets the process priority: 0, 1 low; 3, 4 high; anything else normal.
void set_priority(int level);

}  // namespace vorn
