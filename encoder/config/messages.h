// Library messages: routed through the state's copies of the callbacks.
#pragma once

#include <cstdarg>

namespace vorn {

struct EncoderState;

// Informational message; does nothing when the message callback is null.
void report_message(const EncoderState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Error message; does nothing when the error callback is null.
void report_error(const EncoderState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The default callback of all three channels: formats to standard error and flushes it.
int write_to_stderr(const char* format, va_list args);

}  // namespace vorn
