// The frame writer: one continuous main-data stream into which every frame's
// header and side information, prepared ahead in the header ring, is
// inserted where the stream reaches that frame; ancillary stuffing; the
// final drain; raw bytes of tags; and the copy-out to the caller.
#include "bitstream/bitstream.h"

#include <cstring>
#include <new>

#include "bitstream/bit_writer.h"
#include "bitstream/main_data.h"
#include "bitstream/reservoir.h"
#include "bitstream/side_info.h"
#include "config/messages.h"
#include "config/rate_tables.h"
#include "encoder/encoder.h"
#include "input/output_measurement.h"

namespace vorn {
namespace {

constexpr char kStuffingLetters[] = "VORN";
constexpr int kStuffingLetterCount = 4;
// The version string follows the letters only when this many bits remain.
constexpr int kVersionStuffingMinBits = 32;

// Prepares this frame's header and side information in slot ring_head and
// queues the next slot one frame length later.
void queue_frame_header(EncoderState& state, int frame_bits) {
    BitstreamBuffer& b = state.bitstream;
    HeaderSlot& slot = b.header[b.ring_head];
    write_frame_side_info(state, slot);
    const int next = (b.ring_head + 1) & kHeaderRingMask;
    b.header[next].insert_at = slot.insert_at + frame_bits;
    b.ring_head = next;
    if (b.ring_head == b.ring_tail) report_error(state, "Error: MAX_HEADER_BUF too small in bitstream.c \n");
}

// Largest main data of one frame: four granules of 288 pairs, each with the
// longest code word, two 13-bit linbits fields and two signs.
constexpr int kMaxMainDataBits = 4 * 288 * (19 + 2 * 13 + 2);

// Whether stuffing of this size, with the rest of a frame, still fits into
// the buffer before the next copy-out.
bool stuffing_fits(const EncoderState& state, int pre_bits, int post_bits) {
    const BitstreamBuffer& b = state.bitstream;
    if (pre_bits < 0 || post_bits < 0) return false;
    const int64_t room_bits = 8 * static_cast<int64_t>(b.buf_size - (b.byte_index + 1));
    const int64_t need_bits = static_cast<int64_t>(pre_bits) + post_bits + kMaxMainDataBits +
                              2 * 8 * static_cast<int64_t>(state.config.side_info_bytes);
    return need_bits <= room_bits;
}

}  // namespace

void drain_into_ancillary(EncoderState& state, int n) {
    BitstreamBuffer& b = state.bitstream;
    const int sib = state.config.side_info_bytes;
    int letters = 0;
    for (; letters < kStuffingLetterCount && n >= 8; ++letters, n -= 8) {
        put_bits(b, sib, static_cast<uint8_t>(kStuffingLetters[letters]), 8);
    }
    if (letters == kStuffingLetterCount && n >= kVersionStuffingMinBits) {
        for (const char* p = encoder_version_short_text(); *p != '\0' && n >= 8; ++p, n -= 8) {
            put_bits(b, sib, static_cast<uint8_t>(*p), 8);
        }
    }
    for (; n > 0; --n) {
        put_bits(b, sib, static_cast<uint32_t>(b.stuffing_toggle), 1);
        if (!state.config.no_reservoir) b.stuffing_toggle ^= 1;
    }
}

int bitstream_init(EncoderState& state) {
    BitstreamBuffer& b = state.bitstream;
    try {
        b.buf.assign(kBitstreamBufferBytes, 0);
    } catch (const std::bad_alloc&) {
        report_error(state, "Error: can't allocate bitstream buffer\n");
        return -1;
    }
    b.buf_size = kBitstreamBufferBytes;
    b.byte_index = -1;
    b.bits_free = 0;
    b.total_bits = 0;
    b.ring_head = 0;
    b.ring_tail = 0;
    b.header[0].insert_at = 0;
    return 0;
}

int format_frame(EncoderState& state) {
    Layer3SideInfo& si = state.side_info;
    const int frame_bits = current_frame_bits(state);
    if (!stuffing_fits(state, si.resv_drain_pre, si.resv_drain_post)) {
        // Only a broken reservoir account asks for such stuffing; writing it
        // would run past the buffer.
        report_error(state, "Internal buffer inconsistency. flushbits <> ResvSize");
        state.encode_failed = 1;
        return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    }
    drain_into_ancillary(state, si.resv_drain_pre);
    queue_frame_header(state, frame_bits);
    int bits = 8 * state.config.side_info_bytes + write_main_data(state);
    drain_into_ancillary(state, si.resv_drain_post);
    bits += si.resv_drain_post;
    si.main_data_begin += (frame_bits - bits) / 8;
    return reservoir_check_frame(state, frame_bits, bits);
}

void drain_bitstream(EncoderState& state) {
    const int flush = reservoir_flush_bits(state, current_frame_bits(state));
    if (flush < 0 || !stuffing_fits(state, flush, 0)) {
        report_error(state, "strange error flushing buffer ... \n");
        return;
    }
    drain_into_ancillary(state, flush);
    state.reservoir.ResvSize = 0;
    state.side_info.main_data_begin = 0;
}

void add_stream_bytes(EncoderState& state, int value, int count) {
    BitstreamBuffer& b = state.bitstream;
    // Bytes that would not fit before the next copy-out are refused whole, so
    // the stream and the pending headers stay consistent.
    if (count <= 0) return;
    if (b.byte_index + 1 + count > b.buf_size) {
        report_error(state, "Error: %d bytes do not fit into the bitstream buffer\n", count);
        return;
    }
    for (int i = 0; i < count; ++i) put_bits_raw(b, static_cast<uint32_t>(value) & 0xFFu, 8);
    // Raw bytes never trigger a header insertion, so the pending headers can
    // move back by all of them at once.
    for (HeaderSlot& slot : b.header) slot.insert_at += 8 * count;
}

int copy_encoded_bytes(EncoderState& state, unsigned char* out, int capacity, int audio_flag) {
    BitstreamBuffer& b = state.bitstream;
    const int n = b.byte_index + 1;
    if (n <= 0) return 0;
    if (out == nullptr || n > capacity) return -1;
    std::memcpy(out, b.buf.data(), static_cast<size_t>(n));
    b.byte_index = -1;
    b.bits_free = 0;
    if (audio_flag) {
        state.vbr_seek.music_crc = music_crc_update(state.vbr_seek.music_crc, out, n);
        state.vbr_seek.bytes_written += n;
        if (state.config.measure_output) {
            const int measured = measure_encoded_output(state, out, n);
            if (measured < 0) return measured;
        }
    }
    return n;
}

}  // namespace vorn
