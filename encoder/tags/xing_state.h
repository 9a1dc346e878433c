// Seek table and running totals of the Xing/Info frame.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

constexpr int kVbrSeekCapacity = 400;

struct VbrSeekTable {
    std::vector<int32_t> VbrFrames;  // sampled running bitrate sums (kbit/s)
    int32_t capacity = 0;            // kVbrSeekCapacity, or 0 after a failed allocation
    int32_t pos = 0;                 // filled entries
    int32_t want = 1;                // frames per sample
    int32_t seen = 0;                // frames since the last sample
    int32_t sum = 0;                 // kbit/s summed over all frames so far
    int32_t frame_count = 0;         // frames recorded
    int32_t tag_kbps = 0;            // nominal bitrate of the tag frame
    int32_t tag_frame_size = 0;      // bytes of the Xing/Info frame
    uint16_t music_crc = 0;          // CRC-16/ARC of the audio bytes handed out
    int64_t bytes_written = 0;       // audio bytes handed to the caller
};

}  // namespace vorn
