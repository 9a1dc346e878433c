#include "frontend/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vorn {
namespace {

// A created file gets these permissions less the umask, as fopen gives.
constexpr mode_t kCreatedFileMode = 0666;
constexpr mode_t kPermissionBits = 0777;
// Tries at a free temporary name before giving up.
constexpr int kTemporaryNameTries = 64;
constexpr int kTemporaryNameLetters = 6;
// The part of the final name kept in the temporary name, so that the
// temporary name stays within the file system's limit of a name.
constexpr size_t kKeptNameBytes = 160;

bool is_device_path(const std::string& name) {
    return name.rfind("/dev/", 0) == 0 || name.rfind("/proc/", 0) == 0;
}

// The folder part of a name, with its final "/" ("" for the current folder).
std::string folder_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string base_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A hidden name beside `final_name` that says whose it is: ".song.mp3.vorn-k3Xq9a".
std::string temporary_candidate(const std::string& final_name, uint64_t& seed) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = folder_of(final_name) + "." + base_of(final_name).substr(0, kKeptNameBytes) + ".vorn-";
    for (int i = 0; i < kTemporaryNameLetters; ++i) {
        // xorshift64: only uniqueness matters, O_EXCL guards the rest.
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        name += kLetters[seed % (sizeof kLetters - 1)];
    }
    return name;
}

uint64_t temporary_seed() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t(now.tv_sec) << 32) ^ uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 16) ^ 0x9E3779B97F4A7C15ull;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& what, int error_number) {
    error_ = what + ": " + std::strerror(error_number);
}

bool OutputFile::open(const std::string& name) {
    discard();
    name_ = name;
    error_.clear();
    bool opened = false;
    struct stat link_info;
    struct stat info;
    const bool exists = lstat(name.c_str(), &link_info) == 0;
    const bool target_exists = exists && stat(name.c_str(), &info) == 0;
    if (name == "-") {
        stream_ = stdout;
        opened = true;
    } else if (is_device_path(name) || (target_exists && !S_ISREG(info.st_mode)) ||
               (exists && !target_exists)) {
        // Devices, FIFOs and symbolic links to nothing are written as they are.
        opened = open_direct();
    } else if (exists && S_ISLNK(link_info.st_mode)) {
        // A symbolic link to a file: the file it names is replaced, not the link.
        char* target = realpath(name.c_str(), nullptr);
        if (target == nullptr) {
            fail("Could not open \"" + name + "\" for writing", errno);
            return false;
        }
        opened = open_temporary(target, &info);
        std::free(target);
    } else {
        opened = open_temporary(name, exists ? &info : nullptr);
    }
    if (!opened) return false;

    const int fd = fileno(stream_);
    struct stat opened_info;
    const int flags = fcntl(fd, F_GETFL);
    const off_t position = lseek(fd, 0, SEEK_CUR);
    rewindable_ = fstat(fd, &opened_info) == 0 && S_ISREG(opened_info.st_mode) && flags >= 0 &&
                  (flags & O_APPEND) == 0 && position >= 0;
    start_offset_ = rewindable_ ? position : 0;
    return true;
}

bool OutputFile::open_direct() {
    stream_ = fopen(name_.c_str(), "wb");
    if (stream_ == nullptr) {
        fail("Could not open \"" + name_ + "\" for writing", errno);
        return false;
    }
    return true;
}

bool OutputFile::open_temporary(const std::string& final_name, const struct stat* replaced) {
    // The rename would replace a file the user may not write to; refuse it
    // as opening it for writing would.
    if (replaced != nullptr && access(final_name.c_str(), W_OK) != 0) {
        fail("Could not open \"" + name_ + "\" for writing", errno);
        return false;
    }
    uint64_t seed = temporary_seed();
    int fd = -1;
    std::string candidate;
    for (int i = 0; i < kTemporaryNameTries && fd < 0; ++i) {
        candidate = temporary_candidate(final_name, seed);
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kCreatedFileMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        fail("Could not create a temporary file for \"" + name_ + "\" in its folder", errno);
        return false;
    }
    // A file that is replaced keeps its permissions, as when it is
    // overwritten in place.
    if (replaced != nullptr) (void)fchmod(fd, replaced->st_mode & kPermissionBits);
    stream_ = fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        const int error_number = errno;
        close(fd);
        unlink(candidate.c_str());
        fail("Could not open \"" + candidate + "\" for writing", error_number);
        return false;
    }
    temporary_ = candidate;
    final_name_ = final_name;
    return true;
}

bool OutputFile::close_stream() {
    if (stream_ == nullptr) return true;
    bool ok = ferror(stream_) == 0;
    if (stream_ == stdout) {
        ok = fflush(stream_) == 0 && ok;
    } else {
        ok = fclose(stream_) == 0 && ok;
    }
    stream_ = nullptr;
    return ok;
}

bool OutputFile::commit() {
    const bool closed_ok = close_stream();
    const int close_error = errno;
    if (!closed_ok) {
        fail("Could not write \"" + name_ + "\"", close_error);
    } else if (!temporary_.empty() && rename(temporary_.c_str(), final_name_.c_str()) != 0) {
        fail("Could not put the finished output in place of \"" + name_ + "\"", errno);
    } else {
        temporary_.clear();
        return true;
    }
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    return false;
}

bool OutputFile::discard() {
    close_stream();
    if (temporary_.empty()) return false;
    const bool removed = unlink(temporary_.c_str()) == 0;
    temporary_.clear();
    return removed;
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

}  // namespace vorn
