/*
 * Carries access and modification times, with nanoseconds, from one file to another.
 * get_file_times reads them with stat and marks the FileTimes valid; set_file_times refuses
 * invalid times.
 */
#include "frontend/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vorn {

int get_file_times(const char* name, FileTimes& times) {
    if (name == nullptr) return -1;
    struct stat info;
    if (stat(name, &info) != 0) return -1;
    times.access_time = info.st_atim.tv_sec;
    times.access_nanoseconds = info.st_atim.tv_nsec;
    times.modification_time = info.st_mtim.tv_sec;
    times.modification_nanoseconds = info.st_mtim.tv_nsec;
    times.valid = 1;
    return 0;
}

int set_file_times(const char* name, const FileTimes& times) {
    if (name == nullptr || !times.valid) return -1;
    struct timespec stamps[2];
    stamps[0].tv_sec = time_t(times.access_time);
    stamps[0].tv_nsec = long(times.access_nanoseconds);
    stamps[1].tv_sec = time_t(times.modification_time);
    stamps[1].tv_nsec = long(times.modification_nanoseconds);
    // AT_FDCWD resolves relative names from the working directory, and flag 0 follows symbolic
    // links.
    return utimensat(AT_FDCWD, name, stamps, 0) == 0 ? 0 : -1;
}

}  // namespace vorn
