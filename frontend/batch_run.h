// Running a batch: the plan (walk, names, this machine's shard), the worker
// pool, the skip rule, interruption and the exit code.
#pragma once

#include <functional>
#include <vector>

#include "frontend/batch_console.h"
#include "frontend/batch_names.h"
#include "frontend/frontend_options.h"
#include "frontend/options.h"

namespace vorn {

// Encodes one job's input into its output; called on a worker thread.
using BatchEncoder = std::function<BatchOutcome(const BatchJob&)>;

// Whether the output of `job` exists and is at least as new as its input.
bool batch_output_up_to_date(const BatchJob& job);

// Runs the jobs on `workers` threads, starting them in list order (one
// worker keeps that order exactly). A refused job fails without starting;
// an up-to-date output is skipped unless `overwrite`; the folders of an
// output are created before its encode. Once interrupted, no job starts.
void run_batch_jobs(const std::vector<BatchJob>& jobs, int workers, bool overwrite, BatchConsole& console,
                    const BatchEncoder& encode);

// Batch mode on the parsed command line (`argv` is parsed again for every
// job's own encoder). Returns the exit code: 0 when every file was encoded
// or skipped, 1 when any failed, 128 + the signal number when interrupted.
int run_batch(const FrontendOptions& options, const CommandLineNames& names, int argc, char** argv);

}  // namespace vorn
