// Library messages: routed through the state's copies of the callbacks.
#pragma once

#include <cstdarg>

#include "encoder/encoder.h"

namespace vorn {

struct EncoderState;

// One of the three channels as the state keeps it: the plain callback, or
// the one that also takes the caller's pointer (at most one of them set).
struct MessageChannel {
    EncoderCallback callback = nullptr;
    EncoderUserCallback user_callback = nullptr;
    void* user = nullptr;
};

// Informational message; does nothing when the message callback is null.
void report_message(const EncoderState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Error message; does nothing when the error callback is null.
void report_error(const EncoderState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The default callback of all three channels: formats to standard error and flushes it.
int write_to_stderr(const char* format, va_list args);

}  // namespace vorn
