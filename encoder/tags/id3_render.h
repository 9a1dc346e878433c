// Rendering of the ID3v1 and ID3v2 tags from the tag description.
#pragma once

#include <cstddef>

#include "config/encoder_params.h"
#include "tags/id3_tag.h"

namespace vorn {

constexpr size_t kId3v1Bytes = 128;

// An ID3v2 tag is due unless V1_ONLY is set, when an ID3v1 text exceeds its
// field, the comment exceeds 28 bytes beside a track, or ADD_V2 or V2_ONLY
// is set.
bool id3v2_due(const Id3Tag& tag);

// The ID3v2 tag: 0 when none is due or it would exceed the 28-bit size; the
// size when buffer is null or smaller; else the tag is written and its size
// returned. Sets the TLEN frame first when params know the input's length.
// Throws std::bad_alloc only from setting TLEN.
size_t render_id3v2(Id3Tag& tag, const EncoderParams& params, unsigned char* buffer, size_t size);

// The ID3v1 tag: 128 when size is below 128; 0 when buffer is null, V2_ONLY
// is set or nothing was set; else 128 after writing.
size_t render_id3v1(const Id3Tag& tag, unsigned char* buffer, size_t size);

}  // namespace vorn
