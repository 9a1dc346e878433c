// A thread of the encoder's own that runs one job at a time for its owner.
// The owner posts a job and later waits for it; the thread sleeps in between.
// Posting publishes everything the owner wrote before it to the job, and
// waiting publishes everything the job wrote to the owner (release and
// acquire on the two counters below), so the data of a job needs no lock.
// Both sides spin a little before they sleep: a frame is shorter than the
// time the kernel takes to wake a thread that went to sleep.
#pragma once

#include <atomic>
#include <cstdint>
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

    Job job_ = nullptr;
    void* context_ = nullptr;
    bool stopping_ = false;
    std::atomic<uint32_t> posted_{0};    // jobs posted so far
    std::atomic<uint32_t> finished_{0};  // jobs finished so far
    std::thread thread_;
};

}  // namespace vorn
