// Polyphase analysis filterbank and MDCT: turns the PCM of one frame into the
// 576 spectral lines of every granule and channel.
#pragma once

namespace vorn {

struct EncoderState;
struct FilterbankState;

// Fills the constant tables of the filterbank (window, cosine factors, MDCT
// windows and twiddles). filterbank_mdct calls it on first use, so callers
// need not; calling it again does nothing.
void filterbank_init(FilterbankState& filterbank);

// left and right point at the frame's reference position p in the channel
// buffers; each coded channel is read from p to p + 576 * granules_per_frame
// + 479 (right only with two coded channels). Reads block_type and writes xr
// of state.side_info.granule[gr][ch]; updates the subband history. Input is
// in 16-bit units; the lines are in the decoder's units (full scale 1.0), so
// a standard decoder writing 16-bit PCM reproduces the input, delayed.
void filterbank_mdct(EncoderState& state, const float* left, const float* right);

}  // namespace vorn
