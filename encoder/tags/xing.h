// The Xing/Info frame: a silent first frame with frame count, byte count,
// seek table and the encoder tag. A zeroed placeholder is put into the
// stream at set-up; encoder_get_vbr_tag_frame produces the finished frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/encoder_state.h"

namespace vorn {

// Sizes the tag frame, resets the seek table and the byte count and appends
// the placeholder. Returns 0 (also when the frame does not fit this stream or
// the output buffer: write_vbr_tag is then cleared) or -1 when the table
// cannot be allocated.
int vbr_tag_init(EncoderState& state);

// Records the bitrate of the frame just written (bitrate_index).
void vbr_seek_add_frame(EncoderState& state);

// The 4-byte header of the tag frame: this stream's header with the
// nominal bitrate of the tag frame and no padding.
void write_tag_frame_header(const EncoderState& state, uint8_t* frame);

// Builds the finished tag frame into `frame` (at least tag_frame_size bytes).
// gapless_count/gapless_index, vbr_quality and quality come from the caller's
// parameter record.
void build_vbr_tag_frame(const EncoderState& state, const EncoderParams& params, uint8_t* frame);

}  // namespace vorn
