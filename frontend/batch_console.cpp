/*
 * Formats and prints what a batch run reports on standard error. Free functions build the text:
 * durations, one line per finished file, the overall progress line and the closing summary.
 * BatchConsole keeps the running totals and byte tallies behind one mutex. Workers call finished()
 * as each job ends, which updates the counts and writes the file line followed by a fresh progress
 * line. refresh() redraws only the progress line, and summary() clears it before printing the
 * report. The time-left estimate scales elapsed time by the ratio of unfinished input bytes to
 * bytes that took encoding work.
 */
#include "frontend/batch_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "frontend/console.h"

namespace vorn {
namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
// Back to the start of the line and clear it (terminals only).
constexpr const char* kClearLine = "\r\033[K";

// Formats into a fixed 256-byte buffer; snprintf truncates anything longer and still terminates
// it, so the result holds at most 255 characters.
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// Columns of the terminal on standard error: a progress line that wrapped
// could no longer be redrawn in place.
size_t terminal_columns() {
    constexpr size_t kDefaultColumns = 80;
    struct winsize size {};
    // When the ioctl fails, for example because standard error is not a terminal, or when it
    // reports zero columns, the width falls back to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

// A zero or negative wall time gives "-" instead of dividing; 30 s of audio in 0.5 s gives
// "60.0x".
std::string speed_text(double audio_seconds, double wall_seconds) {
    if (wall_seconds <= 0.0) return "-";
    return format("%.1fx", audio_seconds / wall_seconds);
}

}  // namespace

std::string batch_duration_text(double seconds, bool tenths) {
    const double step = tenths ? 10.0 : 1.0;
    // Rounds once, to whole units, before splitting, so a carry reaches the minutes: 59.96 s with
    // tenths gives 600 units, so total is 60 and the text is "1:00.0". Without tenths, 59.6 s
    // gives "1:00". Zero or negative input gives "0:00".
    const long units = seconds > 0.0 ? long(seconds * step + 0.5) : 0;
    const long total = long(double(units) / step);
    const long hours = total / kSecondsPerHour;
    // Minutes wrap within the hour: 3725 s gives 1 h, 62 % 60 = 2 min and 5 s, so the text is
    // "1:02:05".
    const long minutes = total / kSecondsPerMinute % kSecondsPerMinute;
    const long rest = total % kSecondsPerMinute;
    std::string text = hours > 0 ? format("%ld:%02ld:%02ld", hours, minutes, rest) : format("%ld:%02ld", minutes, rest);
    if (tenths) text += format(".%ld", units % 10);
    return text;
}

std::string batch_reason_text(std::string messages) {
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == ' ')) messages.pop_back();
    // The search resumes at the replacement, which holds no line break; "a\nb\n\n" first loses its
    // trailing breaks and then becomes "a; b".
    for (size_t pos = messages.find('\n'); pos != std::string::npos; pos = messages.find('\n', pos)) {
        messages.replace(pos, 1, "; ");
    }
    return messages;
}

std::string batch_file_line(size_t index, size_t total, const BatchJob& job, const BatchOutcome& outcome) {
    // The index is padded to as many digits as the total so that the lines align; a total of 16
    // gives width 2 and "[ 3/16] ".
    const int width = int(std::to_string(total).size());
    std::string line = format("[%*zu/%zu] ", width, index, total) + job.input.path;
    // A folder that could not be read has no output.
    if (!job.output.empty()) line += " -> " + job.output;
    line += "  ";
    switch (outcome.status) {
        case BatchStatus::kDone:
            line += batch_duration_text(outcome.audio_seconds, true) + "  " +
                    speed_text(outcome.audio_seconds, outcome.wall_seconds) + "  done";
            break;
        case BatchStatus::kSkipped: line += "skipped: " + outcome.reason; break;
        case BatchStatus::kFailed: line += "failed: " + outcome.reason; break;
        case BatchStatus::kStopped: line += "stopped"; break;
    }
    return line + "\n";
}

std::string batch_progress_line(const BatchTotals& totals, double elapsed, double seconds_left) {
    // Every status counts as finished; the difference from totals.files is the jobs still running
    // or not yet started.
    const size_t finished = totals.done + totals.skipped + totals.failed + totals.stopped;
    std::string line = format("Files %zu/%zu", finished, totals.files);
    if (totals.failed > 0) line += format(" (%zu failed)", totals.failed);
    line += ", audio " + batch_duration_text(totals.audio_seconds) + " done, elapsed " +
            batch_duration_text(elapsed);
    // A negative estimate, which seconds_left() gives before any work is measured, leaves this
    // part out.
    if (seconds_left >= 0.0) line += ", about " + batch_duration_text(seconds_left) + " left";
    return line;
}

