// Builders of small WAVE and AIFF files for tests, in memory, plus a
// temporary directory that removes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

struct WaveSpec {
    uint16_t format_tag = 1;  // 1 PCM, 3 IEEE float
    uint16_t channels = 2;
    uint32_t sample_rate = 44100;
    uint16_t bits = 16;
    // Writes the extensible header (tag 0xFFFE) with `format_tag` as the
    // sub-format and `valid_bits` (0: same as bits).
    bool extensible = false;
    uint16_t valid_bits = 0;
    // Declared data size; the real size of the sample bytes when empty.
    std::optional<uint32_t> data_size;
    // Chunks placed before "fmt " (ID and body).
    std::vector<std::pair<std::string, Bytes>> extra_chunks;
};

// A RIFF WAVE file holding `samples` (raw bytes, interleaved).
Bytes wave_file(const WaveSpec& layout, const Bytes& samples);

struct AiffSpec {
    uint16_t channels = 2;
    double sample_rate = 44100.0;
    uint16_t bits = 16;
    // Empty writes plain AIFF; otherwise AIFF-C with this compression type
    // ("NONE", "twos", "sowt", "fl32").
    std::string compression;
    // Sample frames declared in COMM; computed from the bytes when empty.
    std::optional<uint32_t> sample_frames;
    bool ssnd_before_comm = false;
};

// An AIFF or AIFF-C file holding `samples` (raw bytes, interleaved).
Bytes aiff_file(const AiffSpec& layout, const Bytes& samples);

// The 80-bit IEEE extended form of a rate.
Bytes extended80(double value);

// Interleaved 16-bit samples as little- or big-endian bytes.
Bytes pcm16(const std::vector<int16_t>& samples, bool big_endian = false);
// 32-bit floats as little- or big-endian bytes.
Bytes float32(const std::vector<float>& samples, bool big_endian = false);

void append_u16_le(Bytes& out, uint32_t v);
void append_u32_le(Bytes& out, uint32_t v);
void append_u16_be(Bytes& out, uint32_t v);
void append_u32_be(Bytes& out, uint32_t v);

void write_file(const std::string& path, const Bytes& bytes);
std::string read_file(const std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace vorn::test
