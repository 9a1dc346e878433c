// The tags the encoder writes into its own output when auto_tags is set:
// the ID3v2 tag before the first frame, the ID3v1 tag after the last.
#pragma once

#include "config/encoder_state.h"

namespace vorn {

// Puts the ID3v2 tag (when one is due and something was set) in front of a
// new output stream and records its size; called at the start of every
// output stream. The tag goes to the held output, not the bitstream buffer,
// so no tag is too large for it.
void put_id3v2_into_stream(const EncoderParams& params, EncoderState& state);

// Puts the ID3v1 tag (when one is due) into the bitstream after the last frame.
void put_id3v1_into_stream(EncoderState& state);

}  // namespace vorn
