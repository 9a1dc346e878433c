#include "frontend/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace vorn {
namespace {

constexpr unsigned kConsoleMagic = 0x434F4E53;  // "CONS"
constexpr int kScreenWidth = 80;
constexpr size_t kConsoleBufferSize = 2048;

// The one process-wide console record. It has to be global: the encoder's
// callbacks receive only a format and its arguments.
struct ConsoleState {
    unsigned magic = 0;
    FILE* console_stream = nullptr;
    FILE* error_stream = nullptr;
    FILE* report_stream = nullptr;
    int screen_width = kScreenWidth;
    bool is_terminal = false;
    char console_buffer[kConsoleBufferSize] = {};
};

ConsoleState g_console;

// Batch workers print from several threads: one write at a time keeps the
// shared stream buffer whole and each message in one piece.
std::mutex g_write_lock;

// The capture of the calling thread, if any (see ConsoleCapture).
thread_local std::string* t_capture = nullptr;

int capture_vprintf(std::string& text, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return 0;
    const size_t start = text.size();
    text.resize(start + size_t(n) + 1);
    vsnprintf(text.data() + start, size_t(n) + 1, format, args);
    text.resize(start + size_t(n));
    return n;
}

bool is_set_up() { return g_console.magic == kConsoleMagic; }

// A process started with standard input, output or error closed would hand
// that descriptor number to the first file it opens, and the console text
// meant for descriptor 2 would land inside the output file. Closed standard
// descriptors are therefore held open on /dev/null.
void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

}  // namespace

void console_setup() {
    if (is_set_up()) return;
    hold_standard_descriptors();
    // A separate, fully buffered stream on a duplicate of descriptor 2 keeps
    // a progress refresh in one write; errors go through unbuffered stderr.
    FILE* console = nullptr;
    int fd = dup(STDERR_FILENO);
    if (fd >= 0) {
        console = fdopen(fd, "w");
        if (console == nullptr) close(fd);
    }
    if (console == nullptr) {
        console = stderr;
    } else {
        setvbuf(console, g_console.console_buffer, _IOFBF, kConsoleBufferSize);
    }
    g_console.console_stream = console;
    g_console.error_stream = stderr;
    g_console.report_stream = nullptr;
    g_console.screen_width = kScreenWidth;
    g_console.is_terminal = isatty(STDERR_FILENO) == 1;
    g_console.magic = kConsoleMagic;
}

void console_restore() {
    if (!is_set_up()) return;
    if (g_console.report_stream != nullptr) fclose(g_console.report_stream);
    if (g_console.console_stream != stderr) {
        fclose(g_console.console_stream);
    } else {
        fflush(stderr);
    }
    g_console = ConsoleState{};
}

int console_vprintf(const char* format, va_list args) {
    if (t_capture != nullptr || !is_set_up()) return 0;
    std::lock_guard<std::mutex> lock(g_write_lock);
    return vfprintf(g_console.console_stream, format, args);
}

int error_vprintf(const char* format, va_list args) {
    if (t_capture != nullptr) return capture_vprintf(*t_capture, format, args);
    if (!is_set_up()) return 0;
    std::lock_guard<std::mutex> lock(g_write_lock);
    // Whatever the console stream still holds was printed first.
    fflush(g_console.console_stream);
    int n = vfprintf(g_console.error_stream, format, args);
    fflush(g_console.error_stream);
    return n;
}

int report_vprintf(const char* format, va_list args) {
    if (t_capture != nullptr || !is_set_up() || g_console.report_stream == nullptr) return 0;
    std::lock_guard<std::mutex> lock(g_write_lock);
    return vfprintf(g_console.report_stream, format, args);
}

int console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = console_vprintf(format, args);
    va_end(args);
    return n;
}

int error_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = error_vprintf(format, args);
    va_end(args);
    return n;
}

void console_flush() {
    if (t_capture != nullptr || !is_set_up()) return;
    std::lock_guard<std::mutex> lock(g_write_lock);
    fflush(g_console.console_stream);
}

void console_cursor_up(int n) {
    if (t_capture != nullptr || !is_set_up() || !g_console.is_terminal || n <= 0) return;
    std::lock_guard<std::mutex> lock(g_write_lock);
    fprintf(g_console.console_stream, "\033[%dA\r", n);
    fflush(g_console.console_stream);
}

int console_width() { return is_set_up() ? g_console.screen_width : kScreenWidth; }

bool console_is_terminal() { return is_set_up() && g_console.is_terminal; }

void console_write(const std::string& text) {
    if (!is_set_up()) return;
    std::lock_guard<std::mutex> lock(g_write_lock);
    fwrite(text.data(), 1, text.size(), g_console.console_stream);
    fflush(g_console.console_stream);
}

ConsoleCapture::ConsoleCapture(std::string& errors) : previous_(t_capture) { t_capture = &errors; }

ConsoleCapture::~ConsoleCapture() { t_capture = previous_; }

}  // namespace vorn
