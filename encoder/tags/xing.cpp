// Set-up of the Xing/Info frame, the seek-table sampling during encoding and
// the public call that returns the finished frame.
#include "tags/xing.h"

#include <new>

#include "bitstream/bitstream.h"
#include "config/messages.h"
#include "config/rate_tables.h"
#include "config/standard_tables.h"
#include "encoder/encoder.h"

namespace vorn {
namespace {

constexpr int kNominalKbpsMpeg1 = 128;
constexpr int kNominalKbpsMpeg2 = 64;
constexpr int kNominalKbpsMpeg25 = 32;
constexpr int kMpeg25BelowHz = 16000;
constexpr int kTagContentBytes = 156;  // tag fields after the side information
constexpr int kLargestTagFrameBytes = 2880;
constexpr int kTagHeaderBytes = 4;

// A free-format stream has one frame size throughout, and a decoder learns
// it from the distance between the first two headers: the tag frame must be
// as long as the audio frames, so it takes the stream's bitrate in every mode.
int nominal_tag_kbps(const EncoderConfig& c) {
    if (c.vbr == kRateCbr || c.free_format) return c.cbr_bitrate;
    if (c.version == 1) return kNominalKbpsMpeg1;
    return c.output_rate < kMpeg25BelowHz ? kNominalKbpsMpeg25 : kNominalKbpsMpeg2;
}

int frame_kbps(const EncoderState& state) {
    return kBitrateTableKbps[bitrate_row(state.config.version, state.config.output_rate)][state.bitrate_index];
}

}  // namespace

int vbr_tag_init(EncoderState& state) {
    EncoderConfig& c = state.config;
    VbrSeekTable& t = state.vbr_seek;
    t.tag_kbps = nominal_tag_kbps(c);
    t.tag_frame_size = (c.version + 1) * 72000 * t.tag_kbps / c.output_rate;
    if (t.tag_frame_size < c.side_info_bytes + kTagContentBytes || t.tag_frame_size > kLargestTagFrameBytes) {
        c.write_vbr_tag = 0;
        return 0;
    }
    t.frame_count = 0;
    t.bytes_written = 0;
    // The music CRC describes the audio of this output file only.
    t.music_crc = 0;
    t.sum = 0;
    t.seen = 0;
    t.pos = 0;
    t.want = 1;
    if (t.VbrFrames.empty()) {
        try {
            t.VbrFrames.assign(kVbrSeekCapacity, 0);
            t.capacity = kVbrSeekCapacity;
        } catch (const std::bad_alloc&) {
            t.capacity = 0;
            report_error(state, "Error: can't allocate VbrFrames buffer\n");
            c.write_vbr_tag = 0;
            return -1;
        }
    }
    // The placeholder goes in whole or not at all: a partial one would leave
    // a broken frame in the stream, and the finished frame written over it
    // later would overwrite audio.
    const BitstreamBuffer& b = state.bitstream;
    if (b.byte_index + 1 + t.tag_frame_size > b.buf_size) {
        report_error(state, "Error: no room for the Xing/Info frame in the output buffer; it is left out\n");
        c.write_vbr_tag = 0;
        return 0;
    }
    uint8_t header[kTagHeaderBytes];
    write_tag_frame_header(state, header);
    for (uint8_t byte : header) add_stream_bytes(state, byte, 1);
    add_stream_bytes(state, 0, t.tag_frame_size - kTagHeaderBytes);
    return 0;
}

void vbr_seek_add_frame(EncoderState& state) {
    VbrSeekTable& t = state.vbr_seek;
    if (t.capacity <= 0) return;
    ++t.frame_count;
    t.sum += frame_kbps(state);
    if (t.seen + 1 < t.want) {
        ++t.seen;
        return;
    }
    if (t.pos < t.capacity) {
        t.VbrFrames[static_cast<size_t>(t.pos)] = t.sum;
        ++t.pos;
        t.seen = 0;
    } else {
        ++t.seen;
    }
    if (t.pos == t.capacity) {
        // Keep every second sample and sample half as often from now on.
        for (int i = 1; i < t.capacity; i += 2) {
            t.VbrFrames[static_cast<size_t>(i / 2)] = t.VbrFrames[static_cast<size_t>(i)];
        }
        t.want *= 2;
        t.pos /= 2;
    }
}

}  // namespace vorn

size_t encoder_get_vbr_tag_frame(EncoderParams* handle, unsigned char* buffer, size_t size) {
    const vorn::EncoderState* state = vorn::initialised_state(handle);
    if (state == nullptr || !state->config.write_vbr_tag) return 0;
    const vorn::VbrSeekTable& t = state->vbr_seek;
    if (t.pos <= 0) return 0;
    const size_t frame_size = static_cast<size_t>(t.tag_frame_size);
    if (size < frame_size) return frame_size;
    if (buffer == nullptr) return 0;
    vorn::build_vbr_tag_frame(*state, *handle, buffer);
    return frame_size;
}
