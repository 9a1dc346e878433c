#include "frontend/id3_calls.h"

namespace vorn {

bool id3_available() { return false; }

void id3_reset(EncoderParams*) {}
void id3_force_v2(EncoderParams*) {}
void id3_force_v2_utf8(EncoderParams*) {}
void id3_only_v1(EncoderParams*) {}
void id3_only_v2(EncoderParams*) {}
void id3_pad_v1_spaces(EncoderParams*) {}
void id3_pad_v2_default(EncoderParams*) {}
void id3_set_padding(EncoderParams*, int) {}

int id3_set_title(EncoderParams*, const char*) { return -1; }
int id3_set_artist(EncoderParams*, const char*) { return -1; }
int id3_set_album(EncoderParams*, const char*) { return -1; }
int id3_set_year(EncoderParams*, const char*) { return -1; }
int id3_set_comment(EncoderParams*, const char*) { return -1; }
int id3_set_track(EncoderParams*, const char*) { return -1; }
int id3_set_genre(EncoderParams*, const char*) { return -1; }
int id3_set_frame_text(EncoderParams*, const char*) { return -1; }
int id3_set_frame_text_utf8(EncoderParams*, const char*) { return -1; }
int id3_set_frame_text_utf16(EncoderParams*, const uint16_t*) { return -1; }
int id3_set_text_utf8(EncoderParams*, const char*, const char*) { return -1; }
int id3_set_text_utf16(EncoderParams*, const char*, const uint16_t*) { return -1; }
int id3_set_comment_utf8(EncoderParams*, const char*) { return -1; }
int id3_set_comment_utf16(EncoderParams*, const uint16_t*) { return -1; }
int id3_set_album_art(EncoderParams*, const unsigned char*, size_t) { return -1; }
void id3_list_genres(void (*)(int, const char*, void*), void*) {}

size_t id3_render_v2(EncoderParams*, unsigned char*, size_t) { return 0; }
size_t id3_render_v1(EncoderParams*, unsigned char*, size_t) { return 0; }

}  // namespace vorn
