// Polyphase analysis filterbank and MDCT: turns the PCM of one frame into the
// 576 spectral lines of every granule and channel.
#pragma once

#include <cstdint>

#include "quantize/granule_info.h"

namespace vorn {

struct EncoderState;
struct FilterbankState;

// The transform of one frame: the block type the lines of each granule and
// channel are windowed for, and the lines themselves ([granule][channel]).
struct FrameSpectrum {
    int32_t block_type[2][2] = {};
    float xr[2][2][kGranuleLines];
};

// Fills the constant tables of the filterbank (window, cosine factors, MDCT
// windows and twiddles). filterbank_mdct calls it on first use, so callers
// need not; calling it again does nothing.
void filterbank_init(FilterbankState& filterbank);

// left and right point at the frame's reference position p in the channel
// buffers; each coded channel is read from p to p + 576 * granules_per_frame
// + 479 (right only with two coded channels). Reads block_type and writes xr
// of spectrum for every coded granule and channel; updates the subband
// history. Input is in 16-bit units; the lines are in the decoder's units
// (full scale 1.0), so a standard decoder writing 16-bit PCM reproduces the
// input, delayed.
void filterbank_mdct(EncoderState& state, const float* left, const float* right, FrameSpectrum& spectrum);

}  // namespace vorn
