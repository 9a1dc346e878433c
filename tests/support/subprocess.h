// Runs a program as a child process and collects what it wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct ProcessResult {
    // The exit status as the program returned it from main, read as a signed
    // byte (so a return of -1 reads -1); 128 + the number for a signal.
    int exit_code = 0;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Environment variables to set (value) or remove (nullopt) in the child;
    // VORNOPT is removed unless given here.
    std::map<std::string, std::optional<std::string>> env;
    // Bytes for the child's standard input (closed after them).
    std::string input;
    // File to connect to standard input instead (then `input` is unused).
    std::string stdin_file;
    // File to connect to standard output instead of a pipe (e.g. /dev/full).
    std::string stdout_file;
    // Working directory of the child; empty keeps the current one.
    std::string cwd;
    // Sends `signal` to the child once, as soon as its standard error holds
    // `signal_after`.
    std::string signal_after;
    int signal = 0;
};

// args[0] is the program path. Stops the child after 60 seconds.
ProcessResult run_process(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace vorn::test
