// The polyphase lowpass and highpass: band edges snapped to the 32 subbands
// and the per-subband gains the filterbank applies.
#pragma once

namespace vorn {

struct EncoderState;

// Computes the filter edges of state.config (fractions of the Nyquist
// frequency) from its lowpass and highpass frequencies and the given widths
// (negative = automatic), and fills state.subband_gain. A highpass too low to
// realise is dropped with a warning through the message callback.
void set_filter_edges(EncoderState& state, int lowpass_width, int highpass_width);

}  // namespace vorn
