// The AIFF and AIFF-C parser: integer PCM in either byte order and 32-bit
// floats; the sample rate is an 80-bit extended number.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frontend/console.h"
#include "frontend/input_stream.h"
#include "frontend/pcm_headers.h"

namespace vorn {
namespace {

// COMM holds 2 bytes of channels, 4 of sample frames, 2 of sample size and the 10-byte rate: 2 + 4
// + 2 + 10 = 18.
constexpr uint32_t kCommMinSize = 18;
constexpr uint32_t kCompressionTypeSize = 4;
constexpr uint32_t kSsndHeaderSize = 8;
constexpr uint32_t kChunkHeaderSize = 8;
constexpr int kExtendedExponentBias = 16383;
// An all-ones exponent is decoded as infinity whatever the mantissa, so the range check of
// read_comm_chunk then refuses it.
constexpr int kExtendedInfinity = 0x7FFF;
// Rates above the largest int32_t are refused, so that int(scan.sample_rate) in accept_aiff cannot
// overflow.
constexpr double kMaxAiffRate = 2147483647.0;

// What the chunk walk of parse_aiff_header has gathered; accept_aiff checks it and applies it to
// the handle and the reader.
struct AiffScan {
    bool comm_seen = false;
    bool ssnd_seen = false;
    bool data_position_remembered = false;
    // Set when SSND came first: the stream has then passed the samples, and accept_aiff must seek
    // back to data_position.
    bool ssnd_before_comm = false;
    off_t data_position = 0;
    uint32_t channels = 0;
    uint32_t sample_frames = 0;
    uint32_t sample_size = 0;
    double sample_rate = 0.0;
    // A plain AIFF has no compression field and keeps this default, which apply_compression treats
    // as big-endian integers.
    uint32_t compression = fourcc("NONE");
    uint32_t block_size = 0;
};

// `size` is the padded chunk size; whatever follows the fields read here, such as an AIFF-C
// compression name or a pad byte, is skipped.
bool read_comm_chunk(FILE* stream, uint64_t size, bool is_aifc, AiffScan& scan, int silent) {
    if (size < kCommMinSize) return false;
    unsigned char rate_bytes[10];
    if (!read_u16_be(stream, scan.channels) || !read_u32_be(stream, scan.sample_frames) ||
        !read_u16_be(stream, scan.sample_size) || !read_exact(stream, rate_bytes, sizeof rate_bytes)) {
        return false;
    }
    scan.sample_rate = decode_extended80(rate_bytes);
    // Written as a negation so that a NaN rate, for which every comparison is false, is refused as
    // well.
    if (!(scan.sample_rate >= 1.0 && scan.sample_rate <= kMaxAiffRate)) return false;
    uint64_t used = kCommMinSize;
    if (is_aifc) {
        if (size < kCommMinSize + kCompressionTypeSize) return false;
        if (!read_u32_be(stream, scan.compression)) return false;
        used += kCompressionTypeSize;
    }
    scan.comm_seen = true;
    // For example, an AIF-C COMM of 24 padded bytes uses 22, so 2 bytes are skipped.
    return skip_bytes(stream, int64_t(size - used), silent);
}

// Returns false when corrupt; sets `samples_follow` when the stream now
// stands at the first sample.
bool read_ssnd_chunk(FILE* stream, uint64_t size, AiffScan& scan, bool& samples_follow, int silent) {
    if (size < kSsndHeaderSize) return false;
    uint32_t offset = 0;
    if (!read_u32_be(stream, offset) || !read_u32_be(stream, scan.block_size)) return false;
    scan.ssnd_seen = true;
    // With COMM known, skipping `offset` leaves the stream at the first sample, and samples_follow
    // ends the chunk loop.
    if (scan.comm_seen) {
        samples_follow = true;
        return skip_bytes(stream, offset, silent);
    }
    scan.ssnd_before_comm = true;
    // A pipe has no position, so none is remembered, and accept_aiff later refuses the input.
    off_t here = stream_is_pipe(stream) ? -1 : ftello(stream);
    if (here >= 0) {
        scan.data_position = here + off_t(offset);
        scan.data_position_remembered = true;
    }
    // The whole chunk is skipped so that the walk can still reach COMM.
    return skip_bytes(stream, int64_t(size - kSsndHeaderSize), silent);
}

// Sets the byte order from the compression type. False when corrupt.
bool apply_compression(const AiffScan& scan, const FrontendOptions& options, AudioReader& reader, bool speak) {
    switch (scan.compression) {
        case fourcc("NONE"):
        case fourcc("twos"):
            reader.byte_order_flag = options.swap_bytes ? 0 : 1;
            return true;
        case fourcc("fl32"):
            reader.byte_order_flag = options.swap_bytes ? 0 : 1;
            reader.is_float = 1;
            return true;
        case fourcc("sowt"):
            reader.byte_order_flag = options.swap_bytes ? 1 : 0;
            return true;
        case fourcc("fl64"):
            if (speak) error_printf("Unsupported data format: 64 bit floating point\n");
            return false;
        default:
            return false;
    }
}

HeaderResult accept_aiff(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader,
                         const AiffScan& scan) {
    const bool speak = reader.silent < kSilentNoErrors;
    // Without COMM, or with sample frames but no SSND, the header is corrupt.
    if (!scan.comm_seen || (scan.sample_frames != 0 && !scan.ssnd_seen)) return kHeaderCorrupt;
    if (!apply_compression(scan, options, reader, speak)) return kHeaderCorrupt;
    if (!scan.ssnd_seen) {
        if (speak) error_printf("ERROR: input sound data is not PCM\n");
        return kHeaderUnsupported;
    }
    const uint32_t bits = scan.sample_size;
    // Floats are read only as 32 bits.
    const bool bits_ok = reader.is_float ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!bits_ok) {
        if (speak) error_printf("ERROR: input sound data is not 8, 16, 24 or 32 bits\n");
        return kHeaderUnsupported;
    }
    if (scan.channels != 1 && scan.channels != 2) {
        if (speak) error_printf("ERROR: input sound data is not mono or stereo\n");
        return kHeaderUnsupported;
    }
    if (scan.block_size != 0) {
        if (speak) error_printf("ERROR: block size of input sound data is not 0 bytes\n");
        return kHeaderUnsupported;
    }
    if (encoder_set_input_channels(handle, int(scan.channels)) != 0) {
        if (speak) error_printf("Unsupported number of channels: %d\n", int(scan.channels));
        return kHeaderUnsupported;
    }
    // A rate given with -s wins over the header's.
    int rate = options.input_samplerate != 0 ? options.input_samplerate : int(scan.sample_rate);
    if (encoder_set_input_rate(handle, rate) != 0) {
        if (speak) error_printf("Unsupported sample rate: %d\n", rate);
        return kHeaderUnsupported;
    }
    reader.total_samples = scan.sample_frames;
    reader.bit_width = int32_t(bits);
    // AIFF 8-bit samples are signed.
    reader.unsigned_8bit = 0;
    reader.channels = int32_t(scan.channels);
    const bool must_rewind = scan.ssnd_before_comm;
    // Fails when no position was remembered or the seek is refused.
    if (must_rewind &&
        (!scan.data_position_remembered || fseeko(reader.stream, scan.data_position, SEEK_SET) != 0)) {
        if (speak) error_printf("Can't rewind stream to audio data position\n");
        return kHeaderUnsupported;
    }
    return kHeaderPcm;
}

}  // namespace

