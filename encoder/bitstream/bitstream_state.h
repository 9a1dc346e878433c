// State of the frame writer and of the bit reservoir account.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

constexpr int kBitstreamBufferBytes = 147456;
constexpr int MAX_HEADER_BUF = 512;  // pending frame headers; a power of two
constexpr int kHeaderRingMask = MAX_HEADER_BUF - 1;
constexpr int kHeaderSlotBytes = 40;

// Header and side information of one frame, prepared ahead of the main data
// and inserted into the stream when the stream reaches insert_at.
struct HeaderSlot {
    int32_t insert_at = 0;  // value of total_bits at which the slot is inserted
    int32_t ptr = 0;        // bits filled so far
    uint8_t buf[kHeaderSlotBytes] = {};
};

struct BitstreamBuffer {
    std::vector<uint8_t> buf;     // kBitstreamBufferBytes, zeroed at set-up
    int32_t buf_size = 0;
    int32_t total_bits = 0;       // bits put since the last rebase, headers included
    int32_t byte_index = -1;      // byte being filled; -1 when the buffer is empty
    int32_t bits_free = 0;        // free bits left in that byte
    HeaderSlot header[MAX_HEADER_BUF];
    int32_t ring_head = 0;        // slot receiving the next frame's header
    int32_t ring_tail = 0;        // next slot to be inserted into the stream
    int32_t stuffing_toggle = 0;  // alternating value of single stuffing bits
};

struct ReservoirState {
    int32_t ResvSize = 0;       // bits saved, a multiple of 8 after each frame
    int32_t reservoir_max = 0;  // largest allowed ResvSize for the current frame
};

}  // namespace vorn
