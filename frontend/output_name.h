// Derivation of an output name from an input name.
#pragma once

#include <cstddef>
#include <string>

namespace vorn {

// Buffer size the names are limited to (1024 bytes and the terminator).
constexpr size_t kNameBufferSize = 1025;

// The output name for `in_name`: in directory `dir` when it is non-empty,
// else next to the input; a known audio extension is replaced by `new_ext`,
// except that an input already named with `new_ext` gets it twice (so it is
// never overwritten). Returns 0, or 1 after printing
// "error: output file name too long".
int make_output_name(const std::string& in_name, const std::string& dir, const char* new_ext, std::string& dst,
                     size_t size = kNameBufferSize);

}  // namespace vorn
