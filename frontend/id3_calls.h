// The ID3 tag operations the front end needs from the encoder. The encoder
// does not offer ID3 tags yet; until it does, these report that they are
// unavailable, and every caller refuses its option or step with a message.
#pragma once

#include <cstddef>

#include "encoder/encoder.h"

namespace vorn {

// True once the encoder renders ID3 tags.
bool id3_available();

void id3_reset(EncoderParams* handle);
void id3_force_v2(EncoderParams* handle);
void id3_set_padding(EncoderParams* handle, int bytes);
// A frame given as "ID=value"; 0 on success.
int id3_set_frame_text(EncoderParams* handle, const char* text);
// The ID3v2 tag: its size, written to buffer when it is large enough; 0
// when no tag is due.
size_t id3_render_v2(EncoderParams* handle, unsigned char* buffer, size_t size);
// The ID3v1 tag: 128 bytes, or 0 when none is due.
size_t id3_render_v1(EncoderParams* handle, unsigned char* buffer, size_t size);

}  // namespace vorn
