// Frame assembly: turns the coded granules of a frame into Layer III bytes,
// inserting each frame's header and side information where the continuous
// main-data stream reaches that frame, and hands finished bytes out.
#pragma once

#include <cstdint>

#include "config/encoder_state.h"

namespace vorn {

// Allocates the output buffer and empties the stream and the header ring.
// Returns 0, or -1 after "Error: can't allocate bitstream buffer\n".
int bitstream_init(EncoderState& state);

// The 32-bit frame header for the configuration and the given fields.
uint32_t build_header_word(const EncoderConfig& config, int bitrate_index, int padding, int mode_extension);

// CRC-16 (poly 0x8005, init 0xFFFF) over header bytes 2-3 and bytes
// 6 .. side_info_bytes-1 of `frame`; stores it in bytes 4 (high) and 5 (low).
void frame_crc16(const EncoderState& state, uint8_t* frame);

// Continues the CRC-16/ARC `crc` over `count` bytes and returns it.
uint16_t music_crc_update(uint16_t crc, const uint8_t* bytes, int count);

// Writes the current frame: header and side information from
// state.side_info, main data and stuffing; then checks the reservoir account.
// Needs bitrate_index, padding and mode_extension of the frame set and the
// reservoir settled (reservoir_frame_end). Returns 0, or -13 with
// encode_failed set when the account disagrees with the stream.
int format_frame(EncoderState& state);

// Moves every finished byte to `out`. audio_flag 1 marks encoded audio: the
// bytes then feed the music CRC, the byte count and the output measurement.
// Returns the bytes copied, 0 when none are waiting, -1 when they do not fit
// in `capacity` (nothing is consumed) or -6 when the ReplayGain analysis of
// the measured output failed.
int copy_encoded_bytes(EncoderState& state, unsigned char* out, int capacity, int audio_flag);

// Writes n stuffing bits as ancillary data: up to four letters "VORN", the
// short version when at least 32 more bits remain, then single flag bits that
// alternate unless the reservoir is off.
void drain_into_ancillary(EncoderState& state, int n);

// Completes the last frame with stuffing and empties the reservoir.
void drain_bitstream(EncoderState& state);

// Appends `count` bytes of `value` to the stream (tag placeholders, ID3v2),
// moving every pending frame header back by the same amount.
void add_stream_bytes(EncoderState& state, int value, int count);

}  // namespace vorn
