// A thread of the encoder's own that runs one job at a time for its owner.
// The owner posts a job and later waits for it; the thread sleeps in between.
// Posting publishes everything the owner wrote before it to the job, and
// waiting publishes everything the job wrote to the owner (release and
// acquire on the two counters below), so the data of a job needs no lock.
// Both sides spin a little before they sleep: a frame is shorter than the
// time the kernel takes to wake a thread that went to sleep. Sleeping and
// waking go through a mutex and a condition variable, which cannot lose a
// wake-up that comes between the last look at a counter and the sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vorn {

class WorkerThread {
public:
    using Job = void (*)(void* context);

    // Starts the thread; throws std::system_error when none can be started.
    WorkerThread();
    // Waits for the posted job, then ends and joins the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs job(context) on the thread. The job posted before must have been
    // waited for. Jobs never throw.
    void post(Job job, void* context);
    // Returns once the job posted last has finished (at once when none is open).
    void wait();

private:
    void run();
    // Raises counter by one and wakes the other side if it sleeps.
    void advance(std::atomic<uint32_t>& counter);
    // Returns once counter holds target.
    void await_count(const std::atomic<uint32_t>& counter, uint32_t target);

    Job job_ = nullptr;
    void* context_ = nullptr;
    bool stopping_ = false;
    std::atomic<uint32_t> posted_{0};    // jobs posted so far
    std::atomic<uint32_t> finished_{0};  // jobs finished so far
    std::mutex sleep_mutex_;
    std::condition_variable wake_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vorn
