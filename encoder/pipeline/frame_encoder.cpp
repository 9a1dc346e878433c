#include "pipeline/frame_encoder.h"

#include "config/encoder_state.h"
#include "encoder/encoder.h"
#include "pipeline/frame_analysis.h"
#include "pipeline/frame_coding.h"
#include "pipeline/frame_record.h"

namespace vorn {

int encode_one_frame(EncoderState& state, const float* left, const float* right, unsigned char* out,
                     int out_capacity) {
    if (state.encode_failed) return ENCODER_STATUS_FRAME_DOES_NOT_FIT;
    FrameRecord record{};  // on the stack, as every working array of a frame: no allocation
    analyse_frame(state, left, right, record);
    return code_frame(state, record, out, out_capacity);
}

}  // namespace vorn
