// The RIFF WAVE parser: PCM 8/16/24/32-bit, IEEE float, the extensible
// format header, and MPEG audio stored in a WAVE file.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>

#include "frontend/console.h"
#include "frontend/input_stream.h"
#include "frontend/pcm_headers.h"
#include "frontend/wave_info.h"

namespace vorn {
namespace {

constexpr int kMaxWaveChunks = 20;
constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatIeeeFloat = 3;
constexpr uint32_t kFormatMpeg = 0x50;
constexpr uint32_t kFormatMpegLayer3 = 0x55;
constexpr uint32_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kFmtBaseSize = 16;
constexpr uint32_t kExtensibleMinExtra = 10;  // cbSize, valid bits, channel mask, sub-format start
constexpr uint32_t kExtensibleMinCbSize = 22;
constexpr uint32_t kHugeChunk = 0x80000000u;
constexpr uint32_t kHugeSkipStep = 0x7FFFFFFFu;
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFFu;
// An RF64/BW64 size field holding this takes its value from "ds64".
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// "ds64": RIFF size, data size, sample count (64 bits each), table length.
constexpr uint64_t kDs64MinSize = 28;
constexpr uint64_t kWrapSize = uint64_t(1) << 32;

// Sizes an RF64/BW64 file gives in its "ds64" chunk.
struct WideSizes {
    bool seen = false;
    uint64_t data_size = 0;
};

struct WaveFormat {
    uint32_t format_tag = 0;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint32_t block_align = 0;
    uint32_t bits = 0;
};

// Chunks of 2 GiB and more are skipped in steps that fit a signed offset.
bool skip_chunk(FILE* stream, uint64_t size, int silent) {
    while (size >= kHugeChunk) {
        if (!skip_bytes(stream, kHugeSkipStep, silent)) return false;
        size -= kHugeSkipStep;
    }
    return skip_bytes(stream, int64_t(size), silent);
}

void note_layout_mismatch(const WaveFormat& fmt, int silent) {
    if (silent >= 0 || fmt.channels == 0 || fmt.bits == 0) return;
    uint64_t align = uint64_t((fmt.bits + 7) / 8) * fmt.channels;
    if (fmt.block_align != align) {
        console_printf("Note: block alignment is %u, expected %" PRIu64 "\n", fmt.block_align, align);
    }
    uint64_t rate = align * fmt.sample_rate;
    if (fmt.byte_rate != rate) {
        console_printf("Note: byte rate is %u, expected %" PRIu64 "\n", fmt.byte_rate, rate);
    }
}

// Reads a "fmt " chunk of `size` bytes (pad included). False when corrupt.
bool read_fmt_chunk(FILE* stream, uint64_t size, WaveFormat& fmt, int silent) {
    if (size < kFmtBaseSize) return false;
    if (!read_u16_le(stream, fmt.format_tag) || !read_u16_le(stream, fmt.channels) ||
        !read_u32_le(stream, fmt.sample_rate) || !read_u32_le(stream, fmt.byte_rate) ||
        !read_u16_le(stream, fmt.block_align) || !read_u16_le(stream, fmt.bits)) {
        return false;
    }
    note_layout_mismatch(fmt, silent);
    uint64_t extra = size - kFmtBaseSize;
    if (extra < kExtensibleMinExtra || fmt.format_tag != kFormatExtensible) {
        return skip_chunk(stream, extra, silent);
    }
    uint32_t cb_size = 0;
    uint32_t valid_bits = 0;
    uint32_t sub_format = 0;
    if (!read_u16_le(stream, cb_size) || !read_u16_le(stream, valid_bits) || !skip_bytes(stream, 4, silent) ||
        !read_u16_le(stream, sub_format)) {
        return false;
    }
    if (cb_size < kExtensibleMinCbSize || valid_bits == 0 || valid_bits > fmt.bits) return false;
    fmt.format_tag = sub_format;
    return skip_chunk(stream, extra - kExtensibleMinExtra, silent);
}

bool read_u64_le(FILE* stream, uint64_t& value) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!read_u32_le(stream, low) || !read_u32_le(stream, high)) return false;
    value = (uint64_t(high) << 32) | low;
    return true;
}

// Reads a "ds64" chunk of `size` bytes (pad included). False when corrupt.
bool read_ds64_chunk(FILE* stream, uint64_t size, WideSizes& sizes, int silent) {
    uint64_t riff_size = 0;
    if (size < kDs64MinSize || !read_u64_le(stream, riff_size) || !read_u64_le(stream, sizes.data_size)) return false;
    sizes.seen = true;
    return skip_chunk(stream, size - 16, silent);
}

