// Tags put into the encoder's own output.
#include "tags/id3_stream.h"

#include <new>
#include <span>
#include <vector>

#include "bitstream/bitstream.h"
#include "config/messages.h"
#include "encoder/encoder.h"
#include "tags/id3_render.h"

namespace vorn {
namespace {

// Appends bytes, one call per run of equal bytes (the ID3v1 filler is one run).
void add_bytes(EncoderState& state, std::span<const unsigned char> bytes) {
    // Each run of equal bytes becomes one add_stream_bytes call. For example, the zero filler
    // after a short ID3v1 title is a single call.
    for (size_t i = 0; i < bytes.size();) {
        size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
        add_stream_bytes(state, bytes[i], static_cast<int>(run));
        i += run;
    }
}

}  // namespace

void put_id3v2_into_stream(const EncoderParams& params, EncoderState& state) {
    state.id3v2_stream_bytes = 0;
    Id3Tag& tag = state.id3;
    // The size is cleared before this return, so a skipped tag never leaves the previous stream's
    // size in place.
    if ((tag.tag_flags & kId3V1Only) != 0 || (tag.tag_flags & kId3Changed) == 0) return;
    std::vector<unsigned char>& held = state.intake.held_output;
    const size_t at = held.size();
    try {
        // The first call passes a null buffer to learn the size, and it also sets TLEN, which can
        // throw std::bad_alloc.
        const size_t size = render_id3v2(tag, params, nullptr, 0);
        if (size == 0) return;
        held.resize(at + size);
        // If the second render does not give the reserved size, the reserved bytes are dropped and
        // the size stays 0.
        if (render_id3v2(tag, params, held.data() + at, size) != size) {
            held.resize(at);
            return;
        }
        state.id3v2_stream_bytes = size;
    } catch (const std::bad_alloc&) {
        // The held output goes back to its length before the tag, so no partial tag is left in the
        // stream.
        held.resize(at);
        report_error(state, "Error: no memory for the ID3v2 tag; it is left out\n");
    }
}

void put_id3v1_into_stream(EncoderState& state) {
    unsigned char bytes[kId3v1Bytes];
    // render_id3v1 returns 128 only after writing; 0 means no ID3v1 tag is due.
    if (render_id3v1(state.id3, bytes, sizeof bytes) != kId3v1Bytes) return;
    add_bytes(state, bytes);
}

}  // namespace vorn

extern "C" size_t encoder_get_id3v2_tag_size(const EncoderParams* handle) {
    // An uninitialised or invalid handle reports 0.
    const vorn::EncoderState* state = vorn::initialised_state(handle);
    return state == nullptr ? 0 : state->id3v2_stream_bytes;
}
