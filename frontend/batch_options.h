// What the command line asks of batch mode: the inputs (files and folders),
// the number of workers, whether existing outputs are encoded again, this
// machine's share of the collection and how much the console shows.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Most workers --jobs accepts.
constexpr int kMaxBatchJobs = 1024;

enum class BatchVerbosity {
    kNormal,  // one line per file, the progress line on a terminal, the summary
    kQuiet,   // --quiet: failures and the summary
    kSilent,  // --silent: nothing
};

struct BatchOptions {
    bool enabled = false;
    // Every file name of the command line, in its order.
    std::vector<std::string> inputs;
    // Workers; 0 means one per online processor.
    int jobs = 0;
    bool overwrite = false;
    // Keep the inputs whose index in the sorted list is shard_index modulo
    // shard_count.
    int shard_index = 0;
    int shard_count = 1;
    BatchVerbosity verbosity = BatchVerbosity::kNormal;
    // The first option given that only batch mode uses ("" when none), so
    // that it is refused without --batch.
    std::string batch_only_option;
};

// The workers to start: `jobs`, or one per online processor.
int batch_worker_count(const BatchOptions& batch);

// Reads "K/N" with 0 <= K < N; false when the text is not of that form.
bool parse_shard(const char* text, int& index, int& count);

}  // namespace vorn