// A 32-bit data size that wrapped: a recording of 4 GiB or more whose
// writer kept only the low 32 bits. When the rest of a regular file exceeds
// the stated size by a multiple of 2^32 (and at most a pad byte), the data
// runs to the end of the file.
uint64_t unwrapped_data_size(FILE* stream, uint32_t stated, int silent) {
    struct stat info;
    const int fd = fileno(stream);
    const off_t start = ftello(stream);
    if (fd < 0 || start < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < start) {
        return stated;
    }
    const uint64_t rest = uint64_t(info.st_size - start);
    if (rest < uint64_t(stated) + kWrapSize || (rest - stated) % kWrapSize > 1) return stated;
    const uint64_t size = rest - (rest - stated) % kWrapSize;
    if (silent < kSilentNoWarnings) {
        console_printf("Note: the WAVE data chunk states %u bytes but runs on for %" PRIu64
                       " bytes to the end of the file\n      (its 32-bit size wrapped); reading it all\n",
                       stated, size);
    }
    return size;
}

// The "data" chunk: hands the PCM layout to the handle and the reader.
HeaderResult accept_data_chunk(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader,
                               const WaveFormat& fmt, uint64_t data_size, bool size_known) {
    const bool speak = reader.silent < kSilentNoErrors;
    if (fmt.format_tag == kFormatMpeg || fmt.format_tag == kFormatMpegLayer3) return kHeaderMpegInWave;
    if (fmt.format_tag != kFormatPcm && fmt.format_tag != kFormatIeeeFloat) {
        if (speak) error_printf("Unsupported data format: 0x%04X\n", fmt.format_tag);
        return kHeaderUnsupported;
    }
    if (fmt.channels == 0 || encoder_set_input_channels(handle, int(fmt.channels)) != 0) {
        if (speak) error_printf("Unsupported number of channels: %d\n", int(fmt.channels));
        return kHeaderUnsupported;
    }
    int rate = options.input_samplerate;
    if (rate == 0) {
        if (fmt.sample_rate > 0x7FFFFFFFu) {
            if (speak) error_printf("Unsupported sample rate: %u\n", fmt.sample_rate);
            return kHeaderCorrupt;
        }
        rate = int(fmt.sample_rate);
    }
    if (encoder_set_input_rate(handle, rate) != 0) {
        if (speak) error_printf("Unsupported sample rate: %d\n", rate);
        return kHeaderUnsupported;
    }
    const bool is_float = fmt.format_tag == kFormatIeeeFloat;
    const bool bits_ok = is_float ? fmt.bits == 32
                                  : (fmt.bits == 8 || fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32);
    if (!bits_ok) {
        if (speak) error_printf("Unsupported bits per sample: %d\n", int(fmt.bits));
        return kHeaderCorrupt;
    }
    reader.bit_width = int32_t(fmt.bits);
    reader.unsigned_8bit = 1;
    reader.is_float = is_float ? 1 : 0;
    reader.channels = int32_t(fmt.channels);
    if (!size_known) {
        reader.total_samples = -1;
    } else {
        reader.total_samples = int64_t(data_size / (((fmt.bits + 7) / 8) * fmt.channels));
    }
    return kHeaderPcm;
}

// The data size a "data" chunk header gives, from "ds64" when the file has
// wide sizes. False when it is unknown.
bool data_chunk_size(FILE* stream, uint32_t size, const WideSizes& wide, int silent, uint64_t& data_size) {
    if (wide.seen && size == kSizeInDs64) {
        data_size = wide.data_size;
        return true;
    }
    if (size == kUnknownDataSize) return false;
    data_size = unwrapped_data_size(stream, size, silent);
    return true;
}

}  // namespace

HeaderResult parse_wave_header(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader,
                               bool wide_sizes) {
    FILE* stream = reader.stream;
    const int silent = reader.silent;
    uint32_t riff_size = 0;
    uint32_t form = 0;
    if (!read_u32_le(stream, riff_size) || riff_size == 0 || !read_u32_be(stream, form) ||
        form != fourcc("WAVE")) {
        return kHeaderCorrupt;
    }
    WaveFormat fmt;
    WideSizes wide;
    for (int chunk = 0; chunk < kMaxWaveChunks; ++chunk) {
        uint32_t id = 0;
        uint32_t size = 0;
        if (!read_u32_be(stream, id) || !read_u32_le(stream, size)) return kHeaderCorrupt;
        if (id == fourcc("data")) {
            uint64_t data_size = 0;
            const bool known = data_chunk_size(stream, size, wide, silent, data_size);
            const HeaderResult result = accept_data_chunk(handle, options, reader, fmt, data_size, known);
            if (result == kHeaderPcm && !read_wave_info_after_data(data_size, options, reader)) return kHeaderCorrupt;
            return result;
        }
        uint64_t padded = uint64_t(size) + (size & 1u);
        if (id == fourcc("ds64") && wide_sizes && chunk == 0) {
            if (!read_ds64_chunk(stream, padded, wide, silent)) return kHeaderCorrupt;
        } else if (id == fourcc("fmt ")) {
            if (!read_fmt_chunk(stream, padded, fmt, silent)) return kHeaderCorrupt;
        } else if (id == fourcc("LIST")) {
            if (!read_wave_list_chunk(stream, padded, reader.source_tags, silent)) return kHeaderCorrupt;
        } else if (!skip_chunk(stream, padded, silent)) {
            return kHeaderCorrupt;
        }
    }
    return kHeaderCorrupt;
}

}  // namespace vorn
