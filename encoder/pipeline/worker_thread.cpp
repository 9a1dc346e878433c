#include "pipeline/worker_thread.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorn {
namespace {

// How long a side spins before it sleeps: about the time one stage of a
// frame takes to come round again, a small part of a frame's time.
constexpr auto kSpinTime = std::chrono::microseconds(5);
constexpr int kChecksPerClockRead = 64;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Returns once counter holds target: spins for up to kSpinTime, then sleeps
// until the other side notifies.
void await_count(const std::atomic<uint32_t>& counter, uint32_t target) {
    const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < kChecksPerClockRead; ++i) {
            if (counter.load(std::memory_order_acquire) == target) return;
            relax();
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
    }
    for (uint32_t seen; (seen = counter.load(std::memory_order_acquire)) != target;) {
        counter.wait(seen, std::memory_order_acquire);
    }
}

}  // namespace

WorkerThread::WorkerThread() : thread_(&WorkerThread::run, this) {}

WorkerThread::~WorkerThread() {
    wait();
    stopping_ = true;
    post(nullptr, nullptr);
    thread_.join();
}

void WorkerThread::post(Job job, void* context) {
    job_ = job;
    context_ = context;
    posted_.store(posted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    posted_.notify_one();
}

void WorkerThread::wait() { await_count(finished_, posted_.load(std::memory_order_relaxed)); }

void WorkerThread::run() {
    for (uint32_t done = 0;;) {
        await_count(posted_, done + 1);
        if (stopping_) return;
        job_(context_);
        finished_.store(++done, std::memory_order_release);
        finished_.notify_one();
    }
}

}  // namespace vorn
