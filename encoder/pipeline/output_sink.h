// The bytes of one encoding or flushing call on their way to the caller.
//
// A call either writes every byte it has to hand out or none: as long as
// everything fits, the bytes go straight into the caller's buffer; from the
// first byte that does not fit, all of the call's bytes (those already
// written included) go to the handle's held output instead, and the call
// returns -1. Held bytes have already been counted as output (music CRC,
// byte count, output measurement) and lead the next call's bytes. A call
// that ends in an error keeps its bytes the same way, so a negative result
// never leaves stream bytes in the caller's buffer.
#pragma once

#include "config/encoder_state.h"

namespace vorn {

struct OutputSink {
    unsigned char* out = nullptr;
    int capacity = 0;      // room in out; kUnlimitedCapacity when out_size was 0
    int written = 0;       // bytes of this call in out
    bool holding = false;  // this call's bytes go to held_output
};

// Starts a call that writes into out (out_size 0: no limit): the bytes held
// from earlier calls go first, or the call starts holding when they do not fit.
OutputSink open_output_sink(EncoderState& state, unsigned char* out, int out_size);

// Where the frame encoder may copy the next bytes itself (null when the call
// is holding) and how many fit there.
unsigned char* sink_cursor(const OutputSink& sink);
int sink_room(const OutputSink& sink);

// Moves the bytes waiting in the bitstream buffer into the sink; audio_flag
// as for copy_encoded_bytes. Returns 0 or a negative status: -2 when holding
// needs memory that is not there, -6 from the output measurement.
int sink_take_stream_bytes(EncoderState& state, OutputSink& sink, int audio_flag);

// Ends the call with `status` (0, or the negative status it failed with):
// the bytes written, or -1 when the call was holding, or the status; in the
// last two cases the call's bytes are in held_output.
int close_output_sink(EncoderState& state, OutputSink& sink, int status);

}  // namespace vorn
