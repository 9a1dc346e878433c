/*
 * Turns the walked inputs into jobs and runs them on a pool of threads. run_batch walks the
 * arguments, names the outputs, keeps this shard's jobs, adds one refused job per unreadable
 * folder, and passes the list to run_batch_jobs. Each worker takes the next index from a shared
 * counter and runs it through run_one, which refuses, skips or encodes the job, and hands the
 * outcome to the console. The calling thread waits, redraws the progress line and finally joins
 * the workers.
 */
#include "frontend/batch_run.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "frontend/batch_job.h"
#include "frontend/batch_walk.h"
#include "frontend/console.h"
#include "frontend/interrupt.h"

namespace vorn {
namespace {

// How often the progress line is redrawn while files run.
constexpr auto kRefreshInterval = std::chrono::milliseconds(500);

// Builds an outcome that carries only a reason; its status stays at the value a default
// BatchOutcome holds.
BatchOutcome failed(std::string reason) {
    BatchOutcome outcome;
    outcome.reason = std::move(reason);
    return outcome;
}

// Compares seconds first and nanoseconds only on a tie, so equal times count as not older: {5 s, 0
// ns} against {5 s, 0 ns} is true, while {4 s, 999 ns} against {5 s, 0 ns} is false.
bool is_not_older(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Creates the folders of an output that do not exist yet.
bool create_output_folders(const std::string& output, std::string& reason) {
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    // A bare name such as "x.mp3" has an empty parent path, so there is no folder to create.
    if (folder.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) return true;
    reason = "could not create the folder '" + folder.string() + "': " + error.message();
    return false;
}

// The checks run in this order. A refused job fails before its files are looked at. An up-to-date
// output is skipped before any folder is made. Only after that are folders created and the encoder
// called.
BatchOutcome run_one(const BatchJob& job, bool overwrite, const BatchEncoder& encode) {
    if (!job.refusal.empty()) return failed(job.refusal);
    if (!overwrite && batch_output_up_to_date(job)) {
        BatchOutcome outcome;
        outcome.status = BatchStatus::kSkipped;
        outcome.reason = "the output is up to date";
        return outcome;
    }
    std::string reason;
    if (!create_output_folders(job.output, reason)) return failed(reason);
    return encode(job);
}

}  // namespace

bool batch_output_up_to_date(const BatchJob& job) {
    struct stat input;
    struct stat output;
    // Any stat failure, a missing output included, counts as not up to date, so the job is
    // encoded.
    if (stat(job.input.path.c_str(), &input) != 0 || stat(job.output.c_str(), &output) != 0) return false;
    // At least as new, not strictly newer: --preserve-modtime gives the
    // output its input's time.
    return S_ISREG(output.st_mode) && is_not_older(output.st_mtim, input.st_mtim);
}

void run_batch_jobs(const std::vector<BatchJob>& jobs, int workers, bool overwrite, BatchConsole& console,
                    const BatchEncoder& encode) {
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
    auto work = [&] {
        while (!interrupted()) {
            // The counter hands out each index once. After an interrupt no worker takes a new job,
            // but a job already started runs to its end.
            const size_t index = next++;
            if (index >= jobs.size()) break;
            console.finished(jobs[index], run_one(jobs[index], overwrite, encode));
        }
        std::lock_guard<std::mutex> guard(lock);
        --running;
        ended.notify_all();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        // The lock covers both the start and the increment. A worker that ends at once therefore
        // decrements running only after it has been counted.
        std::lock_guard<std::mutex> guard(lock);
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: run on those there are
        }
        ++running;
    }
    // When no thread could be started, the caller runs the jobs itself. It is counted first, so
    // that its own decrement brings running back to zero.
    if (threads.empty()) {
        ++running;
        work();
    }
    std::unique_lock<std::mutex> guard(lock);
    while (running > 0) {
        ended.wait_for(guard, kRefreshInterval);
        // The lock is released during the redraw so that ending workers are not held up. The wait
        // wakes at least once per interval to redraw.
        guard.unlock();
        console.refresh();
        guard.lock();
    }
    guard.unlock();
    for (std::thread& thread : threads) thread.join();
}

int run_batch(const FrontendOptions& options, const CommandLineNames& names, int argc, char** argv) {
    const BatchOptions& batch = names.batch;
    catch_interrupts();
    BatchWalk walk = walk_batch_inputs(batch.inputs, BatchWalkRules{is_mpeg_format(options.input_format)});
    const bool found_inputs = !walk.inputs.empty();
    std::vector<BatchJob> jobs = select_shard(plan_batch_outputs(std::move(walk.inputs), names.out_dir, ".mp3"),
                                              batch.shard_index, batch.shard_count);
    // Unreadable folders are added as refused jobs after the shard is chosen, so every shard's run
    // reports them.
    for (const BatchWalkProblem& problem : walk.problems) {
        BatchJob job;
        job.input.path = problem.path;
        job.refusal = "could not read the folder: " + problem.reason;
        jobs.push_back(std::move(job));
    }
    uint64_t total_bytes = 0;
    for (const BatchJob& job : jobs) total_bytes += job.input.size;
    if (!found_inputs && walk.problems.empty() && batch.verbosity != BatchVerbosity::kSilent) {
        error_printf(
            "No inputs found. Folders are searched for .wav, .wave, .aif, .aiff, .aifc, .flac\n"
            "and .oga files; .mp3, .mp2 and .mp1 files too with --mp3input.\n");
    }

    BatchConsole console(batch.verbosity, console_is_terminal(), jobs.size(), total_bytes);
    // For example, 8 workers and 3 jobs give 3 threads, and an empty job list still gives 1.
    const int workers = std::max(1, std::min(batch_worker_count(batch), int(jobs.size())));
    const BatchCommandLine command_line{argc, argv};
    run_batch_jobs(jobs, workers, batch.overwrite, console,
                   [&](const BatchJob& job) { return encode_batch_job(command_line, job); });
    console.summary(interrupt_signal());
    if (interrupted()) return interrupt_exit_code();
    return console.totals().failed > 0 ? 1 : 0;
}

}  // namespace vorn
