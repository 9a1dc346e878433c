// The bitrate histogram drawn under the progress line: frames per bitrate,
// a bar of the time remaining and the shares of channel modes and block
// types. It is redrawn in place on a terminal and appended on a pipe.
#pragma once

#include "encoder/encoder.h"

namespace vorn {

constexpr int kBitrateCount = 14;

struct HistogramState {
    int bitrates[kBitrateCount] = {};
    int min_index = -1;
    int max_index = -1;
    int lines_printed = 0;
    // MP3 bytes written so far for the current file.
    double output_bytes = 0.0;
};

// Reads the bitrate table and finds the two limits. Returns 0, or -1 after a
// message when either bitrate is not in the table.
int histogram_setup(HistogramState& state, EncoderParams* handle, int min_kbps, int max_kbps);
// Moves the cursor back over the last histogram.
void histogram_cursor_back(HistogramState& state);
// Prints the histogram after the progress line.
void histogram_print(HistogramState& state, EncoderParams* handle);

}  // namespace vorn
