/*
 * Runs a program as a child process with optional input, working directory and environment
 * changes, and collects its standard output, standard error and exit code. run_process creates
 * three pipes and forks; child redirects the standard streams and execs the program. The parent
 * then polls in a single loop, writing input without blocking and reading both outputs until both
 * reach end of file, within 60 seconds. It can send a signal once given text appears on standard
 * error.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vorn::test {
namespace {

constexpr int kTimeoutMs = 60000;

void child(const std::vector<std::string>& args, const ProcessOptions& options, int in_fd, int out_fd,
           int err_fd) {
    if (!options.stdin_file.empty()) {
        int fd = open(options.stdin_file.c_str(), O_RDONLY);
        // Exit code 126 marks a failure to set up the child, 127 a program that could not be
        // executed.
        if (fd < 0) _exit(126);
        dup2(fd, STDIN_FILENO);
    } else {
        dup2(in_fd, STDIN_FILENO);
    }
    if (!options.stdout_file.empty()) {
        // Opened without O_CREAT or O_TRUNC, so the file must already exist.
        int fd = open(options.stdout_file.c_str(), O_WRONLY);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
    } else {
        dup2(out_fd, STDOUT_FILENO);
    }
    dup2(err_fd, STDERR_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Removed before the env overrides, so the child sees VORNOPT only if options.env sets it. An
    // entry without a value removes that variable.
    unsetenv("VORNOPT");
    for (const auto& [name, value] : options.env) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so args[0] must be a path to the program.
    execv(argv[0], argv.data());
    _exit(127);
}

long elapsed_ms(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& args, const ProcessOptions& options) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    ProcessResult result;
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        result.exit_code = 999;
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        child(args, options, in_pipe[0], out_pipe[1], err_pipe[1]);
    }
    // The parent closes the child's ends, so a read returns 0 once the child and its descendants
    // have closed their write ends.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Writing to a child that has closed its input then fails with an error instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        // Empty input gives the child end of file on its first read.
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[65536];
    bool signalled = false;
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        const long left = kTimeoutMs - elapsed_ms(start);
        if (left <= 0) {
            // On timeout the child is killed, and the waitpid below still reaps it, giving 128 +
            // 9.
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, nfds_t(n), int(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += size_t(w);
                // A write error other than EAGAIN abandons the rest of the input.
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written >= options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            if (r > 0) {
                sink.append(buffer, size_t(r));
                // The search runs over all standard error received so far, after a read from
                // either pipe. signalled limits it to one signal.
                if (!signalled && options.signal != 0 && !options.signal_after.empty() &&
                    result.err.find(options.signal_after) != std::string::npos) {
                    kill(pid, options.signal);
                    signalled = true;
                }
            } else {
                // End of file or a read error closes that output and drops it from the poll set.
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        // The signed char cast turns exit status 255 into -1. A signal death gives 128 + the
        // signal number, for example 143 for SIGTERM.
        result.exit_code = int(static_cast<signed char>(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace vorn::test
