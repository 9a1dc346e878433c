// Test helper: an encoder handle that closes itself.
#pragma once

#include <memory>

#include "encoder/encoder.h"

namespace vorn::test {

struct HandleCloser {
    void operator()(EncoderParams* h) const { encoder_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleCloser>;

}  // namespace vorn::test
