/*
 * Lookup helpers over the bitrate and sample-rate tables; they hold no state. bitrate_row picks
 * the bitrate-table row used by nearest_bitrate, bitrate_index_of and both frame-size functions.
 * Frame sizes come from (version + 1) × 72000 × kbps / rate bytes, with integer division.
 */
#include "config/rate_tables.h"

#include <cstdlib>

#include "config/encoder_state.h"
#include "config/standard_tables.h"

namespace vorn {

// Has to stay ascending, because nearest_bitrate_class compares each neighbouring pair.
const int kBitrateClassKbps[kBitrateClassCount] = {8,   16,  24,  32,  40,  48,  56,  64, 80,
                                                   96, 112, 128, 160, 192, 224, 256, 320};

// Has to stay ascending for the first-match and last-match scans of the rounding functions.
const int kStandardRatesHz[kStandardRateCount] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

namespace {

constexpr int kMpeg25Row = 2;
constexpr int kMpeg25Below = 16000;
constexpr int kLastUsableIndex = 14;
constexpr int kTopIndexMpeg25 = 8;
// Bits of a 1152-sample frame's worth of "72000 x kbps / rate" bytes per version step.
constexpr int kBytesPerKbpsNumerator = 72000;
constexpr int kDefaultMaxFrameBits = 11520;
constexpr int kFreeFormatTopKbps = 320;

// Example: version 1 at 128 kbps and 44100 Hz gives 2 × 72000 × 128 / 44100 = 417 bytes after
// truncation.
int frame_bytes(int version, int kbps, int out_rate) {
    return (version + 1) * kBytesPerKbpsNumerator * kbps / out_rate;
}

// Distance between two bitrates; wide because the caller's value may be any int.
int64_t distance(int a, int b) { return std::llabs(static_cast<int64_t>(a) - b); }

}  // namespace

int bitrate_row(int version, int out_rate) { return out_rate < kMpeg25Below ? kMpeg25Row : version; }

// Starts from entry 1 and replaces it only on a strictly smaller distance; negative entries are
// skipped.
int nearest_bitrate(int kbps, int version, int out_rate) {
    const int* row = kBitrateTableKbps[bitrate_row(version, out_rate)];
    int best = row[1];
    for (int i = 1; i <= kLastUsableIndex; ++i) {
        if (row[i] < 0) continue;
        // Strictly nearer only: the lower bitrate wins a tie since the row ascends.
        if (distance(row[i], kbps) < distance(best, kbps)) best = row[i];
    }
    return best;
}

int bitrate_index_of(int kbps, int version, int out_rate) {
    const int* row = kBitrateTableKbps[bitrate_row(version, out_rate)];
    for (int i = 0; i <= kLastUsableIndex; ++i) {
        if (row[i] > 0 && row[i] == kbps) return i;
    }
    return -1;
}

// Stops at the first match while scanning rows 0..2; only row 1 reports version 1.
int rate_index_of(int rate, int& version) {
    for (int row = 0; row < 3; ++row) {
        for (int code = 0; code < 3; ++code) {
            if (kSampleRateTable[row][code] == rate) {
                version = row == 1 ? 1 : 0;
                return code;
            }
        }
    }
    version = 0;
    return -1;
}

// 44000 rounds up to 44100; anything above 48000 still gets 48000.
int round_up_samplerate(int rate) {
    for (int r : kStandardRatesHz) {
        if (r >= rate) return r;
    }
    return kStandardRatesHz[kStandardRateCount - 1];
}

// Below 8000 the result is 0, which choose_output_rate_by_lowpass replaces with 44100.
int round_down_samplerate(int rate) {
    int found = 0;
    for (int r : kStandardRatesHz) {
        if (r <= rate) found = r;
    }
    return found;
}

// Example: 100 lies between 96 and 112, and 2 × 4 = 8 < 16 gives index 9; 104 gives 16 ≥ 16 and
// index 10.
int nearest_bitrate_class(int kbps) {
    if (kbps >= kBitrateClassKbps[kBitrateClassCount - 1]) return kBitrateClassCount - 1;
    for (int i = 0; i + 1 < kBitrateClassCount; ++i) {
        const int lower = kBitrateClassKbps[i];
        const int upper = kBitrateClassKbps[i + 1];
        if (kbps < upper) {
            // Halfway counts as nearer to the upper class.
            return 2 * (static_cast<int64_t>(kbps) - lower) >= upper - lower ? i + 1 : i;
        }
    }
    return kBitrateClassCount - 1;
}

// Free format above 320 kbps leaves the standard table: the strict constraint sizes the frame from
// its own bitrate, and any other constraint uses the granule limit per version.
int max_frame_bits_for_constraint(const EncoderConfig& config, int constraint) {
    const int versions = config.version + 1;
    if (config.free_format && config.cbr_bitrate > kFreeFormatTopKbps) {
        if (constraint == 1) return 8 * frame_bytes(config.version, config.cbr_bitrate, config.output_rate);
        return kMaxGranuleBits * versions;
    }
    if (constraint == 1) {
        // Below 16 kHz the strict limit comes from index 8 of the MPEG-2.5 row instead of index
        // 14.
        const int top_index = config.output_rate >= kMpeg25Below ? kLastUsableIndex : kTopIndexMpeg25;
        const int top = kBitrateTableKbps[bitrate_row(config.version, config.output_rate)][top_index];
        return 8 * frame_bytes(config.version, top, config.output_rate);
    }
    if (constraint == 2) return kMaxGranuleBits * versions;
    return kDefaultMaxFrameBits;
}

// Bitrate index 0 means the free-format bitrate in config; the padding flag adds one byte before
// the conversion to bits.
int current_frame_bits(const EncoderState& state) {
    const EncoderConfig& c = state.config;
    const int kbps = state.bitrate_index == 0
                         ? c.cbr_bitrate
                         : kBitrateTableKbps[bitrate_row(c.version, c.output_rate)][state.bitrate_index];
    return 8 * (frame_bytes(c.version, kbps, c.output_rate) + state.padding);
}

}  // namespace vorn
