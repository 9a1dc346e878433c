// Conversions of UTF-8 option values into the text encodings of ID3 tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Character used for what ISO-8859-1 cannot show.
constexpr char kLatin1Default = '?';

// UTF-8 to ISO-8859-1: characters above U+00FF become '?'. False (and no
// text) when the input is not valid UTF-8.
bool utf8_to_latin1(const std::string& text, std::string& latin1);

// UTF-8 to UTF-16 units, starting with the byte-order mark U+FEFF and ending
// with a 0 unit. Invalid sequences become U+FFFD.
std::vector<uint16_t> utf8_to_utf16_with_bom(const std::string& text);

}  // namespace vorn
