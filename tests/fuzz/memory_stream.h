// The bytes of a fuzz input as a read-only stream, for the input readers,
// which read from a FILE*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorn::fuzz {

// A stream over a copy of `size` bytes kept in `storage`, which must outlive
// the stream; null when none can be made. fmemopen refuses an empty buffer,
// so one spare zero byte stands outside the view.
inline FILE* memory_stream(const uint8_t* data, size_t size, std::vector<uint8_t>& storage) {
    storage.assign(data, data + size);
    storage.push_back(0);
    return fmemopen(storage.data(), size == 0 ? 1 : size, "rb");
}

}  // namespace vorn::fuzz
