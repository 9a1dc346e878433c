// The encoding progress display: banner lines when a file starts and a
// one-line table of frames, CPU and real time, estimates, speed and time
// remaining, refreshed while the encoder runs.
#pragma once

#include <string>

#include "encoder/encoder.h"
#include "frontend/frontend_options.h"
#include "frontend/histogram.h"

namespace vorn {

struct ProgressState {
    bool started = false;
    double last_update_time = 0.0;
    int last_update_frame = 0;
    double last_real = 0.0;
    double last_cpu = 0.0;
    double real_total = 0.0;
    double cpu_total = 0.0;
    double real_estimate = 0.0;
    double cpu_estimate = 0.0;
    double real_speed = 0.0;
    double cpu_speed = 0.0;
    int column_width = 0;
    // The bitrate histogram under the line, when it is shown.
    bool show_histogram = false;
    HistogramState histogram;
};

void progress_begin(ProgressState& state, EncoderParams* handle, const FrontendOptions& options,
                    const char* in_name, const char* out_name);
void progress_update(ProgressState& state, EncoderParams* handle, const FrontendOptions& options);
void progress_end(ProgressState& state, EncoderParams* handle, const FrontendOptions& options);

// Whether the line is refreshed at `frames` frames and real time `now`
// (seconds): with no interval at every 100 frames (and again while the count
// stays at the last refreshed value); with an interval at frames 0 and 9 and
// then whenever that many seconds have passed or the clock went back.
bool progress_due(ProgressState& state, int frames, float interval, double now);

// A duration in the display's format followed by `mark`: "   m:ss", "h:mm:ss",
// or "N h" from 100 hours on.
std::string format_progress_time(double seconds, char mark);

// The two lines that introduce an encode ("Encoding a to b", "Encoding as ...").
std::string encoding_banner(EncoderParams* handle, const char* in_name, const char* out_name, int width);

}  // namespace vorn
