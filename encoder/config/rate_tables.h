// Lookups in the bitrate and sample-rate tables, the bitrate classes used by
// the lowpass and ABR tables, and the frame-size limits derived from them.
#pragma once

#include <cstdint>

namespace vorn {

struct EncoderConfig;
struct EncoderState;

constexpr int kBitrateClassCount = 17;
// Bitrate classes (kbit/s) that index the lowpass table and the ABR presets.
extern const int kBitrateClassKbps[kBitrateClassCount];

constexpr int kStandardRateCount = 9;
// The standard output rates in ascending order.
extern const int kStandardRatesHz[kStandardRateCount];

// Row of the bitrate table for a version and output rate: MPEG-2.5 below 16 kHz.
int bitrate_row(int version, int out_rate);

// The entry of the bitrate row (indexes 1..14) nearest to kbps; on equal
// distance the lower bitrate wins.
int nearest_bitrate(int kbps, int version, int out_rate);

// The index 0..14 whose positive entry equals kbps, else -1.
int bitrate_index_of(int kbps, int version, int out_rate);

// Column 0..2 of a standard rate in the sample-rate table and its version
// (1 for the MPEG-1 row, else 0); -1 with version 0 for a non-standard rate.
int rate_index_of(int rate, int& version);

// The first standard rate not below rate (48000 when none).
int round_up_samplerate(int rate);

// The largest standard rate not above rate (0 when none).
int round_down_samplerate(int rate);

// Index 0..16 of the nearest bitrate class; a value exactly between two
// classes takes the upper one.
int nearest_bitrate_class(int kbps);

// Largest frame in bits allowed by a buffer constraint (0 default,
// 1 strict ISO, 2 maximum) for the resolved configuration.
int max_frame_bits_for_constraint(const EncoderConfig& config, int constraint);

// Bits of the current frame: its bitrate and padding flag.
int current_frame_bits(const EncoderState& state);

}  // namespace vorn
