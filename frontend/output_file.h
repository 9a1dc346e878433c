// Opening the output and guarding the input against being overwritten.
#pragma once

#include <sys/types.h>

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

// The file an output stream was opened on, so that an output left
// incomplete by a failed encode can be removed without touching anything
// else: only a regular file that is still the one written is removed.
struct OutputIdentity {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};
OutputIdentity output_identity(FILE* stream);

// Removes the named output if it is still the regular file of `identity`
// (never standard output, a device or a symbolic link) and says so unless
// `silent` suppresses errors.
void remove_incomplete_output(const std::string& name, const OutputIdentity& identity, int silent);

}  // namespace vorn
