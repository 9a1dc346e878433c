// The picture of the ID3v2 tag.
#pragma once

#include "tags/id3_tag.h"

namespace vorn {

// "image/jpeg", "image/png" or "image/gif"; empty without a picture.
const char* picture_mime_type(Id3PictureType type);

}  // namespace vorn
