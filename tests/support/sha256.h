// SHA-256 of a byte string, as lower-case hex: the fingerprint the output
// guard compares encoded streams by.
#pragma once

#include <string>
#include <string_view>

namespace vorn::test {

std::string sha256_hex(std::string_view bytes);

}  // namespace vorn::test
