// The console layer every text of the program goes through. The console and
// the error stream both end on standard error, so that standard output stays
// free for audio written to "-". The argument-list forms double as the
// encoder's message, error and debug callbacks.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vorn {

// Sets the layer up; a second call does nothing.
void console_setup();
// Flushes and tears the layer down; later output is dropped.
void console_restore();

// Formatted text to the console stream (progress, information) or the error
// stream (errors, warnings). They return the character count, 0 when the
// layer is not set up.
int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int error_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int console_vprintf(const char* format, va_list args);
int error_vprintf(const char* format, va_list args);
// Debug output: the report stream is never opened, so this drops the text.
int report_vprintf(const char* format, va_list args);

void console_flush();
// Moves the cursor to column 0 of the row n lines up, only on a terminal.
void console_cursor_up(int n);
// Screen width in columns (80).
int console_width();
// True when standard error is a terminal (cursor movement is allowed).
bool console_is_terminal();

// Writes text to the console stream as it stands and flushes it, in one
// piece even when other threads print.
void console_write(const std::string& text);

// While an object of this class lives, the text its thread prints through
// the layer (the encoder's messages included) is kept instead of written:
// error-stream text is appended to `errors`, console-stream text is dropped.
// Batch workers use it to turn a job's messages into its failure reason.
// Captures nest; the inner one holds until it ends.
class ConsoleCapture {
public:
    explicit ConsoleCapture(std::string& errors);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    std::string* previous_;
};

}  // namespace vorn
