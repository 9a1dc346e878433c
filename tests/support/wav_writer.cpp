/*
 * Assembles WAVE and AIFF or AIFF-C files byte by byte in memory. Each builder fills its inner
 * chunks into a body buffer first, so the outer RIFF or FORM header can state the body's exact
 * size before the body is appended. The little-endian helpers serve WAVE and the big-endian ones
 * AIFF. Sample bytes come from pcm16 or float32 and are copied unchanged, and write_file,
 * read_file and TempDir move these files to and from disk.
 */
#include "support/wav_writer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::test {

// Keeps only the low 16 bits of v, low byte first; append_u32_le uses it twice, low half first.
void append_u16_le(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void append_u32_le(Bytes& out, uint32_t v) {
    append_u16_le(out, v & 0xFFFF);
    append_u16_le(out, v >> 16);
}
void append_u16_be(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void append_u32_be(Bytes& out, uint32_t v) {
    append_u16_be(out, v >> 16);
    append_u16_be(out, v & 0xFFFF);
}

namespace {

// IDs always take four bytes: shorter ones are padded with spaces and longer ones cut, so "fmt "
// and a short compression type both fit.
void append_id(Bytes& out, const std::string& id) {
    for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
}

void append_bytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Bytes wave_file(const WaveSpec& layout, const Bytes& samples) {
    Bytes body;
    append_id(body, "WAVE");
    for (const auto& [id, chunk] : layout.extra_chunks) {
        append_id(body, id);
        append_u32_le(body, uint32_t(chunk.size()));
        append_bytes(body, chunk);
        // An odd chunk gets a pad byte that its declared size leaves out.
        if (chunk.size() % 2 != 0) body.push_back(0);
    }
    Bytes fmt;
    // Bytes per frame, with bits rounded up to whole bytes: 16-bit stereo gives 4 and 24-bit mono
    // gives 3. The byte rate below is rate times this, so 44100 Hz gives 176400.
    const uint32_t align = uint32_t((layout.bits + 7) / 8) * layout.channels;
    append_u16_le(fmt, layout.extensible ? 0xFFFE : layout.format_tag);
    append_u16_le(fmt, layout.channels);
    append_u32_le(fmt, layout.sample_rate);
    append_u32_le(fmt, layout.sample_rate * align);
    append_u16_le(fmt, align);
    append_u16_le(fmt, layout.bits);
    if (layout.extensible) {
        // 22 counts the extension bytes that follow: 2 for valid bits, 4 for the mask, 2 for the
        // tag and 14 fixed bytes.
        append_u16_le(fmt, 22);
        append_u16_le(fmt, layout.valid_bits != 0 ? layout.valid_bits : layout.bits);
        append_u32_le(fmt, layout.channels == 1 ? 4 : 3);
        append_u16_le(fmt, layout.format_tag);
        static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), kGuidTail, kGuidTail + 14);
    }
    append_id(body, "fmt ");
    append_u32_le(body, uint32_t(fmt.size()));
    append_bytes(body, fmt);
    append_id(body, "data");
    // A declared size that differs from the sample bytes lets tests describe a data chunk longer
    // or shorter than what is really there.
    append_u32_le(body, layout.data_size.value_or(uint32_t(samples.size())));
    append_bytes(body, samples);
    Bytes file;
    append_id(file, "RIFF");
    // Counts everything after the RIFF ID and this size field.
    append_u32_le(file, uint32_t(body.size()));
    append_bytes(file, body);
    return file;
}

Bytes extended80(double value) {
    Bytes out(10, 0);
    // Zero and negative values give ten zero bytes, so the sign bit is never written.
    if (value <= 0.0) return out;
    int exponent = 0;
    double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, 0.5 <= m < 1
    // frexp leaves 0.5 <= m < 1, so scaling by 2^64 puts the leading one in bit 63 and the
    // exponent needs one less. For example, 44100 = 0.6729 * 2^16 gives 40 0E, then AC 44 and six
    // zero bytes.
    const int biased = exponent - 1 + 16383;
    const uint64_t bits = uint64_t(std::ldexp(mantissa, 64));
    out[0] = uint8_t(biased >> 8);
    out[1] = uint8_t(biased);
    for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(bits >> (56 - 8 * i));
    return out;
}

Bytes aiff_file(const AiffSpec& layout, const Bytes& samples) {
    const bool aifc = !layout.compression.empty();
    Bytes comm;
    append_u16_be(comm, layout.channels);
    const uint32_t frame_bytes = uint32_t((layout.bits + 7) / 8) * layout.channels;
    // By default the frame count is the bytes divided by the bytes per frame, so 400 bytes of
    // 16-bit stereo give 100. Zero channels give 0 rather than a division by zero.
    append_u32_be(comm, layout.sample_frames.value_or(frame_bytes ? uint32_t(samples.size() / frame_bytes) : 0));
    append_u16_be(comm, layout.bits);
    append_bytes(comm, extended80(layout.sample_rate));
    if (aifc) {
        append_id(comm, layout.compression);
        comm.push_back(0);  // empty compression name (Pascal string) and pad
        comm.push_back(0);
    }
    Bytes ssnd;
    // The SSND offset and block size, both zero, come before the samples.
    append_u32_be(ssnd, 0);
    append_u32_be(ssnd, 0);
    append_bytes(ssnd, samples);
    auto chunk = [](Bytes& out, const std::string& id, const Bytes& data) {
        append_id(out, id);
        append_u32_be(out, uint32_t(data.size()));
        append_bytes(out, data);
        if (data.size() % 2 != 0) out.push_back(0);
    };
    Bytes body;
    append_id(body, aifc ? "AIFC" : "AIFF");
    if (layout.ssnd_before_comm) {
        chunk(body, "SSND", ssnd);
        chunk(body, "COMM", comm);
    } else {
        chunk(body, "COMM", comm);
        chunk(body, "SSND", ssnd);
    }
    Bytes file;
    append_id(file, "FORM");
    append_u32_be(file, uint32_t(body.size()));
    append_bytes(file, body);
    return file;
}

Bytes pcm16(const std::vector<int16_t>& samples, bool big_endian) {
    Bytes out;
    for (int16_t s : samples) {
        if (big_endian) {
            // The cast keeps the two's-complement bits, so -1 becomes FF FF.
            append_u16_be(out, uint16_t(s));
        } else {
            append_u16_le(out, uint16_t(s));
        }
    }
    return out;
}

Bytes float32(const std::vector<float>& samples, bool big_endian) {
    Bytes out;
    for (float f : samples) {
        uint32_t u;
        // memcpy copies the float's bit pattern: 1.0f is 0x3F800000, which is written 00 00 80 3F
        // little-endian.
        std::memcpy(&u, &f, 4);
        if (big_endian) {
            append_u32_be(out, u);
        } else {
            append_u32_le(out, u);
        }
    }
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    // Binary mode, so no line-ending translation touches the bytes; no failure is reported.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

}  // namespace vorn::test