std::string batch_summary_text(const BatchTotals& totals, double wall_seconds, int signal) {
    std::string text = format("Encoded %zu, skipped %zu, failed %zu of %zu files\n", totals.done, totals.skipped,
                              totals.failed, totals.files);
    // Only a run stopped by a signal gets this line; it counts the jobs that never reported as not
    // started.
    if (signal != 0) {
        const size_t finished = totals.done + totals.skipped + totals.failed + totals.stopped;
        text += format("Stopped by %s: %zu encodes stopped, %zu not started\n", signal_name(signal),
                       totals.stopped, totals.files - finished);
    }
    if (!totals.failures.empty()) {
        text += "Failed:\n";
        for (const auto& [input, reason] : totals.failures) text += "  " + input + ": " + reason + "\n";
    }
    // Audio is shown with tenths and wall time in whole seconds; the speed is their ratio.
    text += "Audio " + batch_duration_text(totals.audio_seconds, true) + " in " + batch_duration_text(wall_seconds) +
            " wall time, " + speed_text(totals.audio_seconds, wall_seconds) + " real time\n";
    return text;
}

// The progress line is drawn only on a terminal at normal verbosity, so quiet and silent runs
// never redraw anything in place.
BatchConsole::BatchConsole(BatchVerbosity verbosity, bool terminal, size_t files, uint64_t total_bytes)
    : verbosity_(verbosity),
      show_progress_(terminal && verbosity == BatchVerbosity::kNormal),
      total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()) {
    totals_.files = files;
}

double BatchConsole::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// From the input bytes still to go at the pace of those encoded so far; -1
// while nothing was encoded yet.
double BatchConsole::seconds_left() const {
    // Skipped and stopped jobs add to finished_bytes_ but not to worked_bytes_, so they shrink the
    // bytes left without setting the pace. For example, with 1000 bytes in total, 400 finished,
    // 200 of them worked and 10 s elapsed, the estimate is 10 × 600 / 200 = 30 s.
    if (worked_bytes_ == 0) return -1.0;
    const uint64_t left = total_bytes_ > finished_bytes_ ? total_bytes_ - finished_bytes_ : 0;
    return elapsed() * double(left) / double(worked_bytes_);
}

std::string BatchConsole::progress_text() const {
    std::string line = batch_progress_line(totals_, elapsed(), seconds_left());
    const size_t columns = terminal_columns();
    // The line is cut to one column short of the width, so 80 columns give at most 79 characters
    // and the cursor never wraps to a new row.
    if (line.size() >= columns) line.resize(columns - 1);
    // Clearing first keeps a shorter line from leaving the tail of a longer earlier one on screen.
    return kClearLine + line;
}

void BatchConsole::write(const std::string& text) {
    if (!text.empty()) console_write(text);
}

void BatchConsole::finished(const BatchJob& job, const BatchOutcome& outcome) {
    std::lock_guard<std::mutex> lock(lock_);
    // This counter numbers the file lines, so a line's index follows the order in which jobs
    // finished rather than the input order.
    ++finished_;
    finished_bytes_ += job.input.size;
    switch (outcome.status) {
        case BatchStatus::kDone:
            ++totals_.done;
            totals_.audio_seconds += outcome.audio_seconds;
            worked_bytes_ += job.input.size;
            break;
        case BatchStatus::kSkipped: ++totals_.skipped; break;
        case BatchStatus::kFailed:
            ++totals_.failed;
            worked_bytes_ += job.input.size;
            totals_.failures.emplace_back(job.input.path, outcome.reason);
            break;
        case BatchStatus::kStopped: ++totals_.stopped; break;
    }
    const bool failed = outcome.status == BatchStatus::kFailed;
    // The totals are updated above before this return, so quiet and silent runs still get full
    // counts for totals() and the summary.
    if (verbosity_ == BatchVerbosity::kSilent || (verbosity_ == BatchVerbosity::kQuiet && !failed)) return;
    std::string text = batch_file_line(finished_, totals_.files, job, outcome);
    // Clears the progress line, writes the file line, which ends in a newline, and redraws the
    // progress line below it, all as one write under the lock so that other workers cannot
    // interleave.
    if (show_progress_) text = kClearLine + text + progress_text();
    progress_shown_ = show_progress_;
    write(text);
}

void BatchConsole::refresh() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!show_progress_) return;
    progress_shown_ = true;
    write(progress_text());
}

void BatchConsole::summary(int signal) {
    std::lock_guard<std::mutex> lock(lock_);
    if (verbosity_ == BatchVerbosity::kSilent) return;
    // The clear sequence is sent only if a progress line was drawn, so output that is not on a
    // terminal gets no escape codes.
    std::string text = progress_shown_ ? kClearLine : "";
    write(text + batch_summary_text(totals_, elapsed(), signal));
}

// Returns a copy taken under the lock, so callers can read it while workers keep reporting.
BatchTotals BatchConsole::totals() const {
    std::lock_guard<std::mutex> lock(lock_);
    return totals_;
}

}  // namespace vorn
