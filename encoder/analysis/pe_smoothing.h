// Perceptual-entropy smoothing for the constant- and average-bitrate loops:
// the PE of each frame is scaled against a filtered history of the last 19
// frames, so that the bit targets follow the music rather than single frames.
#pragma once

namespace vorn {

constexpr int kPeHistoryFrames = 19;

// Shifts the frame's PE sum into history (oldest first) and rescales
// pe[gr][ch] by 3350 * granules * channels / f, f being the filtered history,
// when f is positive.
void smooth_frame_pe(float history[kPeHistoryFrames], float pe[2][2], int granules_per_frame, int coded_channels);

}  // namespace vorn
