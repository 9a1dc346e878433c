// The finished Xing/Info frame: header, frame and byte counts, seek table
// (TOC) and the 40-byte encoder tag with its CRCs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitstream/bitstream.h"
#include "config/rate_tables.h"
#include "config/standard_tables.h"
#include "encoder/encoder.h"
#include "tags/xing.h"

namespace vorn {
namespace {

constexpr uint32_t kXingFlags = 0x0F;  // frames, bytes, TOC and quality present
constexpr int kTocEntries = 100;
constexpr int kEncoderVersionChars = 8;  // the tag version text, then a zero byte
constexpr int kRadioGainName = 0x2C00;  // name code radio, originator automatic
// The gain magnitude fills the bits below this sign bit, and kGainLimit keeps it under 512, so 510
// is the largest magnitude written.
constexpr int kGainSignBit = 0x200;
constexpr int kGainLimit = 510;
// The flags byte always carries this bit, with the ATH type in the four bits below it and 32, 64
// and 128 added on top.
constexpr int kFlagBase = 16;
constexpr int kFlagSafeJoint = 32;
constexpr int kFlagMoreFilesFollow = 64;
constexpr int kFlagNotFirstFile = 128;
constexpr int kMiscNonOptimal = 32;

// Big-endian writer over the frame.
struct TagWriter {
    uint8_t* frame;
    int at;

