// What a batch run prints: the file lines, the progress line, the summary,
// and each worker's messages kept apart from the others'.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "frontend/batch_console.h"
#include "frontend/console.h"

namespace vorn {
namespace {

// Only the input path and the output name are set. An empty output stands for a failure that comes
// before any output name exists.
BatchJob job(const std::string& input, const std::string& output) {
    BatchJob j;
    j.input.path = input;
    j.output = output;
    return j;
}

// Builds an outcome from a status, an optional reason, the audio length and the wall time.
BatchOutcome outcome(BatchStatus status, std::string reason = "", double audio = 0.0, double wall = 0.0) {
    BatchOutcome o;
    o.status = status;
    o.reason = std::move(reason);
    o.audio_seconds = audio;
    o.wall_seconds = wall;
    return o;
}

// Times are rounded to the nearest second (59.5 gives "1:00") or, with tenths, to the nearest
// tenth (59.96 carries into "1:00.0"). Negative values read as 0:00, and the hours field has no
// upper bound.
TEST(BatchConsoleTest, DurationsReadAsClockTimes) {
    const struct {
        double seconds;
        bool tenths;
        const char* text;
    } cases[] = {
        {0.0, false, "0:00"},   {-3.0, false, "0:00"},       {59.4, false, "0:59"},     {59.5, false, "1:00"},
        {3599.0, false, "59:59"}, {3600.0, false, "1:00:00"}, {360000.0, false, "100:00:00"},
        {1.46, true, "0:01.5"}, {59.96, true, "1:00.0"},     {3725.25, true, "1:02:05.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(batch_duration_text(c.seconds, c.tenths), c.text) << c.seconds;
}

TEST(BatchConsoleTest, FileLinesSayWhereEachFileWentAndHowItEnded) {
    const BatchJob j = job("in/a.wav", "out/a.mp3");
    // The index is padded to the width of the total ("[ 3/16]"). The speed is audio over wall
    // time: 30 / 0.75 = 40.0x.
    EXPECT_EQ(batch_file_line(3, 16, j, outcome(BatchStatus::kDone, "", 30.0, 0.75)),
              "[ 3/16] in/a.wav -> out/a.mp3  0:30.0  40.0x  done\n");
    EXPECT_EQ(batch_file_line(12, 16, j, outcome(BatchStatus::kSkipped, "the output is up to date")),
              "[12/16] in/a.wav -> out/a.mp3  skipped: the output is up to date\n");
    EXPECT_EQ(batch_file_line(1, 1, j, outcome(BatchStatus::kFailed, "Could not find \"in/a.wav\".")),
              "[1/1] in/a.wav -> out/a.mp3  failed: Could not find \"in/a.wav\".\n");
    EXPECT_EQ(batch_file_line(2, 9, j, outcome(BatchStatus::kStopped)), "[2/9] in/a.wav -> out/a.mp3  stopped\n");
    // With an empty output name, the " -> output" part is left out.
    EXPECT_EQ(batch_file_line(2, 9, job("in/locked", ""), outcome(BatchStatus::kFailed, "x")),
              "[2/9] in/locked  failed: x\n");
    // A multi-line reason becomes one line: the lines are joined with "; " and the trailing
    // newline is dropped.
    EXPECT_EQ(batch_reason_text("Warning: corrupt\nCan't init infile 'a'\n"), "Warning: corrupt; Can't init infile 'a'");
}

TEST(BatchConsoleTest, ProgressAndSummaryCountTheRun) {
    BatchTotals totals;
    totals.files = 20;
    totals.done = 5;
    totals.skipped = 2;
    totals.failed = 1;
    totals.audio_seconds = 150.0;
    totals.failures = {{"in/bad.wav", "Warning: corrupt or unsupported WAVE format"}};
    // Files counts done + skipped + failed = 8. 65 s and 125 s read as 1:05 and 2:05.
    EXPECT_EQ(batch_progress_line(totals, 65.0, 125.0),
              "Files 8/20 (1 failed), audio 2:30 done, elapsed 1:05, about 2:05 left");
    // With no failures the "(… failed)" part is absent, and a negative time left drops the "about
    // … left" part.
    EXPECT_EQ(batch_progress_line(BatchTotals{}, 0.0, -1.0), "Files 0/0, audio 0:00 done, elapsed 0:00");
    // 150 s of audio in 10 s of wall time gives 15.0x. A signal of 0 adds no stop line.
    EXPECT_EQ(batch_summary_text(totals, 10.0, 0),
              "Encoded 5, skipped 2, failed 1 of 20 files\n"
              "Failed:\n"
              "  in/bad.wav: Warning: corrupt or unsupported WAVE format\n"
              "Audio 2:30.0 in 0:10 wall time, 15.0x real time\n");
    totals.stopped = 3;
    const std::string stopped = batch_summary_text(totals, 10.0, SIGTERM);
    // Not started = 20 - 5 - 2 - 1 - 3 = 9.
    EXPECT_NE(stopped.find("Stopped by SIGTERM: 3 encodes stopped, 9 not started\n"), std::string::npos)
        << stopped;
}

TEST(BatchConsoleTest, TheConsoleCountsWhatWorkersReport) {
    BatchConsole console(BatchVerbosity::kSilent, false, 4, 400);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        // Four threads report at once, so the totals below show whether concurrent reports are all
        // kept.
        workers.emplace_back([&console, i] {
            const BatchStatus status = i == 0 ? BatchStatus::kFailed : BatchStatus::kDone;
            console.finished(job("in" + std::to_string(i), "out"), outcome(status, "reason", 2.0, 1.0));
        });
    }
    for (std::thread& worker : workers) worker.join();
    const BatchTotals totals = console.totals();
    EXPECT_EQ(totals.done, 3u);
    EXPECT_EQ(totals.failed, 1u);
    // Only the three done files add audio: 3 × 2.0 = 6.0, while the failed file's 2.0 s is left
    // out.
    EXPECT_DOUBLE_EQ(totals.audio_seconds, 6.0);
    ASSERT_EQ(totals.failures.size(), 1u);
    // Only the failed job's input appears in the failures list.
    EXPECT_EQ(totals.failures[0].first, "in0");
}

TEST(BatchConsoleTest, EachThreadCapturesOnlyItsOwnMessages) {
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    std::vector<std::string> captured(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&captured, t] {
            // Each thread has its own capture, so the expected string for a thread holds only that
            // thread's own number.
            ConsoleCapture capture(captured[size_t(t)]);
            for (int m = 0; m < kMessages; ++m) {
                error_printf("%d;", t);
                // console_printf output is expected to stay out of the capture. Only error_printf
                // text is kept.
                console_printf("dropped");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string expected;
        for (int m = 0; m < kMessages; ++m) expected += std::to_string(t) + ";";
        EXPECT_EQ(captured[size_t(t)], expected);
    }

    std::string outer;
    std::string inner;
    {
        ConsoleCapture first(outer);
        error_printf("a");
        {
            // While the inner capture lives it takes "b". When it ends, the outer capture receives
            // messages again.
            ConsoleCapture second(inner);
            error_printf("b");
        }
        error_printf("c");
    }
    EXPECT_EQ(outer, "ac");
    EXPECT_EQ(inner, "b");
}

}  // namespace
}  // namespace vorn
