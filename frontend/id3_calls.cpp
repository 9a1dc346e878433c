#include "frontend/id3_calls.h"

namespace vorn {

bool id3_available() { return false; }

void id3_reset(EncoderParams*) {}

void id3_force_v2(EncoderParams*) {}

void id3_set_padding(EncoderParams*, int) {}

int id3_set_frame_text(EncoderParams*, const char*) { return -1; }

size_t id3_render_v2(EncoderParams*, unsigned char*, size_t) { return 0; }

size_t id3_render_v1(EncoderParams*, unsigned char*, size_t) { return 0; }

}  // namespace vorn
