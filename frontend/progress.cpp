/*
 * Shows encoding progress for one file. progress_begin resets the state, sets up the bitrate
 * histogram when it is asked for and its setup succeeds, and prints the encoder summary and the
 * banner. After that, progress_update redraws the line when progress_due allows it, and
 * progress_end redraws it one last time and ends it with a newline. print_line adds up real and
 * CPU time from the difference between successive calls, and the estimates are taken from these
 * totals. When the histogram is shown, the cursor is moved back over it before each line and it is
 * printed again below the line.
 */
#include "frontend/progress.h"

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "frontend/console.h"

namespace vorn {
namespace {

constexpr int kFramesPerRefresh = 100;
constexpr int kMinColumnWidth = 6;
constexpr int kBannerNameMargin = 14;
constexpr int kAlwaysRefreshedFrame = 9;
constexpr int kOutputRateMpeg25Below = 16000;
constexpr int kVbrModeCbr = 0;
constexpr int kVbrModeNew = 1;
constexpr int kVbrModeOld = 2;
constexpr int kVbrModeAbr = 3;
constexpr int kVbrModeDefault = 4;

// Nanoseconds are cut down to whole milliseconds before they are added: a tv_nsec of 123456789
// adds 0.123.
double real_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec / 1000000) * 0.001;
}

double cpu_seconds() { return double(std::clock()) / double(CLOCKS_PER_SEC); }

// Counts the decimal digits of a non-negative value: 0 gives 1 and 12345 gives 5.
int decimal_digits(int value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// "-" names the standard stream, which is shown as <stdin> for the input and <stdout> for the
// output.
std::string display_name(const char* name, bool is_output) {
    if (std::strcmp(name, "-") == 0) return is_output ? "<stdout>" : "<stdin>";
    return name;
}

void print_line(ProgressState& state, EncoderParams* handle) {
    const int rate = encoder_get_output_rate(handle);
    const int frames = encoder_get_frames_encoded(handle);
    const int expected = encoder_get_frame_estimate(handle);
    const int frame_samples = encoder_get_frame_samples(handle);
    const double real_now = real_seconds();
    const double cpu_now = cpu_seconds();
    // On the first call the baselines are set to the current clocks, so the first difference is
    // zero.
    if (!state.started) {
        state.last_real = real_now;
        state.last_cpu = cpu_now;
        state.real_total = 0.0;
        state.cpu_total = 0.0;
    }
    // Only forward clock movement is added. A clock that went back adds nothing and only moves the
    // baseline.
    state.real_total += real_now > state.last_real ? real_now - state.last_real : 0.0;
    state.cpu_total += cpu_now > state.last_cpu ? cpu_now - state.last_cpu : 0.0;
    state.last_real = real_now;
    state.last_cpu = cpu_now;
    // The larger of the encoded and the estimated frame counts is used, so the total shown is
    // never below the count.
    const int most = frames > expected ? frames : expected;
    if (!state.started) {
        // The column width is fixed on the first call and is at least 6: a count of 123456789
        // gives 9.
        state.column_width = decimal_digits(most);
        if (state.column_width < kMinColumnWidth) state.column_width = kMinColumnWidth;
        const int w = state.column_width;
        // The first call prints only the header and a row of zeros, then returns without computing
        // estimates.
        console_printf(
            "\r    Frame%*s|  CPU time/estim | REAL time/estim | play/CPU |    ETA \n"
            "%*i/%-*s ( 0%%)|    0:00/     :  |    0:00/     :  |         x|     :  \r",
            2 * w - 2, "", w, 0, w, "");
        state.started = true;
        return;
    }
    // Extrapolates the elapsed time to `most` frames. For example, 100 frames in 2.0 s with most
    // 1000 gives 20.0 s, and the speed (audio seconds per elapsed second) for 1152-sample frames
    // at 44100 Hz is 115200 / 88200, about 1.31. With no frames or no elapsed time, both values
    // stay 0.
    auto estimate = [&](double total, double& est, double& speed) {
        est = 0.0;
        speed = 0.0;
        if (frames <= 0 || total <= 0.0) return;
        est = double(most) * total / double(frames);
        if (rate > 0) speed = double(frames) * double(frame_samples) / (double(rate) * total);
    };
    estimate(state.cpu_total, state.cpu_estimate, state.cpu_speed);
    estimate(state.real_total, state.real_estimate, state.real_speed);
    // Rounded to the nearest percent: 333 of 1000 gives 33. A count that has reached the total
    // gives 100.
    const int percent = frames < most ? int(double(frames) * 100.0 / double(most) + 0.5) : 100;
    const int w = state.column_width;
    console_printf("\r%*i/%-*i", w, frames, w, most);
    // " (33%)|" and "(100%)|" have the same width, so the columns stay aligned.
    if (percent < 100) {
        console_printf(" (%2d%%)|", percent);
    } else {
        console_printf("(%3.3d%%)|", percent);
    }
    console_printf("%s%s%s%s", format_progress_time(state.cpu_total, '/').c_str(),
                   format_progress_time(state.cpu_estimate, '|').c_str(),
                   format_progress_time(state.real_total, '/').c_str(),
                   format_progress_time(state.real_estimate, '|').c_str());
    // Speeds up to 1 get four decimals. Larger speeds get five significant digits, with trailing
    // zeros kept by the '#' flag. Both are nine characters wide.
    if (state.cpu_speed <= 1.0) {
        console_printf("%9.4fx|", state.cpu_speed);
    } else {
        console_printf("%#9.5gx|", state.cpu_speed);
    }
    // The time left is the real estimate minus the real time so far. A negative value is shown as
    // 0:00 by format_progress_time.
    console_printf("%s", format_progress_time(state.real_estimate - state.real_total, ' ').c_str());
}

void refresh(ProgressState& state, EncoderParams* handle) {
    if (state.show_histogram) histogram_cursor_back(state.histogram);
    print_line(state, handle);
    if (state.show_histogram) histogram_print(state.histogram, handle);
    console_flush();
}

}  // namespace

