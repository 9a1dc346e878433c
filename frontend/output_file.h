// The output of one job: where its bytes go while it is written, whether
// its start can be rewritten, and how it is finished or thrown away; and
// guarding the input against being overwritten.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vorn {

// One opened output. A named regular file (or a name that does not exist
// yet) is written to a new temporary file in the same folder and renamed
// over the name by commit(), so that a run that fails leaves an existing
// file of that name as it was. Standard output ("-"), FIFOs, devices and
// names under /dev and /proc are written directly.
//
//   OutputFile out;
//   if (!out.open(name)) { print out.error(); fail; }
//   ... write to out.stream() ...
//   if (!out.commit()) { print out.error(); fail; }
//
// An output that is neither committed nor discarded is discarded by the
// destructor: the temporary file is removed, a direct output closed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output. False, with error() saying why, when it cannot be
    // opened or no temporary file can be created in its folder.
    bool open(const std::string& name);

    bool is_open() const { return stream_ != nullptr; }
    FILE* stream() const { return stream_; }
    // The name the output ends up under.
    const std::string& name() const { return name_; }
    // The file written until commit(); empty for a direct output.
    const std::string& temporary_name() const { return temporary_; }
    // Whether bytes written at the start can be written again at the end
    // (a Xing/Info frame, a final header): a regular file not opened for
    // appending. Decided from the opened file, not from its name.
    bool rewindable() const { return rewindable_; }
    // The offset in the file where this output began (standard output may
    // stand past earlier bytes of a file); 0 when not rewindable.
    off_t start_offset() const { return start_offset_; }

    // Finishes the output: flushes and closes it (standard output is only
    // flushed) and renames a temporary file over the name. False, with
    // error() set, when a write, the close or the rename failed; a
    // temporary file is then removed and the named file stays as it was.
    bool commit();
    // Closes the output without keeping it: a temporary file is removed,
    // a direct output is closed as it is. True when a temporary file was
    // removed.
    bool discard();

    // What failed, with the system's reason.
    const std::string& error() const { return error_; }

private:
    bool open_direct();
    bool open_temporary(const std::string& final_name, const struct stat* replaced);
    void fail(const std::string& what, int error_number);
    bool close_stream();

    FILE* stream_ = nullptr;
    std::string name_;
    // The file the temporary one replaces (a symbolic link resolved).
    std::string final_name_;
    std::string temporary_;
    bool rewindable_ = false;
    off_t start_offset_ = 0;
    std::string error_;
};

// True when writing `out_name` would overwrite `in_name`: the same name byte
// for byte, or, when both exist, the same file (device and inode), which
// catches other spellings, links and "./" prefixes. Output "-" never
// matches; input "-" is compared through what standard input is.
bool same_file(const std::string& in_name, const std::string& out_name);

}  // namespace vorn
