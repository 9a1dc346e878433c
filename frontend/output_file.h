// Opening the output and guarding the input against being overwritten.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

// "-" gives standard output; any other name is opened for reading and
// writing with truncation. Null when it cannot be opened.
FILE* open_output(const char* name, bool decode_mode);

// True when writing `out_name` would overwrite `in_name`: the same name byte
// for byte, or, when both exist, the same file (device and inode), which
// catches other spellings, links and "./" prefixes. Output "-" never
// matches; input "-" is compared through what standard input is.
bool same_file(const std::string& in_name, const std::string& out_name);

}  // namespace vorn