// Non-positive values and values from 2^32 seconds up are shown as zero. For example, 125 gives "
// 2:05", 3725 gives " 1:02:05" and 400000 gives "   111 h".
std::string format_progress_time(double seconds, char mark) {
    const uint32_t u = seconds > 0.0 && seconds < 4294967296.0 ? uint32_t(seconds) : 0;
    const unsigned hours = u / 3600;
    const unsigned minutes = (u / 60) % 60;
    const unsigned secs = u % 60;
    char text[64];
    if (hours == 0) {
        std::snprintf(text, sizeof text, "   %2u:%02u%c", minutes, secs, mark);
    } else if (hours >= 100) {
        std::snprintf(text, sizeof text, "%6lu h%c", static_cast<unsigned long>(hours), mark);
    } else {
        std::snprintf(text, sizeof text, "%2lu:%02u:%02u%c", static_cast<unsigned long>(hours), minutes, secs, mark);
    }
    return text;
}

std::string encoding_banner(EncoderParams* handle, const char* in_name, const char* out_name, int width) {
    const std::string in = display_name(in_name, false);
    const std::string out = display_name(out_name, true);
    std::string text = "Encoding " + in;
    // The output name moves to its own line unless both names together are shorter than width -
    // 14: with width 80, names totalling 70 characters are split.
    text += int(in.size() + out.size()) < width - kBannerNameMargin ? "" : "\n     ";
    text += " to " + out + "\n";
    static const char* const kChannelText[2][4] = {{"stereo", "j-stereo", "dual-ch", "single-ch"},
                                                   {"stereo", "force-ms", "dual-ch", "single-ch"}};
    const int rate = encoder_get_output_rate(handle);
    int mode = encoder_get_mode(handle);
    // A mode outside 0..3 is shown as index 1.
    if (mode < 0 || mode > 3) mode = 1;
    const int force_ms = encoder_get_force_mid_side(handle) ? 1 : 0;
    const char* channels = kChannelText[force_ms][mode];
    // Version 1 gives "MPEG-1" and version 0 gives "MPEG-2". A rate below 16000 adds ".5".
    const int mpeg = 2 - encoder_get_mpeg_version(handle);
    const char* suffix = rate < kOutputRateMpeg25Below ? ".5" : "";
    // Rounded to one decimal: 11.03 gives 110.8, truncated to 110, so 11.0.
    const double ratio = double(int(encoder_get_compression_ratio(handle) * 10.0 + 0.5)) * 0.1;
    const int quality = encoder_get_quality(handle);
    char line[256];
    int n = std::snprintf(line, sizeof line, "Encoding as %g kHz ", double(rate) * 0.001);
    const int vbr = encoder_get_vbr_mode(handle);
    const size_t rest = sizeof line - size_t(n);
    // The new and default VBR modes show only the quality, the old mode adds qval, ABR shows its
    // mean kbps, and every other mode shows the CBR bitrate.
    if (vbr == kVbrModeNew || vbr == kVbrModeDefault) {
        std::snprintf(line + n, rest, "%s MPEG-%d%s Layer III VBR(q=%g)\n", channels, mpeg, suffix,
                      double(encoder_get_vbr_quality_float(handle)));
    } else if (vbr == kVbrModeOld) {
        std::snprintf(line + n, rest, "%s MPEG-%d%s Layer III VBR(q=%g) qval=%i\n", channels, mpeg, suffix,
                      double(encoder_get_vbr_quality_float(handle)), quality);
    } else if (vbr == kVbrModeAbr) {
        std::snprintf(line + n, rest, "%s MPEG-%d%s Layer III (%gx) average %d kbps qval=%i\n", channels, mpeg,
                      suffix, ratio, encoder_get_abr_mean_kbps(handle), quality);
    } else {
        std::snprintf(line + n, rest, "%s MPEG-%d%s Layer III (%gx) %3d kbps qval=%i\n", channels, mpeg, suffix,
                      ratio, encoder_get_cbr_bitrate(handle), quality);
    }
    return text + line;
}

