#include "frontend/interrupt.h"

#include <atomic>
#include <csignal>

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

}  // namespace vorn
