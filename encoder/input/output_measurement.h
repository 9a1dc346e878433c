// Measurement of the encoded output: every block of finished frames that
// leaves the encoder is decoded by the state's decoder bridge; the decoded
// samples raise the peak sample and, with ReplayGain analysis on, feed the
// analyzer, so both describe what a player will hear.
#pragma once

namespace vorn {

struct EncoderState;

// Decodes `count` bytes just copied out of the encoder (plus whatever the
// decoder still held) and measures every complete frame. Does nothing
// without a decoder bridge. A decoder error ends the measurement of this
// block quietly. Returns 0, or -6 when the ReplayGain analysis failed.
int measure_encoded_output(EncoderState& state, const unsigned char* bytes, int count);

// Replaces any decoder bridge of the state by a new one. Reports and returns
// false when the decoder cannot start.
bool start_output_decoder(EncoderState& state);

}  // namespace vorn
