/*
 * Routes library messages to the state's three channels: report_message and report_error start the
 * argument list and pass it to forward, which calls the plain callback if one is set, otherwise
 * the user callback with its pointer, and otherwise nothing; write_to_stderr is the default plain
 * callback.
 */
#include "config/messages.h"

#include <cstdio>

#include "config/encoder_state.h"

namespace vorn {

namespace {

void forward(const MessageChannel& channel, const char* format, va_list args) {
    if (channel.callback != nullptr) {
        channel.callback(format, args);
    } else if (channel.user_callback != nullptr) {
        channel.user_callback(format, args, channel.user);
    }
}

}  // namespace

void report_message(const EncoderState& state, const char* format, ...) {
    va_list args;
    va_start(args, format);
    forward(state.message_channel, format, args);
    va_end(args);
}

void report_error(const EncoderState& state, const char* format, ...) {
    va_list args;
    va_start(args, format);
    forward(state.error_channel, format, args);
    va_end(args);
}

int write_to_stderr(const char* format, va_list args) {
    int n = std::vfprintf(stderr, format, args);
    std::fflush(stderr);
    return n;
}

}  // namespace vorn
