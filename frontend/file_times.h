// Access and modification times of the input, given to the output with
// --preserve-modtime.
#pragma once

#include <cstdint>

namespace vorn {

struct FileTimes {
    int valid = 0;
    int64_t access_time = 0;        // seconds since 1970
    int64_t modification_time = 0;  // seconds since 1970
    int64_t access_nanoseconds = 0;
    int64_t modification_nanoseconds = 0;
};

// 0 with `valid` set, or -1 when the name is null or cannot be queried.
int get_file_times(const char* name, FileTimes& times);
// 0, or -1 when the name is null, the times are not valid or the file
// system refuses.
int set_file_times(const char* name, const FileTimes& times);

}  // namespace vorn
