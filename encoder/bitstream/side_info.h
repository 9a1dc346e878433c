// Header and side information of one frame, written into a header slot.
#pragma once

#include "config/encoder_state.h"

namespace vorn {

// Fills `slot` with the frame header (this frame's bitrate_index, padding and
// mode_extension), room for the CRC when error protection is on, and the side
// information of state.side_info; then stores the CRC.
void write_frame_side_info(const EncoderState& state, HeaderSlot& slot);

}  // namespace vorn
