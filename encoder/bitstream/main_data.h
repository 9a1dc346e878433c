// Main data of one frame: scalefactors and Huffman-coded lines of every
// granule and channel, in the order of the side information.
#pragma once

#include "config/encoder_state.h"

namespace vorn {

// Writes the main data of state.side_info through the stream (headers are
// inserted as the stream reaches them). Returns the bits written.
int write_main_data(EncoderState& state);

}  // namespace vorn
