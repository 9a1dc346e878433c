// Byte-level reading of input headers: fixed-width numbers in either byte
// order and the skipping rule that reads through pipes instead of seeking.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vorn {

// Each returns false when the stream ends first.
bool read_exact(FILE* stream, void* data, size_t size);
bool read_u16_le(FILE* stream, uint32_t& value);
bool read_u32_le(FILE* stream, uint32_t& value);
bool read_u16_be(FILE* stream, uint32_t& value);
bool read_u32_be(FILE* stream, uint32_t& value);

// Skips n bytes forward: pipes and other FIFOs are read and discarded,
// other streams are seeked (reading when the seek fails). A negative n works
// only on a seekable stream. False when the bytes could not be skipped.
bool skip_bytes(FILE* stream, int64_t n, int silent);

// True when the stream is a pipe, FIFO, socket or terminal, which cannot be
// positioned.
bool stream_is_pipe(FILE* stream);

// Four characters as a big-endian number, the way chunk IDs are compared.
constexpr uint32_t fourcc(const char (&id)[5]) {
    return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
           (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3]));
}

}  // namespace vorn