    // at is the next byte to write and advances with each call; u32 writes the high half first, so
    // 0x12345678 lands as 12 34 56 78.
    void u8(uint32_t v) { frame[at++] = static_cast<uint8_t>(v & 0xFF); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void bytes(const void* p, int n) {
        std::memcpy(frame + at, p, static_cast<size_t>(n));
        at += n;
    }
};

// The byte count includes the tag frame itself and saturates at 0xFFFFFFFF rather than wrapping
// when the total needs more than 32 bits.
uint32_t stream_bytes_field(const VbrSeekTable& t) {
    const int64_t total = t.bytes_written + t.tag_frame_size;
    return total > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

void write_toc(const EncoderState& state, TagWriter& w) {
    const VbrSeekTable& t = state.vbr_seek;
    // Entry 0 stays zero from this initializer; the loop fills entries 1 to 99.
    uint8_t toc[kTocEntries] = {};
    for (int i = 1; i < kTocEntries; ++i) {
        if (state.config.free_format) {
            // Free format gets a straight line instead of the recorded table: entry 50 is 255 * 50
            // / 100 = 127.
            toc[i] = static_cast<uint8_t>(255 * i / 100);
            continue;
        }
        const float j = static_cast<float>(i) * (1.0f / 100.0f);
        // Entry i samples the recorded table at i percent of its pos entries, capped at the last
        // one: with pos = 200, entry 50 reads index 100.
        const int k = std::min(static_cast<int>(std::floor(j * static_cast<float>(t.pos))), t.pos - 1);
        // The sampled value over sum, scaled to 256 at float precision and capped at 255: 5000 of
        // 10000 gives 128.
        const double share = 256.0 * static_cast<double>(static_cast<float>(t.VbrFrames[static_cast<size_t>(k)])) /
                             static_cast<double>(static_cast<float>(t.sum));
        toc[i] = static_cast<uint8_t>(std::min(255, static_cast<int>(share)));
    }
    w.bytes(toc, kTocEntries);
}

int vbr_method_code(int vbr) {
    switch (vbr) {
        case kRateCbr: return 1;
        case kRateVbrNew: return 5;
        case kRateVbrOld: return 3;
        case kRateAbr: return 2;
        case kRateVbrDefault: return 4;
        default: return 0;
    }
}

uint32_t peak_field(const EncoderState& state) {
    if (!state.config.measure_peak) return 0;
    // Scales so that a peak of 32767 becomes 8388608, rounds to nearest by adding 0.5, and
    // saturates instead of overflowing the 32-bit field.
    const double v = static_cast<double>(state.peak_sample) / 32767.0 * 8388608.0 + 0.5;
    return v >= 4294967296.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

uint32_t radio_gain_field(const EncoderState& state) {
    if (!state.config.replaygain_analysis) return 0;
    // The gain is clamped to ±510 and written as a magnitude with a separate sign bit, over the
    // name code: -37 gives 0x2C00 | 0x200 | 37.
    const int g = std::clamp(static_cast<int>(state.radio_gain), -kGainLimit, kGainLimit);
    return static_cast<uint32_t>(g >= 0 ? (kRadioGainName | g) : (kRadioGainName | kGainSignBit | -g));
}

bool non_optimal_settings(const EncoderConfig& c) {
    return c.short_blocks == kShortBlocksDispensed || c.short_blocks == kShortBlocksForced ||
           (c.lowpass_freq == -1 && c.highpass_freq == -1) || (c.no_reservoir && c.cbr_bitrate < 320) || c.no_ath ||
           c.ath_only || c.ath_type == 0 || c.input_rate <= 32000;
}

int stereo_mode_code(const EncoderConfig& c) {
    switch (c.mode) {
        case kModeMono: return 0;
        case kModeStereo: return 1;
        case kModeDualChannel: return 2;
        // Unrecognised modes get 7, which still fits the three bits that misc gives this code
        // after multiplying it by 4.
        case kModeJointStereo: return c.force_mid_side ? 4 : 3;
        default: return 7;
    }
}

int source_rate_class(int input_rate) {
    // 44100 Hz falls through to class 1; exactly 48000 is class 2 and anything higher is class 3.
    if (input_rate <= 32000) return 0;
    if (input_rate == 48000) return 2;
    if (input_rate > 48000) return 3;
    return 1;
}

int tag_bitrate_field(const EncoderConfig& c) {
    int kbps = 0;
    if (c.vbr == kRateAbr) {
        kbps = c.abr_mean_kbps;
    } else if (c.vbr == kRateCbr) {
        kbps = c.cbr_bitrate;
    } else {
        // VBR modes report their minimum allowed bitrate, taken from the table row for the version
        // and output rate.
        kbps = kBitrateTableKbps[bitrate_row(c.version, c.output_rate)][c.vbr_min_index];
    }
    // The field is one byte, so 320 kbps is written as 255.
    return std::min(kbps, 255);
}

// The 40 bytes that follow the quality field.
void write_encoder_tag(const EncoderState& state, const EncoderParams& params, TagWriter& w) {
    const EncoderConfig& c = state.config;
    // A gapless_count of -1 means the file is not in a gapless chain; the chain flags and the
    // zeroed delay below apply only otherwise.
    const bool in_chain = params.gapless_count != -1;
    char version[kEncoderVersionChars + 1] = {};
    // The zero-initialised buffer keeps the ninth byte zero even when the text fills all eight
    // characters, so the terminator is always written.
    std::strncpy(version, encoder_tag_version_text(), kEncoderVersionChars);
    w.bytes(version, kEncoderVersionChars + 1);
    w.u8(static_cast<uint32_t>(vbr_method_code(c.vbr)));  // revision 0 in the upper nibble
    // Lowpass in units of 100 Hz, rounded to nearest: 16000 gives 160 and 19550 gives 196, capped
    // at 255.
    w.u8(static_cast<uint32_t>(std::min(static_cast<int>(c.lowpass_freq / 100.0 + 0.5), 255)));
    w.u32(peak_field(state));
    w.u16(radio_gain_field(state));
    w.u16(0);  // audiophile gain
    int flags = (c.ath_type & 0x0F) + kFlagBase;
    if (c.safe_joint) flags += kFlagSafeJoint;
    if (in_chain && params.gapless_index < params.gapless_count - 1) flags += kFlagMoreFilesFollow;
    if (in_chain && params.gapless_index > 0) flags += kFlagNotFirstFile;
    w.u8(static_cast<uint32_t>(flags));
    w.u8(static_cast<uint32_t>(tag_bitrate_field(c)));
    // Later files of a chain write a delay of 0.
    const int delay = (in_chain && params.gapless_index > 0) ? 0 : state.intake.encoder_delay;
    const int padding = state.intake.encoder_padding;
    // Delay and padding share three bytes as two 12-bit values: delay 576 and padding 1000 give
    // the bytes 36, 3 and 232.
    w.u8(static_cast<uint32_t>(delay >> 4));
    w.u8(static_cast<uint32_t>((delay << 4) + (padding >> 8)));
    w.u8(static_cast<uint32_t>(padding & 0xFF));
    // Noise shaping takes bits 0-1, the stereo code bits 2-4, the non-optimal flag bit 5 and the
    // rate class bits 6-7: joint stereo with forced mid-side at 44100 Hz gives 16 + 64 = 80 before
    // noise shaping.
    int misc = (c.noise_shaping & 3) + 4 * stereo_mode_code(c) + 64 * source_rate_class(c.input_rate);
    if (non_optimal_settings(c)) misc += kMiscNonOptimal;
    w.u8(static_cast<uint32_t>(misc));
    w.u8(0);
    w.u16(static_cast<uint32_t>(c.preset));
    w.u32(stream_bytes_field(state.vbr_seek));
    w.u16(state.vbr_seek.music_crc);
}

}  // namespace

void write_tag_frame_header(const EncoderState& state, uint8_t* frame) {
    const EncoderConfig& c = state.config;
    const uint32_t word = build_header_word(c, state.bitrate_index, 0, state.mode_extension);
    // The tag frame carries the bitrate index of tag_kbps, not the current frame's; free format,
    // or a lookup that returns a negative index, writes 0.
    const int index = c.free_format ? 0 : std::max(0, bitrate_index_of(state.vbr_seek.tag_kbps, c.version, c.output_rate));
    frame[0] = 0xFF;
    frame[1] = static_cast<uint8_t>(((word >> 16) & 0xF1) | (c.version == 1 ? 0x0A : 0x02));
    // Byte 2 keeps the word's bits under mask 0x0D and takes the index in its upper four bits, so
    // index 9 sets 0x90.
    frame[2] = static_cast<uint8_t>(((word >> 8) & 0x0D) | (index << 4));
    frame[3] = static_cast<uint8_t>(word & 0xFF);
}

void build_vbr_tag_frame(const EncoderState& state, const EncoderParams& params, uint8_t* frame) {
    const EncoderConfig& c = state.config;
    const VbrSeekTable& t = state.vbr_seek;
    // Zeroing the whole frame first leaves every byte that the writers skip at zero.
    std::memset(frame, 0, static_cast<size_t>(t.tag_frame_size));
    write_tag_frame_header(state, frame);
    // The tag starts at side_info_bytes, or two bytes earlier when error protection is on.
    const int m = c.side_info_bytes - (c.error_protection ? 2 : 0);
    TagWriter w{frame, m};
    w.bytes(c.vbr == kRateCbr ? "Info" : "Xing", 4);
    w.u32(kXingFlags);
    w.u32(static_cast<uint32_t>(t.frame_count));
    w.u32(stream_bytes_field(t));
    write_toc(state, w);
    // Quality is 100 - 10 * vbr_quality - quality, floored at 0: vbr_quality 2 and quality 3 give
    // 77.
    w.u32(static_cast<uint32_t>(std::max(0, 100 - 10 * params.vbr_quality - params.quality)));
    write_encoder_tag(state, params, w);
    // The frame CRC runs before the tag CRC, so the tag CRC sees the frame as frame_crc16 leaves
    // it.
    if (c.error_protection) frame_crc16(state, frame);
    // The tag CRC covers every byte from the frame start up to w.at and is written right after
    // them.
    w.u16(music_crc_update(0, frame, w.at));
}

}  // namespace vorn
