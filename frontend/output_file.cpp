#include "frontend/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "frontend/console.h"
#include "frontend/frontend_options.h"

namespace vorn {

FILE* open_output(const char* name, bool) {
    if (name[0] == '-' && name[1] == '\0') return stdout;
    return fopen(name, "w+b");
}

bool same_file(const std::string& in_name, const std::string& out_name) {
    if (out_name == "-") return false;
    if (in_name == out_name) return true;
    struct stat in_info;
    struct stat out_info;
    // Standard input redirected from the output file is the same file too.
    const int in_result = in_name == "-" ? fstat(STDIN_FILENO, &in_info) : stat(in_name.c_str(), &in_info);
    if (in_result != 0 || stat(out_name.c_str(), &out_info) != 0) return false;
    // Only regular files can be overwritten; devices such as /dev/null may
    // well be both.
    if (!S_ISREG(in_info.st_mode) || !S_ISREG(out_info.st_mode)) return false;
    return in_info.st_dev == out_info.st_dev && in_info.st_ino == out_info.st_ino;
}

OutputIdentity output_identity(FILE* stream) {
    OutputIdentity identity;
    struct stat info;
    const int fd = stream == nullptr ? -1 : fileno(stream);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return identity;
    identity.regular = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
}

void remove_incomplete_output(const std::string& name, const OutputIdentity& identity, int silent) {
    if (!identity.regular || name == "-") return;
    struct stat info;
    if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (info.st_dev != identity.device || info.st_ino != identity.inode) return;
    if (unlink(name.c_str()) == 0 && silent < kSilentNoErrors) {
        error_printf("Removed the incomplete output file '%s'\n", name.c_str());
    }
}

}  // namespace vorn
