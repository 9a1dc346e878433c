// The frame header word and the side information of MPEG-1 and MPEG-2/2.5.
#include "bitstream/side_info.h"

#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/bitstream.h"
#include "config/rate_tables.h"
#include "config/standard_tables.h"

namespace vorn {
namespace {

constexpr uint32_t kSyncWord = 0x7FF;
constexpr uint32_t kLayer3Code = 1;
// Output rates below this many Hz mark MPEG-2.5 and clear the header bit right after the sync
// word.
constexpr int kMpeg25BelowHz = 16000;
constexpr int kCrcBits = 16;
// No parameter sets the header's private (extension) bit, so it is always 0.
constexpr uint32_t kPrivateBit = 0;
// table_select 14 is a counting-only candidate: table 16 used with its single linbit.
constexpr int kCountingOnlyTable = 14;
constexpr int kWrittenForCountingOnly = 16;

// Candidate 14 goes out as table 16, and every other table number is written unchanged.
int written_table(int table) { return table == kCountingOnlyTable ? kWrittenForCountingOnly : table; }

// One granule and channel of the side information.
void write_side_info_granule(HeaderSlot& slot, const GranuleInfo& gi, int scalefac_compress_bits, bool with_preflag) {
    // The 12-bit field carries the scalefactor bits added to the granule's part2_3_length.
    put_slot_bits(slot, static_cast<uint32_t>(gi.part2_3_length + gi.scalefac_bits), 12);
    // The field holds pairs, so a big_values of 300 is written as 150.
    put_slot_bits(slot, static_cast<uint32_t>(gi.big_values / 2), 9);
    put_slot_bits(slot, static_cast<uint32_t>(gi.global_gain), 8);
    // The width comes from the caller: 4 bits in MPEG-1 and 9 bits in MPEG-2/2.5.
    put_slot_bits(slot, static_cast<uint32_t>(gi.scalefac_compress), scalefac_compress_bits);
    // Non-normal block types use the window-switching layout: two table selects and three 3-bit
    // subblock gains, with no region counts.
    if (gi.block_type != kBlockNormal) {
        put_slot_bits(slot, 1, 1);  // window_switching_flag
        put_slot_bits(slot, static_cast<uint32_t>(gi.block_type), 2);
        put_slot_bits(slot, static_cast<uint32_t>(gi.mixed_block_flag), 1);
        for (int r = 0; r < 2; ++r) put_slot_bits(slot, static_cast<uint32_t>(written_table(gi.table_select[r])), 5);
        for (int w = 0; w < 3; ++w) put_slot_bits(slot, static_cast<uint32_t>(gi.subblock_gain[w]), 3);
    } else {
        put_slot_bits(slot, 0, 1);  // window_switching_flag
        for (int r = 0; r < 3; ++r) put_slot_bits(slot, static_cast<uint32_t>(written_table(gi.table_select[r])), 5);
        put_slot_bits(slot, static_cast<uint32_t>(gi.region0_count), 4);
        put_slot_bits(slot, static_cast<uint32_t>(gi.region1_count), 3);
    }
    if (with_preflag) put_slot_bits(slot, static_cast<uint32_t>(gi.preflag), 1);
    put_slot_bits(slot, static_cast<uint32_t>(gi.scalefac_scale), 1);
    put_slot_bits(slot, static_cast<uint32_t>(gi.count1table_select), 1);
}

// MPEG-1 layout: 9-bit main_data_begin, then private bits (3 for two channels, 5 for one), then
// four scfsi bits per channel, then two granules. Inside each granule every channel follows the
// other, so the order is gr0 ch0, gr0 ch1, gr1 ch0, gr1 ch1.
void write_mpeg1_side_info(const EncoderState& state, HeaderSlot& slot) {
    const Layer3SideInfo& si = state.side_info;
    const int channels = state.config.coded_channels;
    put_slot_bits(slot, static_cast<uint32_t>(si.main_data_begin), 9);
    put_slot_bits(slot, static_cast<uint32_t>(si.private_bits), channels == 2 ? 3 : 5);
    for (int ch = 0; ch < channels; ++ch) {
        for (int band = 0; band < 4; ++band) put_slot_bits(slot, static_cast<uint32_t>(si.scfsi[ch][band]), 1);
    }
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) write_side_info_granule(slot, si.granule[gr][ch], 4, true);
    }
}

// MPEG-2/2.5 layout: a single granule, an 8-bit main_data_begin, one private bit per channel,
// 9-bit scalefac_compress, and no scfsi or preflag.
void write_mpeg2_side_info(const EncoderState& state, HeaderSlot& slot) {
    const Layer3SideInfo& si = state.side_info;
    const int channels = state.config.coded_channels;
    put_slot_bits(slot, static_cast<uint32_t>(si.main_data_begin), 8);
    put_slot_bits(slot, static_cast<uint32_t>(si.private_bits), channels);
    for (int ch = 0; ch < channels; ++ch) write_side_info_granule(slot, si.granule[0][ch], 9, false);
}

}  // namespace

// The fields add up to 32 bits: 11 sync, 1, 1, 2, 1, 4 bitrate, 2 rate, 1 padding, 1 private, 2
// mode, 2 extension, 1, 1, 2 emphasis.
uint32_t build_header_word(const EncoderConfig& config, int bitrate_index, int padding, int mode_extension) {
    uint32_t word = kSyncWord;
    word = (word << 1) | (config.output_rate >= kMpeg25BelowHz ? 1u : 0u);
    // Version 1 sets this bit, and version 0 (MPEG-2 and MPEG-2.5) clears it.
    word = (word << 1) | static_cast<uint32_t>(config.version & 1);
    word = (word << 2) | kLayer3Code;
    // The bit is inverted: it is 0 when a CRC follows the header.
    word = (word << 1) | (config.error_protection ? 0u : 1u);
    word = (word << 4) | low_bits(static_cast<uint32_t>(bitrate_index), 4);
    word = (word << 2) | low_bits(static_cast<uint32_t>(config.sample_rate_code), 2);
    word = (word << 1) | low_bits(static_cast<uint32_t>(padding), 1);
    word = (word << 1) | kPrivateBit;
    word = (word << 2) | low_bits(static_cast<uint32_t>(config.mode), 2);
    word = (word << 2) | low_bits(static_cast<uint32_t>(mode_extension), 2);
    word = (word << 1) | low_bits(static_cast<uint32_t>(config.copyright), 1);
    word = (word << 1) | low_bits(static_cast<uint32_t>(config.original), 1);
    word = (word << 2) | low_bits(static_cast<uint32_t>(config.emphasis), 2);
    return word;
}

void write_frame_side_info(const EncoderState& state, HeaderSlot& slot) {
    const EncoderConfig& c = state.config;
    // The write position is reset and side_info_bytes of the buffer are cleared, so each frame
    // starts from an empty slot.
    slot.ptr = 0;
    std::memset(slot.buf, 0, static_cast<size_t>(c.side_info_bytes));
    put_slot_bits(slot, build_header_word(c, state.bitrate_index, state.padding, state.mode_extension), 32);
    // This leaves the 16 bits after the header blank. frame_crc16 later fills bytes 4 and 5 with
    // the CRC over header bytes 2 and 3 and the side information.
    if (c.error_protection) slot.ptr += kCrcBits;
    if (c.version == 1) {
        write_mpeg1_side_info(state, slot);
    } else {
        write_mpeg2_side_info(state, slot);
    }
    // The CRC must come last because it covers side information written just above.
    if (c.error_protection) frame_crc16(state, slot.buf);
}

}  // namespace vorn
