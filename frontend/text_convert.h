// Conversions between UTF-8, the front end's text, and the text encodings
// of ID3 tags and of the texts input files carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Character used for what ISO-8859-1 cannot show.
constexpr char kLatin1Default = '?';

// UTF-8 to ISO-8859-1: characters above U+00FF become '?'. False (and no
// text) when the input is not valid UTF-8.
bool utf8_to_latin1(const std::string& text, std::string& latin1);

// True when the text is valid UTF-8 holding only characters of ISO-8859-1,
// so that nothing is lost when it is stored in that encoding.
bool utf8_fits_latin1(const std::string& text);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// ISO-8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// UTF-8 to UTF-16 units, starting with the byte-order mark U+FEFF and ending
// with a 0 unit. Invalid sequences become U+FFFD.
std::vector<uint16_t> utf8_to_utf16_with_bom(const std::string& text);

}  // namespace vorn
