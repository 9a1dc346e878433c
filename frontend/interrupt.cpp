#include "frontend/interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace vorn {
namespace {

// Exit codes of processes ended by a signal start here.
constexpr int kSignalExitBase = 128;

// Set from the signal handler, so it is a lock-free atomic, the one kind of
// object a handler may write besides volatile sig_atomic_t.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note_signal(int number) {
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
}

// The output a single-file run is writing, for its signal handler: a plain
// buffer (the handler may not allocate) guarded by a flag that is set only
// while the buffer holds a whole name.
std::atomic<bool> g_removal_installed{false};
std::atomic<bool> g_output_noted{false};
char g_output_path[PATH_MAX];

void remove_output_and_end(int number) {
    if (g_output_noted.load()) unlink(g_output_path);
    // Ends the process by the same signal, so the caller sees what it sent.
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes resume after the handler; the run looks at the note
    // at its next block.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() { return g_signal.load(); }

int interrupt_exit_code() { return kSignalExitBase + interrupt_signal(); }

void remove_output_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = remove_output_and_end;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
    g_removal_installed.store(true);
}

void set_interrupted_output(const std::string& temporary_name) {
    if (!g_removal_installed.load()) return;
    g_output_noted.store(false);
    if (temporary_name.empty() || temporary_name.size() >= sizeof g_output_path) return;
    std::memcpy(g_output_path, temporary_name.c_str(), temporary_name.size() + 1);
    g_output_noted.store(true);
}

}  // namespace vorn