void progress_begin(ProgressState& state, EncoderParams* handle, const FrontendOptions& options,
                    const char* in_name, const char* out_name) {
    state = ProgressState{};
    if (options.show_histogram) {
        // In CBR the histogram spans only the one bitrate, which is both its minimum and its
        // maximum.
        const bool cbr = encoder_get_vbr_mode(handle) == kVbrModeCbr;
        const int min_kbps = cbr ? encoder_get_cbr_bitrate(handle) : encoder_get_vbr_min_kbps(handle);
        const int max_kbps = cbr ? encoder_get_cbr_bitrate(handle) : encoder_get_vbr_max_kbps(handle);
        state.show_histogram = histogram_setup(state.histogram, handle, min_kbps, max_kbps) == 0;
    }
    // Above 8, nothing is printed here. The internals report is printed only at
    // kSilentInternalsReport or below.
    if (options.silent > 8) return;
    encoder_report_summary(handle);
    console_printf("%s", encoding_banner(handle, in_name, out_name, console_width()).c_str());
    if (options.silent <= kSilentInternalsReport) encoder_report_details(handle);
    console_flush();
}

bool progress_due(ProgressState& state, int frames, float interval, double now) {
    if (interval <= 0.0f) {
        // Without an interval, the last refreshed frame is rounded down to a multiple of 100.
        // After a refresh at 250 it is 200, so 205 is skipped and 300 refreshes. A count equal to
        // that value, or zero, refreshes every time.
        const int since = frames - state.last_update_frame;
        if (since != 0 && since < kFramesPerRefresh && frames != 0) return false;
        state.last_update_frame = (frames / kFramesPerRefresh) * kFramesPerRefresh;
        return true;
    }
    const double elapsed = now - state.last_update_time;
    // A negative elapsed time (the clock went back) refreshes and resets the timer.
    if (frames != 0 && frames != kAlwaysRefreshedFrame && elapsed >= 0.0 && elapsed < interval) return false;
    state.last_update_time = now;
    return true;
}

void progress_update(ProgressState& state, EncoderParams* handle, const FrontendOptions& options) {
    if (options.silent > 0) return;
    const int frames = encoder_get_frames_encoded(handle);
    if (progress_due(state, frames, options.display_interval, real_seconds())) refresh(state, handle);
}

// Draws the line regardless of progress_due, then the newline keeps later output off it.
void progress_end(ProgressState& state, EncoderParams* handle, const FrontendOptions& options) {
    if (options.silent > 0) return;
    if (state.show_histogram) histogram_cursor_back(state.histogram);
    print_line(state, handle);
    if (state.show_histogram) histogram_print(state.histogram, handle);
    console_printf("\n");
    console_flush();
}

}  // namespace vorn
