// Fuzzes the option parser: the input is an argument vector, one argument
// per NUL-separated piece, parsed on a fresh encoder handle.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/options.h"

namespace {

constexpr size_t kMaxArguments = 64;

// Options that act on the process itself rather than on the parse: waiting
// for a key between help pages, changing the priority, reading whatever file
// the input names as album art (a device or a FIFO could block).
bool acts_on_process(const std::string& arg) {
    return strcasecmp(arg.c_str(), "--?") == 0 || strcasecmp(arg.c_str(), "--priority") == 0 ||
           strcasecmp(arg.c_str(), "--ti") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Help texts go to standard output; keep the fuzzer's console readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"vorn"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < kMaxArguments; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    for (const std::string& arg : args) {
        if (acts_on_process(arg)) return 0;
    }
    EncoderParams* handle = encoder_create();
    if (handle == nullptr) return 0;
    vorn::FrontendOptions options;
    vorn::CommandLineNames names;
    vorn::parse_options(handle, options, args, names);
    encoder_close(handle);
    return 0;
}
