// Access to the ID3 tag description behind a handle for the public ID3
// functions, and the guard that keeps allocation failures inside them.
#pragma once

#include <new>

#include "config/encoder_state.h"
#include "tags/id3_tag.h"

namespace vorn {

// The handle's tag description, or null for an invalid handle or a missing
// state. The tag does not need an initialised encoder.
inline Id3Tag* tag_of(EncoderParams* handle) {
    if (!handle_is_valid(handle) || handle->state == nullptr) return nullptr;
    return &handle->state->id3;
}

// Runs a setter body; a failed allocation becomes kId3OutOfMemory so that no
// exception reaches the C interface.
template <typename Body>
int guard_allocation(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kId3OutOfMemory;
    }
}

}  // namespace vorn
