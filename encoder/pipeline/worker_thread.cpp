#include "pipeline/worker_thread.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorn {
namespace {

// How long a side spins before it sleeps: about the time a stage of one
// frame takes (some 50 to 150 us), so that a thread waiting for the next
// frame's job normally finds it without sleeping. Waking a sleeping thread
// costs tens of microseconds; with shorter spins those wake-ups ate a third
// of what the threads gained.
constexpr auto kSpinTime = std::chrono::microseconds(100);
constexpr int kChecksPerClockRead = 64;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

WorkerThread::WorkerThread() : thread_(&WorkerThread::run, this) {}

WorkerThread::~WorkerThread() {
    wait();
    stopping_ = true;
    post(nullptr, nullptr);
    thread_.join();
}

void WorkerThread::advance(std::atomic<uint32_t>& counter) {
    {
        // Under the mutex, so a side about to sleep sees either the new
        // count or the notification.
        std::lock_guard<std::mutex> lock(sleep_mutex_);
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    wake_.notify_all();
}

void WorkerThread::await_count(const std::atomic<uint32_t>& counter, uint32_t target) {
    const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < kChecksPerClockRead; ++i) {
            if (counter.load(std::memory_order_acquire) == target) return;
            relax();
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
    }
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    wake_.wait(lock, [&] { return counter.load(std::memory_order_acquire) == target; });
}

void WorkerThread::post(Job job, void* context) {
    job_ = job;
    context_ = context;
    advance(posted_);
}

void WorkerThread::wait() { await_count(finished_, posted_.load(std::memory_order_relaxed)); }

void WorkerThread::run() {
    for (uint32_t done = 0;;) {
        await_count(posted_, done + 1);
        if (stopping_) return;
        job_(context_);
        ++done;
        advance(finished_);
    }
}

}  // namespace vorn
