/*
 * Turns the raw interleaved PCM bytes of reader.stream into separate left and right blocks.
 * read_frames reads whole frames into reader.raw, integer_item and float_item decode single items
 * in the file's byte order, and store and store_float convert them to the delivered type. Integer
 * items are aligned to the top of 32 bits, and 16-bit delivery keeps the top half. Failures print
 * a message unless silenced and return -1.
 */
#include "frontend/pcm_unpack.h"

#include <cstring>

#include "frontend/console.h"

namespace vorn {
namespace {

// One block holds at most this many interleaved items.
constexpr int kMaxItems = 2 * kMaxBlockSamples;
// Scales floats to the 32-bit range, so that shifting by 16 yields the 16-bit value.
constexpr float kFloatToInt32 = 2147483648.0f;

void report_mid_frame(AudioReader& reader) {
    if (reader.ended_mid_frame) return;
    reader.ended_mid_frame = 1;
    if (reader.silent < kSilentNoErrors) {
        error_printf(
            "Error: the input ends inside a sample frame. The samples of that frame\n"
            "       are not encoded.\n");
    }
}

// Reads `samples` frames of `bytes_per_item` × channels bytes into
// reader.raw. Returns the complete frames read, or -1.
int read_frames(AudioReader& reader, int samples, int bytes_per_item) {
    const int items = samples * reader.channels;
    // Two items per stereo sample, so a count above kMaxItems or a negative count is refused
    // before any read.
    if (items > kMaxItems || items < 0) {
        if (reader.silent < kSilentNoErrors) error_printf("Error: unexpected number of samples to read: %d\n", items);
        return -1;
    }
    const size_t want = size_t(items) * size_t(bytes_per_item);
    // The buffer grows straight to room for 4-byte items at the largest block, so later calls
    // never reallocate.
    if (reader.raw.size() < want) reader.raw.resize(size_t(kMaxItems) * 4);
    const size_t got = fread(reader.raw.data(), 1, want, reader.stream);
    // A short read without a stream error is the end of input, and only complete frames count. For
    // stereo 24-bit, 1000 bytes give 166 frames, and the 4 left over are reported once.
    if (got < want && ferror(reader.stream)) {
        if (reader.silent < kSilentNoErrors) error_printf("Error reading input file\n");
        return -1;
    }
    const size_t frame_bytes = size_t(bytes_per_item) * size_t(reader.channels);
    // A partial sample counts as much as a partial frame: both are lost.
    if (got % frame_bytes != 0) report_mid_frame(reader);
    return int(got / frame_bytes);
}

int32_t integer_item(const unsigned char* p, int bytes, bool big_endian, bool unsigned_8bit) {
    if (bytes == 1) {
        // Unsigned 8-bit data has its 128 bias removed (0x80 becomes 0) before the byte is moved
        // to the top.
        int32_t v = unsigned_8bit ? int32_t(p[0]) - 128 : int32_t(int8_t(p[0]));
        return int32_t(uint32_t(v) << 24);
    }
    uint32_t u = 0;
    for (int i = 0; i < bytes; ++i) {
        u = (u << 8) | (big_endian ? p[i] : p[bytes - 1 - i]);
    }
    // Big-endian 24-bit bytes 12 34 56 give 0x123456, shifted to 0x12345600, so the top byte
    // carries the sign.
    return int32_t(u << (32 - 8 * bytes));
}

float float_item(const unsigned char* p, bool big_endian) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 8) | (big_endian ? p[i] : p[3 - i]);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

bool is_finite_bits(const unsigned char* p, bool big_endian) {
    const unsigned char top = big_endian ? p[0] : p[3];
    const unsigned char next = big_endian ? p[1] : p[2];
    // The low 7 bits of the top byte and the high bit of the next byte form the 8 exponent bits;
    // all ones means infinity or NaN.
    return !((top & 0x7F) == 0x7F && (next & 0x80) == 0x80);
}

inline void store(int32_t v, int32_t& dst) { dst = v; }
// Keeps the top 16 bits, which hold a 16-bit item unchanged.
inline void store(int32_t v, int16_t& dst) { dst = int16_t(v >> 16); }

inline void store_float(float f, float& dst) { dst = f; }
inline void store_float(float f, int16_t& dst) {
    // Values at or beyond ±1 are clamped. Otherwise 0.5 becomes 0x40000000, and shifting by 16
    // gives 16384.
    if (f >= 1.0f) {
        dst = 32767;
    } else if (f <= -1.0f) {
        dst = -32768;
    } else {
        dst = int16_t(int32_t(f * kFloatToInt32) >> 16);
    }
}

template <typename T>
int unpack_integer_as(AudioReader& reader, int samples, T* left, T* right) {
    const int width = reader.bit_width;
    if (width != 8 && width != 16 && width != 24 && width != 32) {
        if (reader.silent < kSilentNoErrors) error_printf("Only 8, 16, 24 and 32 bit input files supported \n");
        return -1;
    }
    // A signedness of 0 is accepted only for 8-bit items.
    if (width != 8 && reader.signedness == 0) {
        if (reader.silent < kSilentNoErrors) error_printf("Unsigned input only supported with bitwidth 8\n");
        return -1;
    }
    const int bytes = width / 8;
    const int frames = read_frames(reader, samples, bytes);
    if (frames < 0) return -1;
    const bool big = samples_are_big_endian(reader);
    const bool unsigned8 = reader.unsigned_8bit != 0;
    const unsigned char* p = reader.raw.data();
    for (int i = 0; i < frames; ++i) {
        store(integer_item(p, bytes, big, unsigned8), left[i]);
        p += bytes;
        if (reader.channels == 2) {
            store(integer_item(p, bytes, big, unsigned8), right[i]);
            p += bytes;
        } else {
            right[i] = 0;
        }
    }
    return frames;
}

template <typename T>
int unpack_float_as(AudioReader& reader, int samples, T* left, T* right) {
    const int frames = read_frames(reader, samples, 4);
    if (frames < 0) return -1;
    const bool big = samples_are_big_endian(reader);
    const unsigned char* p = reader.raw.data();
    const int items = frames * reader.channels;
    // The whole block is checked before anything is stored, so a non-finite item rejects it with
    // no outputs written.
    for (int i = 0; i < items; ++i) {
        if (!is_finite_bits(p + 4 * i, big)) {
            if (reader.silent < kSilentNoErrors) error_printf("Error: the input holds a sample that is not a finite number\n");
            return -1;
        }
    }
    for (int i = 0; i < frames; ++i) {
        store_float(float_item(p, big), left[i]);
        p += 4;
        if (reader.channels == 2) {
            store_float(float_item(p, big), right[i]);
            p += 4;
        } else {
            right[i] = 0;
        }
    }
    return frames;
}

}  // namespace

bool samples_are_big_endian(const AudioReader& reader) {
    // The header's byte order is inverted when byte_order_flag is set.
    return (reader.big_endian != 0) != (reader.byte_order_flag != 0);
}

int unpack_integer(AudioReader& reader, int samples, int32_t* left, int32_t* right) {
    return unpack_integer_as(reader, samples, left, right);
}
int unpack_integer(AudioReader& reader, int samples, int16_t* left, int16_t* right) {
    return unpack_integer_as(reader, samples, left, right);
}
int unpack_float(AudioReader& reader, int samples, float* left, float* right) {
    return unpack_float_as(reader, samples, left, right);
}
int unpack_float(AudioReader& reader, int samples, int16_t* left, int16_t* right) {
    return unpack_float_as(reader, samples, left, right);
}

}  // namespace vorn
