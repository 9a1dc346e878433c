// The bit reservoir account: bits saved by easy frames for hard ones, the
// budget of each frame and granule, and the stuffing that keeps the account
// byte-aligned and within the reach of main_data_begin.
#pragma once

#include "config/encoder_state.h"
#include "quantize/granule_info.h"

namespace vorn {

// Start of a frame at the current bitrate_index and padding: sets
// reservoir_max and clears resv_drain_pre. Returns the bits available to the
// frame (capped at max_frame_bits) and stores the mean bits per granule.
int reservoir_frame_begin(EncoderState& state, int& mean_bits);

// Budget of one granule: returns the target bits and stores the extra bits
// the granule may borrow. `cbr` adds mean_bits to the reservoir size first.
// Sets or clears bit 7 of substep_mode.
int reservoir_granule_bits(EncoderState& state, int mean_bits, int cbr, int& extra_bits);

// Takes a coded granule's bits (part2_3_length + scalefac_bits) from the reservoir.
void reservoir_adjust(EncoderState& state, const GranuleInfo& granule);

// End of a frame: decides the stuffing (resv_drain_pre/post), moves whole
// stuffing bytes into the previous frame through main_data_begin and settles
// ResvSize.
void reservoir_frame_end(EncoderState& state, int mean_bits);

// Checks after a frame was written (frame_bits: its length F; bits: header,
// side information, main data and post-stuffing written for it). Reports an
// inconsistency, rebases the bit counters of very long streams. Returns 0, or
// -13 with encode_failed set.
int reservoir_check_frame(EncoderState& state, int frame_bits, int bits);

// Bits still needed to complete the last queued frame: the reservoir content
// as seen from the written stream.
int reservoir_flush_bits(const EncoderState& state, int frame_bits);

}  // namespace vorn
