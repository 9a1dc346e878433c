// The bit reservoir account and its check against the written stream.
#include "bitstream/reservoir.h"

#include <algorithm>

#include "config/messages.h"
#include "config/rate_tables.h"
#include "encoder/encoder.h"

namespace vorn {
namespace {

// Bits above which the stream counters are rebased (about two hours at 128 kbit/s).
constexpr int kRebaseThresholdBits = 1000000000;

// Dumps the reservoir account in bits next to the frame's header, side-info and data bits to help
// trace the mismatch.
void report_reservoir_error(const EncoderState& state, int frame_bits, int bits) {
    const Layer3SideInfo& si = state.side_info;
    const int header_bits = 8 * state.config.side_info_bytes;
    report_error(state,
                 "bit reservoir error: \nl3_side->main_data_begin: %i \nResvoir size:             %i \n"
                 "resv drain (post)         %i \nresv drain (pre)          %i \nheader and sideinfo:      %i \n"
                 "data bits:                %i \ntotal bits:               %i (remainder: %i) \n"
                 "bitsperframe:             %i \n",
                 8 * si.main_data_begin, state.reservoir.ResvSize, si.resv_drain_post, si.resv_drain_pre, header_bits,
                 bits - si.resv_drain_post - header_bits, bits, bits % 8, frame_bits);
    report_error(state, "This is a fatal error.  It has several possible causes:");
    report_error(state, "90%%  VORN compiled with buggy version of gcc using advanced optimizations");
    report_error(state, " 9%%  Your system is overclocked");
    report_error(state, " 1%%  bug in VORN encoding library");
}

}  // namespace

int reservoir_frame_begin(EncoderState& state, int& mean_bits) {
    const EncoderConfig& c = state.config;
    ReservoirState& r = state.reservoir;
    const int frame_bits = current_frame_bits(state);
    // The mean bits per granule exclude header and side information. With 4176 frame bits, 36
    // side-info bytes and 2 granules, this gives (4176 - 288) / 2 = 1944.
    mean_bits = (frame_bits - 8 * c.side_info_bytes) / c.granules_per_frame;
    // The reach of main_data_begin: 511 bytes (MPEG-1) or 255 bytes.
    const int limit = 8 * 256 * c.granules_per_frame - 8;
    // The reservoir is also bounded by the room left between this frame's size and max_frame_bits.
    r.reservoir_max = std::min(c.max_frame_bits - frame_bits, limit);
    if (r.reservoir_max < 0 || c.no_reservoir) r.reservoir_max = 0;
    // The mean bits of all granules plus the saved bits, taken up to reservoir_max.
    const int available = mean_bits * c.granules_per_frame + std::min(r.ResvSize, r.reservoir_max);
    state.side_info.resv_drain_pre = 0;
    return std::min(available, c.max_frame_bits);
}

int reservoir_granule_bits(EncoderState& state, int mean_bits, int cbr, int& extra_bits) {
    const ReservoirState& r = state.reservoir;
    const bool truncating = (state.substep_mode & kSubstepTruncateSmall) != 0;
    // In CBR, this granule's mean bits count as already in the reservoir.
    const int size = r.ResvSize + (cbr ? mean_bits : 0);
    const int max = truncating ? static_cast<int>(0.9f * static_cast<float>(r.reservoir_max)) : r.reservoir_max;
    int add = 0;
    int target = mean_bits;
    // Above 90% of the maximum, the excess is spent now. With max 4000 and size 3800, add = 3800 -
    // 3600 = 200, so the target is mean_bits + 200.
    if (10 * size > 9 * max) {
        add = size - (9 * max) / 10;
        target += add;
        state.substep_mode |= kSubstepReservoirHigh;
    } else {
        state.substep_mode &= ~kSubstepReservoirHigh;
        // Below that, the target drops by 10% to save bits; a mean of 1944 gives 1749.
        if (!state.config.no_reservoir && !truncating) target = static_cast<int>(static_cast<float>(mean_bits) - 0.1f * static_cast<float>(mean_bits));
    }
    // A granule may borrow up to 60% of the maximum, less what was already added. With size 3800
    // and max 4000 this is 2400 - 200 = 2200, and it is never below 0.
    extra_bits = std::max(std::min(size, (6 * r.reservoir_max) / 10) - add, 0);
    return target;
}

void reservoir_adjust(EncoderState& state, const GranuleInfo& granule) {
    // Spends the granule's actual bits; reservoir_frame_end credits the mean bits of every granule
    // afterwards.
    state.reservoir.ResvSize -= granule.part2_3_length + granule.scalefac_bits;
}

void reservoir_frame_end(EncoderState& state, int mean_bits) {
    ReservoirState& r = state.reservoir;
    Layer3SideInfo& si = state.side_info;
    // The account after this frame: content minus the bits spent, plus all mean bits.
    const int account = r.ResvSize + mean_bits * state.config.granules_per_frame;
    // An account of 1003 gives stuffing 3, leaving 1000, which is whole bytes.
    int stuffing = account % 8;  // C remainder: the sign of account
    // Content above reservoir_max is stuffed too; with a max of 800 and an account of 1003, over
    // is 200 and stuffing is 203.
    const int over = account - stuffing - r.reservoir_max;
    if (over > 0) stuffing += over;
    // Whole stuffing bytes go to the end of the previous frame's main data as
    // far as main_data_begin reaches back.
    const int moved_bytes = std::min(8 * si.main_data_begin, stuffing) / 8;
    si.main_data_begin -= moved_bytes;
    si.resv_drain_pre = 8 * moved_bytes;
    si.resv_drain_post = stuffing - 8 * moved_bytes;
    // The account keeps only the unstuffed bits, 800 in the example above.
    r.ResvSize = account - stuffing;
}

int reservoir_flush_bits(const EncoderState& state, int frame_bits) {
    const BitstreamBuffer& b = state.bitstream;
    // The header ring is indexed through the mask, so last is the newest queued slot even when
    // ring_head has wrapped to 0.
    const int last = (b.ring_head - 1) & kHeaderRingMask;
    int flush = b.header[last].insert_at - b.total_bits;
    // When the last header is still ahead, the header and side-info bits of every header queued
    // but not yet inserted are not reservoir content; pending corrects for the ring wrapping.
    if (flush >= 0) {
        int pending = last - b.ring_tail + 1;
        if (last < b.ring_tail) pending += MAX_HEADER_BUF;
        flush -= 8 * state.config.side_info_bytes * pending;
    }
    return flush + frame_bits;
}

int reservoir_check_frame(EncoderState& state, int frame_bits, int bits) {
    ReservoirState& r = state.reservoir;
    BitstreamBuffer& b = state.bitstream;
    bool failed = false;
    // The reservoir content seen from the written stream must equal the account.
    if (reservoir_flush_bits(state, frame_bits) != r.ResvSize) {
        report_error(state, "Internal buffer inconsistency. flushbits <> ResvSize");
        failed = true;
    }
    // main_data_begin counts bytes and ResvSize counts bits. On a mismatch, the account is reset
    // from main_data_begin.
    if (8 * state.side_info.main_data_begin != r.ResvSize) {
        report_reservoir_error(state, frame_bits, bits);
        r.ResvSize = 8 * state.side_info.main_data_begin;
        failed = true;
    }
    if (b.total_bits > kRebaseThresholdBits) {
        // Subtracting total_bits from every slot keeps each insert_at at the same distance from
        // the write position.
        for (HeaderSlot& slot : b.header) slot.insert_at -= b.total_bits;
        b.total_bits = 0;
    }
    if (failed) {
        state.encode_failed = 1;
        return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    }
    return 0;
}

}  // namespace vorn
