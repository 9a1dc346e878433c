// Lifecycle of the encoder handle: creation with defaults, transactional
// initialisation, stream restarts in a gapless chain, and closing.
#include <memory>

#include "analysis/fast_log.h"
#include "config/encoder_state.h"
#include "config/messages.h"
#include "config/param_resolution.h"
#include "encoder/encoder.h"
#include "pipeline/frame_pipeline.h"
#include "pipeline/sample_intake.h"

namespace {

using vorn::EncoderState;

// Releases the output decoder and its buffers after a failed initialisation.
void release_output_decoder(EncoderState& state) { state.decoder_bridge.reset(); }

}  // namespace

extern "C" {

EncoderParams* encoder_create(void) {
    vorn::fast_log_init();
    std::unique_ptr<EncoderParams> params;
    std::unique_ptr<EncoderState> owned_state;
    try {
        params = std::make_unique<EncoderParams>();
        owned_state = std::make_unique<EncoderState>();
    } catch (...) {
        return nullptr;  // whatever was allocated is released by its owner
    }
    EncoderState* state = owned_state.release();
    params->message_callback = vorn::write_to_stderr;
    params->debug_callback = vorn::write_to_stderr;
    params->error_callback = vorn::write_to_stderr;
    // The state's own marker stays clear until initialisation writes it, so
    // closing a handle that was never set up reports -3 (after releasing it).
    params->state = state;
    return params.release();
}

int encoder_close(EncoderParams* handle) {
    if (!vorn::handle_is_valid(handle)) return 0;
    EncoderState* state = handle->state;
    const int result = (state == nullptr || state->magic != kEncoderMagic) ? -3 : 0;
    handle->magic = 0;
    if (state != nullptr) {
        vorn::stop_frame_pipeline(*state);
        state->magic = 0;
        state->initialised = 0;
        delete state;  // every buffer of the stages is owned by their sub-records
    }
    handle->state = nullptr;
    if (handle->owned == 1) delete handle;
    return result;
}

int encoder_init_params(EncoderParams* handle) {
    if (!vorn::handle_is_valid(handle) || handle->state == nullptr || handle->state->initialised > 0) return -1;
    EncoderState& state = *handle->state;
    const EncoderParams saved_params = *handle;
    const vorn::EncoderConfig saved_config = state.config;
    int result = -1;
    try {
        result = vorn::resolve_parameters(*handle, state);
    } catch (...) {
        // An allocation inside a stage's set-up failed; report it as a failed init.
        result = -1;
    }
    if (result != 0) {
        *handle = saved_params;
        state.config = saved_config;
        state.initialised = 0;
        release_output_decoder(state);
        return -1;
    }
    vorn::start_frame_pipeline(state, handle->threads);
    return 0;
}

int encoder_restart_stream(EncoderParams* handle) {
    // A stream can only start on a set-up encoder: the bitstream buffer and
    // the tag frame need the resolved configuration.
    EncoderState* state = vorn::initialised_state(handle);
    if (state == nullptr) return -3;
    vorn::finish_frames_before_restart(*state);
    try {
        vorn::start_output_stream(*handle, *state);
    } catch (...) {
        // Only the seek table can fail to allocate; the tag frame then stays short.
    }
    return 0;
}

}  // extern "C"
