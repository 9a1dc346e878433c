// What a batch run shows on standard error: one line per finished file, one
// overall progress line redrawn in place on a terminal, and the summary.
// Workers report from their threads; every print is one locked write.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/batch_names.h"
#include "frontend/batch_options.h"

namespace vorn {

enum class BatchStatus {
    kDone,
    kSkipped,
    kFailed,
    kStopped,  // an interrupt stopped it; nothing was written
};

// How one job ended.
struct BatchOutcome {
    BatchStatus status = BatchStatus::kFailed;
    // Why it failed or was skipped.
    std::string reason;
    // Seconds of audio encoded and of wall time taken (kDone).
    double audio_seconds = 0.0;
    double wall_seconds = 0.0;
};

// Counts of a run, for the summary and the exit code.
struct BatchTotals {
    size_t files = 0;
    size_t done = 0;
    size_t skipped = 0;
    size_t failed = 0;
    size_t stopped = 0;
    double audio_seconds = 0.0;
    // The failed inputs with their reasons, in the order they finished.
    std::vector<std::pair<std::string, std::string>> failures;
};

// A duration as "m:ss" or "h:mm:ss"; with `tenths`, "m:ss.s" or "h:mm:ss.s".
std::string batch_duration_text(double seconds, bool tenths = false);
// Captured messages as one line: line breaks become "; ", trailing ones go.
std::string batch_reason_text(std::string messages);

// "[ 3/16] in.wav -> out.mp3  0:30.0  41.3x  done" and the like.
std::string batch_file_line(size_t index, size_t total, const BatchJob& job, const BatchOutcome& outcome);
// "Files 3/16, audio 1:30 done, elapsed 0:04, about 0:17 left".
std::string batch_progress_line(const BatchTotals& totals, double elapsed, double seconds_left);
// The closing report: counts, each failure with its reason, total audio,
// wall time and speed; a note when a signal stopped the run.
std::string batch_summary_text(const BatchTotals& totals, double wall_seconds, int signal);

class BatchConsole {
public:
    // `total_bytes`: the input bytes of all jobs, for the estimate of the
    // time left.
    BatchConsole(BatchVerbosity verbosity, bool terminal, size_t files, uint64_t total_bytes);

    // Called by workers as each job ends.
    void finished(const BatchJob& job, const BatchOutcome& outcome);
    // Redraws the progress line (on a terminal, at normal verbosity).
    void refresh();
    // Takes the progress line away and prints the summary.
    void summary(int signal);

    BatchTotals totals() const;

private:
    double elapsed() const;
    double seconds_left() const;
    std::string progress_text() const;
    void write(const std::string& text);

    const BatchVerbosity verbosity_;
    const bool show_progress_;
    const uint64_t total_bytes_;
    const std::chrono::steady_clock::time_point start_;

    mutable std::mutex lock_;
    BatchTotals totals_;
    size_t finished_ = 0;
    // Input bytes of the finished jobs, and of those that took encoding time.
    uint64_t finished_bytes_ = 0;
    uint64_t worked_bytes_ = 0;
    bool progress_shown_ = false;
};

}  // namespace vorn
