// The worker pool of batch mode with a stand-in encoder: the order jobs
// start in, each job run once, refusals, the skip rule and output folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/batch_run.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

std::vector<BatchJob> numbered_jobs(size_t count) {
    std::vector<BatchJob> jobs(count);
    for (size_t i = 0; i < count; ++i) {
        jobs[i].input.path = "in" + std::to_string(i);
        jobs[i].output = "out" + std::to_string(i);
    }
    return jobs;
}

BatchOutcome done() {
    BatchOutcome outcome;
    outcome.status = BatchStatus::kDone;
    return outcome;
}

// Sets a file's modification time to `seconds` since 1970.
void set_mtime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // The flag 0 follows links, and both the access and modification times are set. An ASSERT here
    // only returns from this helper.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BatchPoolTest, OneWorkerKeepsTheOrderAndManyRunEveryJobOnce) {
    const std::vector<BatchJob> jobs = numbered_jobs(40);
    std::mutex lock;
    std::vector<std::string> order;
    BatchConsole quiet(BatchVerbosity::kSilent, false, jobs.size(), 0);
    run_batch_jobs(jobs, 1, true, quiet, [&](const BatchJob& job) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(job.input.path);
        return done();
    });
    ASSERT_EQ(order.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(order[i], jobs[i].input.path);

    // Atomics cannot be moved, so the vector is sized once here; each worker increments the
    // counter of the job it runs.
    std::vector<std::atomic<int>> runs(jobs.size());
    BatchConsole console(BatchVerbosity::kSilent, false, jobs.size(), 0);
    run_batch_jobs(jobs, 8, true, console, [&](const BatchJob& job) {
        // substr(2) drops "in", leaving the job's index.
        ++runs[std::stoul(job.input.path.substr(2))];
        return done();
    });
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    // With eight workers, each of the 40 jobs must run exactly once and be counted as done.
    EXPECT_EQ(console.totals().done, jobs.size());
}

TEST(BatchPoolTest, RefusedJobsFailWithoutStartingAndUpToDateOutputsAreSkipped) {
    test::TempDir dir;
    std::vector<BatchJob> jobs(4);
    const char* names[] = {"newer", "older", "refused", "fresh"};
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].input.path = dir.file(std::string(names[i]) + ".wav");
        jobs[i].output = dir.file(std::string("out/") + names[i] + "/x.mp3");
        // All four inputs get the same modification time, so the outputs' times alone decide
        // whether they are up to date.
        test::write_file(jobs[i].input.path, {1});
        set_mtime(jobs[i].input.path, 2000000000);
    }
    jobs[2].refusal = "its output would also be written by another";
    // Only "newer" and "older" get outputs, so the folders of "fresh" must be created by the pool
    // before its encode runs.
    for (size_t i : {0, 1}) {
        std::filesystem::create_directories(std::filesystem::path(jobs[i].output).parent_path());
        test::write_file(jobs[i].output, {2});
    }
    set_mtime(jobs[0].output, 2000000000);  // as new as the input, as --preserve-modtime leaves it
    // One second older than its input makes this output out of date.
    set_mtime(jobs[1].output, 1999999999);
    EXPECT_TRUE(batch_output_up_to_date(jobs[0]));
    EXPECT_FALSE(batch_output_up_to_date(jobs[1]));

    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "--overwrite" : "");
        std::mutex lock;
        std::vector<std::string> encoded;
        BatchConsole console(BatchVerbosity::kSilent, false, jobs.size(), 0);
        run_batch_jobs(jobs, 2, overwrite, console, [&](const BatchJob& job) {
            struct stat folder;
            EXPECT_EQ(stat(std::filesystem::path(job.output).parent_path().c_str(), &folder), 0)
                << "the output's folders exist before the encode starts";
            std::lock_guard<std::mutex> guard(lock);
            encoded.push_back(job.input.path);
            return done();
        });
        std::sort(encoded.begin(), encoded.end());
        // "fresh" and "older" are encoded in either mode, and "newer" is encoded only with
        // overwrite. The refused job never reaches the encoder.
        std::vector<std::string> expected = {jobs[3].input.path, jobs[1].input.path};
        if (overwrite) expected.push_back(jobs[0].input.path);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(encoded, expected);
        const BatchTotals totals = console.totals();
        EXPECT_EQ(totals.skipped, overwrite ? 0u : 1u);
        ASSERT_EQ(totals.failed, 1u);
        // A refused job is counted as failed, with its refusal text as the failure message.
        EXPECT_EQ(totals.failures[0].second, jobs[2].refusal);
    }
}

}  // namespace
}  // namespace vorn
