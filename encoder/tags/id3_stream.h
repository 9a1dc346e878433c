// The tags the encoder writes into its own output when auto_tags is set:
// the ID3v2 tag before the first frame, the ID3v1 tag after the last.
#pragma once

#include "config/encoder_state.h"

namespace vorn {

// Puts the ID3v2 tag (when one is due and something was set) into the
// bitstream; called at the start of every output stream. A tag that would
// not leave room for the first frame in the bitstream buffer is left out
// with an error message rather than cut.
void put_id3v2_into_stream(const EncoderParams& params, EncoderState& state);

// Puts the ID3v1 tag (when one is due) into the bitstream after the last frame.
void put_id3v1_into_stream(EncoderState& state);

}  // namespace vorn