// One sign bit, a 15-bit exponent and a 64-bit mantissa with an explicit integer bit, taken as two
// 32-bit halves. For 44100 Hz the bytes start 40 0E AC 44: exponent 16398, hi 0xAC440000, so hi
// times 2^(16398 - 16383 - 31) = 0xAC440000 / 65536 = 44100.
double decode_extended80(const unsigned char bytes[10]) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    uint32_t hi = 0;
    uint32_t lo = 0;
    for (int i = 0; i < 4; ++i) {
        hi = (hi << 8) | bytes[2 + i];
        lo = (lo << 8) | bytes[6 + i];
    }
    double value = 0.0;
    if (exponent == kExtendedInfinity) {
        value = HUGE_VAL;
    } else if (exponent != 0 || hi != 0 || lo != 0) {
        value = std::ldexp(double(hi), exponent - kExtendedExponentBias - 31) +
                std::ldexp(double(lo), exponent - kExtendedExponentBias - 63);
    }
    return negative ? -value : value;
}

// The four bytes "FORM" were read by the caller; this starts at the FORM size.
HeaderResult parse_aiff_header(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader) {
    FILE* stream = reader.stream;
    const int silent = reader.silent;
    uint32_t form_size = 0;
    uint32_t form = 0;
    // The FORM size must cover at least its 4-byte form type.
    if (!read_u32_be(stream, form_size) || form_size <= 3 || !read_u32_be(stream, form)) return kHeaderCorrupt;
    if (form != fourcc("AIFF") && form != fourcc("AIFC")) return kHeaderCorrupt;
    const bool is_aifc = form == fourcc("AIFC");
    // Bytes of the FORM left after the form type; each chunk header and padded body is taken off
    // it.
    uint64_t left = form_size - 4;
    AiffScan scan;
    bool samples_follow = false;
    // The walk ends once the stream stands at the first sample or too few bytes remain for a chunk
    // header.
    while (left >= kChunkHeaderSize && !samples_follow) {
        uint32_t id = 0;
        uint32_t size = 0;
        if (!read_u32_be(stream, id) || !read_u32_be(stream, size)) return kHeaderCorrupt;
        left -= kChunkHeaderSize;
        // Chunks are padded to an even length: a size of 7 occupies 8 bytes.
        uint64_t padded = uint64_t(size) + (size & 1u);
        // A chunk reaching past the end of the FORM makes the header corrupt.
        if (padded > left) return kHeaderCorrupt;
        left -= padded;
        bool ok = true;
        if (id == fourcc("COMM")) {
            ok = read_comm_chunk(stream, padded, is_aifc, scan, silent);
        } else if (id == fourcc("SSND")) {
            ok = read_ssnd_chunk(stream, padded, scan, samples_follow, silent);
        } else {
            ok = skip_bytes(stream, int64_t(padded), silent);
        }
        if (!ok) return kHeaderCorrupt;
    }
    return accept_aiff(handle, options, reader, scan);
}

}  // namespace vorn
