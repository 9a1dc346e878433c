/*
 * Draws the VBR statistics below the progress line from counters the encoder keeps. It prints one
 * row per bitrate with a bar scaled to the busiest bitrate, then a dashed line whose dashes show
 * the frames done around the time still left, then two aligned lines of average bitrate and the
 * shares of stereo modes and block types. histogram_setup must run first: it clears the state and
 * fills the bitrate table and the two limit indices the rows rely on. Each print adds its lines to
 * lines_printed, which histogram_cursor_back uses to climb back before the next print draws over
 * them.
 */
#include "frontend/histogram.h"

#include <cstdio>
#include <string>

#include "frontend/console.h"

namespace vorn {
namespace {

constexpr int kStereoModes = 4;   // LR, LR+intensity, MS, MS+intensity
constexpr int kBlockTypes = 6;    // long, start, short, stop, mixed, all granules
// Columns a bitrate row needs besides the count and the bar; with width 80 and a total of 1234
// frames (4 digits) the bar gets 80 - 4 - 8 = 68 columns.
constexpr int kRowMargin = 8;     // "%3d", " [", "]", " " and the last column

// Digit count of a non-negative value; 0 and any negative value give 1.
int decimal_digits(long value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Division rounded up, so any nonzero count gets at least one bar character: ceil_div(7, 3) is (7
// + 2) / 3 = 3. A denominator of 0 or less gives 0 instead of dividing.
long ceil_div(long numerator, long denominator) {
    return denominator > 0 ? (numerator + denominator - 1) / denominator : 0;
}

int find_index(const int bitrates[kBitrateCount], int kbps) {
    for (int i = 0; i < kBitrateCount; ++i) {
        if (bitrates[i] == kbps) return i;
    }
    return -1;
}

// Each row shows the bitrate, its frame count padded to the digits of the total, and a bar scaled
// so the largest count fills room, its LR part drawn as '%' and the rest as '*'.
void print_bitrate_rows(HistogramState& state, const int counts[kBitrateCount],
                        const int lr_counts[kBitrateCount], long total, int width) {
    long largest = 0;
    int rows_used = 0;
    for (int i = 0; i < kBitrateCount; ++i) {
        if (counts[i] > largest) largest = counts[i];
        if (counts[i] > 0) ++rows_used;
    }
    const int digits = decimal_digits(total);
    const long room = width - digits - kRowMargin;
    for (int i = 0; i < kBitrateCount; ++i) {
        const bool inside = i >= state.min_index && i <= state.max_index;
        // Rows between the VBR limits are always drawn; a row outside them only when it has frames
        // and more than one bitrate has frames.
        if ((counts[i] == 0 || rows_used <= 1) && !inside) continue;
        // With room 68 and largest 500, a count of 120 gives ceil(8160 / 500) = 17 columns and 50
        // LR frames give ceil(3400 / 500) = 7, so 7 '%', 10 '*' and 51 spaces of padding.
        const long bar = largest > 0 ? ceil_div(counts[i] * room, largest) : 0;
        long lr_bar = largest > 0 ? ceil_div(lr_counts[i] * room, largest) : 0;
        // The clamp keeps bar - lr_bar, the count of '*', from going negative.
        if (lr_bar > bar) lr_bar = bar;
        console_printf("\n%3d [%*i] %s%s%*s", state.bitrates[i], digits, counts[i],
                       std::string(size_t(lr_bar), '%').c_str(), std::string(size_t(bar - lr_bar), '*').c_str(),
                       int(room - bar), "");
        ++state.lines_printed;
    }
}

void print_time_bar(HistogramState& state, EncoderParams* handle, long done, int width) {
    const int frame_samples = encoder_get_frame_samples(handle);
    const int rate = encoder_get_output_rate(handle);
    long total = encoder_get_frame_estimate(handle);
    // The estimate can fall behind the frames already encoded; raising it to done keeps the
    // remaining time at zero or more and the done part within the bar.
    if (total < done) total = done;
    // Frames left times samples per frame over the sample rate gives seconds; a rate below 1
    // yields 0 rather than a division by zero.
    const double remaining = rate < 1 ? 0.0 : double(frame_samples) * double(total - done) / double(rate);
    const unsigned seconds_left = unsigned(remaining);
    const unsigned hours = seconds_left / 3600;
    const unsigned minutes = (seconds_left / 60) % 60;
    const unsigned seconds = seconds_left % 60;
    char text[32] = "";
    // columns is the label's length plus one: "mm:ss" takes 5 and reserves 6, "h:mm:ss" with a
    // one-digit hour takes 7 and reserves 8. With no estimate the label stays empty and one column
    // is reserved.
    int columns = 1;
    if (total != 0) {
        if (hours > 0) {
            std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, seconds);
            columns = decimal_digits(long(hours)) + 7;
        } else {
            std::snprintf(text, sizeof text, "%02u:%02u", minutes, seconds);
            columns = 6;
        }
    }
    const long bar = width - columns;
    // With width 80 and an mm:ss label, bar is 74; 100 of 400 frames done gives ceil(7400 / 400) =
    // 19 dashes before the label and 55 after, 79 columns in all.
    long done_part = total > 0 ? ceil_div(done * bar, total) : 0;
    if (done_part > bar) done_part = bar;
    std::string label = text;
    // Once the bar is full the time is replaced by dashes of the same length, so the line keeps
    // its width.
    if (done_part >= bar) label = std::string(size_t(columns - 1), '-');
    const long printed = done_part + long(label.size()) + (bar - done_part);
    console_printf("\n%s%s%s%*s", std::string(size_t(done_part), '-').c_str(), label.c_str(),
                   std::string(size_t(bar - done_part), '-').c_str(), int(width - 1 - printed > 0 ? width - 1 - printed : 0), "");
    ++state.lines_printed;
}

void print_statistics(HistogramState& state, EncoderParams* handle, const int counts[kBitrateCount], long total,
                      int width) {
    int modes[kStereoModes] = {};
    int blocks[kBlockTypes] = {};
    encoder_get_stereo_mode_counts(handle, modes);
    encoder_get_block_type_counts(handle, blocks);
    double average = 0.0;
    double shares[4] = {};       // mono, intensity, LR, MS
    double block_shares[4] = {};  // long, switch, short, mixed
    if (total > 0) {
        const int frame_samples = encoder_get_frame_samples(handle);
        const int rate = encoder_get_output_rate(handle);
        const double tag_bytes = double(encoder_get_vbr_tag_frame(handle, nullptr, 0));
        // The result of the tag-frame call with no buffer is taken off the bytes written before
        // the average is formed.
        const double bytes = state.output_bytes - tag_bytes;
        const double duration = rate > 0 ? double(frame_samples) * double(total) / double(rate) : 0.0;
        if (bytes > 0.0 && duration > 0.0) {
            // Bytes times 8 over seconds times 1000 gives kbps: 1,000,000 bytes over 250 seconds
            // gives 8,000,000 / 250,000 = 32.
            average = 8.0 * bytes / (duration * 1000.0);
        } else {
            // Without a usable byte count or duration, the average is the bitrate table weighted
            // by the frames at each bitrate.
            long weighted = 0;
            for (int i = 0; i < kBitrateCount; ++i) weighted += long(counts[i]) * state.bitrates[i];
            average = double(weighted) / double(total);
        }
        const long stereo = long(modes[0]) + modes[1] + modes[2] + modes[3];
        // Frames counted in no stereo mode are shown as the mono share of all frames; the LR and
        // MS shares are of all stereo frames, the intensity ones included in the divisor.
        shares[0] = double(total - stereo) * 100.0 / double(total);
        if (stereo > 0) {
            shares[2] = modes[0] * 100.0 / double(stereo);
            shares[3] = modes[2] * 100.0 / double(stereo);
        }
        // Index 5 holds all granules; start and stop blocks are shown together as switch.
        const double granules = blocks[5];
        if (granules > 0) {
            block_shares[0] = blocks[0] * 100.0 / granules;
            block_shares[1] = (blocks[1] + blocks[3]) * 100.0 / granules;
            block_shares[2] = blocks[2] * 100.0 / granules;
            block_shares[3] = blocks[4] * 100.0 / granules;
        }
    }
    static const char* const kModeLabels[4] = {"  mono", "   IS ", "   LR ", "   MS "};
    static const char* const kBlockLabels[4] = {" long ", "switch", " short", " mixed"};
    std::string labels = "   kbps     ";
    std::string values;
    char number[32];
    std::snprintf(number, sizeof number, "  %5.1f     ", average);
    values = number;
    for (int i = 0; i < 4; ++i) {
        // Every label and value is six characters wide, and a zero share leaves out both together,
        // so each value stays under its label.
        if (shares[i] <= 0.0) continue;
        labels += kModeLabels[i];
        std::snprintf(number, sizeof number, " %5.1f", shares[i]);
        values += number;
    }
    labels += " %    ";
    values += "      ";
    for (int i = 0; i < 4; ++i) {
        if (block_shares[i] <= 0.0) continue;
        labels += kBlockLabels[i];
        std::snprintf(number, sizeof number, " %5.1f", block_shares[i]);
        values += number;
    }
    labels += " %";
    // Both lines are padded with spaces to width - 1 columns so a redraw covers a longer earlier
    // line; a line already that long gets no padding.
    const int label_pad = width - 1 - int(labels.size());
    const int value_pad = width - 1 - int(values.size());
    console_printf("\n%s%*s", labels.c_str(), label_pad > 0 ? label_pad : 0, "");
    console_printf("\n%s%*s", values.c_str(), value_pad > 0 ? value_pad : 0, "");
    state.lines_printed += 2;
}

}  // namespace

int histogram_setup(HistogramState& state, EncoderParams* handle, int min_kbps, int max_kbps) {
    state = HistogramState{};
    encoder_get_bitrate_values(handle, state.bitrates);
    state.min_index = find_index(state.bitrates, min_kbps);
    state.max_index = find_index(state.bitrates, max_kbps);
    if (state.min_index < 0 || state.max_index < 0) {
        error_printf("vorn internal error: VBR min %d kbps or VBR max %d kbps not allowed.\n", min_kbps, max_kbps);
        return -1;
    }
    return 0;
}

void histogram_cursor_back(HistogramState& state) {
    // Zeroing makes a second call move nowhere until more lines are printed.
    console_cursor_up(state.lines_printed);
    state.lines_printed = 0;
}

void histogram_print(HistogramState& state, EncoderParams* handle) {
    int counts[kBitrateCount] = {};
    int stereo_counts[kBitrateCount][4] = {};
    encoder_get_bitrate_counts(handle, counts);
    encoder_get_bitrate_stereo_counts(handle, stereo_counts);
    int lr_counts[kBitrateCount];
    long total = 0;
    for (int i = 0; i < kBitrateCount; ++i) {
        // Column 0 of the per-bitrate stereo counts is the LR count, drawn as '%' in each row.
        lr_counts[i] = stereo_counts[i][0];
        total += counts[i];
    }
    const int width = console_width();
    // Rows, time bar and the two statistics lines each add to lines_printed, so
    // histogram_cursor_back climbs over all of them.
    print_bitrate_rows(state, counts, lr_counts, total, width);
    print_time_bar(state, handle, total, width);
    print_statistics(state, handle, counts, total, width);
}

}  // namespace vorn
