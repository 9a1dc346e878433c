/*
 * Reads fixed-width unsigned numbers from a stdio stream, little- or big-endian, and skips bytes
 * forward or back. Each number reader fills a small byte array through read_exact and then
 * combines the bytes, leaving value untouched when the stream ends first. skip_bytes seeks where
 * the stream allows it and otherwise reads and discards, with stream_is_pipe telling which case
 * applies.
 */
#include "frontend/input_stream.h"

#include <sys/stat.h>

#include "frontend/console.h"
#include "frontend/frontend_options.h"

namespace vorn {
namespace {

constexpr size_t kSkipPiece = 4096;

// Reads in pieces of at most 4096 bytes: for n = 10000 that is 4096, 4096 and 1808. Any short
// read, at end of stream or on error, gives false.
bool discard_by_reading(FILE* stream, int64_t n) {
    unsigned char piece[kSkipPiece];
    while (n > 0) {
        size_t want = n < int64_t(kSkipPiece) ? size_t(n) : kSkipPiece;
        size_t got = fread(piece, 1, want, stream);
        if (got != want) return false;
        n -= int64_t(got);
    }
    return true;
}

}  // namespace

bool read_exact(FILE* stream, void* data, size_t size) { return fread(data, 1, size, stream) == size; }

// For the bytes 34 12, this little-endian reader gives 0x1234, while read_u16_be gives 0x3412.
bool read_u16_le(FILE* stream, uint32_t& value) {
    unsigned char b[2];
    if (!read_exact(stream, b, 2)) return false;
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8);
    return true;
}

bool read_u32_le(FILE* stream, uint32_t& value) {
    unsigned char b[4];
    if (!read_exact(stream, b, 4)) return false;
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

bool read_u16_be(FILE* stream, uint32_t& value) {
    unsigned char b[2];
    if (!read_exact(stream, b, 2)) return false;
    value = (uint32_t(b[0]) << 8) | uint32_t(b[1]);
    return true;
}

bool read_u32_be(FILE* stream, uint32_t& value) {
    unsigned char b[4];
    if (!read_exact(stream, b, 4)) return false;
    value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return true;
}

bool stream_is_pipe(FILE* stream) {
    int fd = fileno(stream);
    struct stat info;
    // If fileno or fstat fails, the stream counts as not a pipe and is seeked.
    if (fd < 0 || fstat(fd, &info) != 0) return false;
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
}

bool skip_bytes(FILE* stream, int64_t n, int silent) {
    if (n == 0) return true;
    bool pipe = stream_is_pipe(stream);
    // A backward skip can only seek. On a pipe, or when the seek fails, a message is printed
    // unless silent is at least kSilentNoErrors.
    if (n < 0) {
        if (!pipe && fseeko(stream, off_t(n), SEEK_CUR) == 0) return true;
        if (silent < kSilentNoErrors) {
            error_printf(
                "fskip problem: Mostly the return status of functions is not evaluated, so it is more "
                "secure to pollute <stderr>.\n");
        }
        return false;
    }
    if (pipe) return discard_by_reading(stream, n);
    // On a seekable stream, a failed forward seek falls back to reading the bytes.
    if (fseeko(stream, off_t(n), SEEK_CUR) == 0) return true;
    return discard_by_reading(stream, n);
}

}  // namespace vorn
