// Bit-level writing into the output buffer and into pending header slots.
// Shared by the frame writer and the main-data writer; inline because it
// runs for every coded value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "config/encoder_state.h"

namespace vorn {

inline uint32_t low_bits(uint32_t value, int k) { return value & ((1u << k) - 1u); }

// Appends the n low bits of value, most significant first, without looking
// at the header ring.
inline void put_bits_raw(BitstreamBuffer& b, uint32_t value, int n) {
    while (n > 0) {
        if (b.bits_free == 0) {
            b.bits_free = 8;
            ++b.byte_index;
            b.buf[b.byte_index] = 0;
        }
        const int k = std::min(n, static_cast<int>(b.bits_free));
        n -= k;
        b.bits_free -= k;
        b.buf[b.byte_index] |= static_cast<uint8_t>(low_bits(value >> n, k) << b.bits_free);
        b.total_bits += k;
    }
}

// Appends the n low bits of value to the main-data stream. Whenever a new
// byte starts exactly where the oldest pending frame header belongs, that
// header and its side information are inserted first.
inline void put_bits(BitstreamBuffer& b, int side_info_bytes, uint32_t value, int n) {
    while (n > 0) {
        if (b.bits_free == 0) {
            b.bits_free = 8;
            ++b.byte_index;
            HeaderSlot& slot = b.header[b.ring_tail];
            if (slot.insert_at == b.total_bits) {
                std::memcpy(&b.buf[b.byte_index], slot.buf, side_info_bytes);
                b.byte_index += side_info_bytes;
                b.total_bits += 8 * side_info_bytes;
                b.ring_tail = (b.ring_tail + 1) & kHeaderRingMask;
            }
            b.buf[b.byte_index] = 0;
        }
        const int k = std::min(n, static_cast<int>(b.bits_free));
        n -= k;
        b.bits_free -= k;
        b.buf[b.byte_index] |= static_cast<uint8_t>(low_bits(value >> n, k) << b.bits_free);
        b.total_bits += k;
    }
}

// Appends the n low bits of value to a header slot (header and side information).
inline void put_slot_bits(HeaderSlot& slot, uint32_t value, int n) {
    while (n > 0) {
        const int free = 8 - (slot.ptr & 7);
        const int k = std::min(n, free);
        n -= k;
        slot.buf[slot.ptr >> 3] |= static_cast<uint8_t>(low_bits(value >> n, k) << (free - k));
        slot.ptr += k;
    }
}

}  // namespace vorn
