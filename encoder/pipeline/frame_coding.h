// The coding stage of a frame: rate control, Huffman coding and the bit
// reservoir, frame assembly, copy-out, the Xing seek table and statistics.
// It takes the frame's analysis from a FrameRecord and reads no field the
// analysis of later frames writes.
#pragma once

namespace vorn {

struct EncoderState;
struct FrameRecord;

// Codes the analysed frame. Returns the bytes written to out (at most
// out_capacity), -1 when they do not fit (the frame still counts), or -13
// when the frame cannot be encoded (and every later frame then fails the
// same way). May scale the record's perceptual entropies.
int code_frame(EncoderState& state, FrameRecord& record, unsigned char* out, int out_capacity);

}  // namespace vorn
