// The two CRCs of the output: the CRC-16 protecting a frame's header and
// side information, and the CRC-16/ARC of all audio bytes (music CRC).
#include <array>

#include "bitstream/bitstream.h"

namespace vorn {
namespace {

constexpr uint16_t kFrameCrcPolynomial = 0x8005;
constexpr uint16_t kFrameCrcInitial = 0xFFFF;
constexpr uint16_t kMusicCrcPolynomial = 0xA001;  // 0x8005 reflected
constexpr int kMusicCrcSlices = 8;

using MusicCrcTables = std::array<std::array<uint16_t, 256>, kMusicCrcSlices>;

// Table k advances the CRC over one byte followed by k zero bytes, so eight
// bytes can be folded in with one lookup each.
constexpr MusicCrcTables make_music_crc_tables() {
    MusicCrcTables t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ kMusicCrcPolynomial) : static_cast<uint16_t>(crc >> 1);
        }
        t[0][i] = crc;
    }
    for (int k = 1; k < kMusicCrcSlices; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
        }
    }
    return t;
}

constexpr MusicCrcTables kMusicCrcTables = make_music_crc_tables();

uint16_t frame_crc_update(uint16_t crc, uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
        const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
        crc = static_cast<uint16_t>(crc << 1);
        if (top) crc ^= kFrameCrcPolynomial;
    }
    return crc;
}

}  // namespace

void frame_crc16(const EncoderState& state, uint8_t* frame) {
    uint16_t crc = kFrameCrcInitial;
    crc = frame_crc_update(crc, frame[2]);
    crc = frame_crc_update(crc, frame[3]);
    for (int i = 6; i < state.config.side_info_bytes; ++i) crc = frame_crc_update(crc, frame[i]);
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc & 0xFF);
}

uint16_t music_crc_update(uint16_t crc, const uint8_t* bytes, int count) {
    const auto& t = kMusicCrcTables;
    int i = 0;
    for (; i + kMusicCrcSlices <= count; i += kMusicCrcSlices) {
        const uint8_t* p = bytes + i;
        const unsigned low = (crc ^ p[0]) & 0xFF;
        const unsigned high = ((crc >> 8) ^ p[1]) & 0xFF;
        crc = static_cast<uint16_t>(t[7][low] ^ t[6][high] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                    t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace vorn
