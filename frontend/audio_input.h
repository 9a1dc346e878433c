// Opening an input file, finding out what it holds, and delivering its audio
// block by block as 32-bit integers, floats or 16-bit integers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/frontend_options.h"
#include "frontend/source_tags.h"

namespace vorn {

// Most samples per channel in one block (one MPEG-1 frame).
constexpr int kMaxBlockSamples = 1152;

// The libmpg123 decoder of an MPEG input (mpeg_input.cpp).
struct MpegSource;
struct MpegSourceDeleter {
    void operator()(MpegSource* source) const;
};

// The libFLAC decoder of a FLAC input (flac_input.cpp).
struct FlacSource;
struct FlacSourceDeleter {
    void operator()(FlacSource* source) const;
};

// The trimming stage of one sample type: drops `skip_start` samples at the
// start of the stream and never delivers the last `skip_end`.
template <typename T>
struct TrimBuffer {
    std::vector<T> left;
    std::vector<T> right;
    int64_t held = 0;
    int64_t skip_start = 0;
    int64_t skip_end = 0;
};

struct AudioReader {
    int32_t count_exactly = 0;
    int32_t bit_width = 16;
    int32_t byte_order_flag = 0;
    int32_t unsigned_8bit = 0;
    int32_t is_float = 0;
    int32_t ended_mid_frame = 0;
    int32_t too_short_for_trim = 0;
    int32_t format_changed = 0;  // an MPEG stream changed its format midway
    // A compressed stream (FLAC) is damaged or cut short: the samples before
    // the damage were delivered, then the input ended.
    int32_t damaged = 0;
    uint64_t clipped_samples = 0;
    uint64_t samples_read = 0;
    // Samples per channel the header declares (-1 unknown); reading stops
    // there when `count_exactly` is set.
    int64_t total_samples = -1;

    FILE* stream = nullptr;
    bool owns_stream = false;
    std::unique_ptr<char[]> stream_buffer;

    // The MPEG source of formats 4 to 6, else null.
    std::unique_ptr<MpegSource, MpegSourceDeleter> mpeg;
    // Mode extension of the frame decoded last (bit 1 mid/side, bit 0
    // intensity stereo).
    int32_t mpeg_mode_extension = 0;
    // A layer III input without declared delay still needs the encoder's
    // start delay added to its start trim (see complete_input_setup).
    bool start_delay_pending = false;

    TrimBuffer<int32_t> trim_int32;
    TrimBuffer<int16_t> trim_int16;
    TrimBuffer<float> trim_float;

    // The FLAC source of format 9, else null.
    std::unique_ptr<FlacSource, FlacSourceDeleter> flac;

    // ID3v2 tag of an MPEG input, copied through to the output unchanged.
    std::vector<unsigned char> id3v2_data;

    // Tags found in the input.
    SourceTags source_tags;

    // Layout and settings fixed at opening.
    int32_t format = kInputUnknown;
    int32_t channels = 0;
    // Samples per channel in one block: the encoder's frame size. The driver
    // sets it after initialisation; 1152 until then.
    int32_t frame_samples = kMaxBlockSamples;
    int32_t silent = 0;
    int32_t big_endian = 0;
    int32_t signedness = -1;
    int32_t swap_channels = 0;

    // Scratch space for the raw bytes of one block and for samples that pass
    // through the trimming stage.
    std::vector<unsigned char> raw;
    std::vector<int32_t> scratch_int32[2];
    std::vector<int16_t> scratch_int16[2];
    std::vector<float> scratch_float[2];
};

// Opens the named input ("-" for standard input). Sets the handle's channel
// count, sample rate and expected sample count, and rewrites
// options.input_format with what was found. Null after printing a message.
AudioReader* open_input(EncoderParams* handle, FrontendOptions& options, const char* name);
// The same on a stream the caller opened; `owns_stream` decides whether
// close_input closes it. `name` is used for messages and the size estimate.
AudioReader* open_input_stream(EncoderParams* handle, FrontendOptions& options, FILE* stream,
                               bool owns_stream, const char* name);
// Accepts null.
void close_input(AudioReader* reader);

// True when the input ended early through a defect of its own (an
// incomplete sample frame, fewer samples than its trims, a format change,
// damage): what came before was delivered, and the run fails.
bool input_defective(const AudioReader& reader);

// After the encoder is initialised: adds its start delay to the start trim
// of an MPEG input that declared none.
void complete_input_setup(AudioReader& reader, EncoderParams* handle);

// Fill left and right (kMaxBlockSamples elements each) with the next block.
// Return the samples per channel delivered, 0 at the end, -1 on an error.
int read_block_int32(AudioReader& reader, EncoderParams* handle, int32_t* left, int32_t* right);
int read_block_float(AudioReader& reader, EncoderParams* handle, float* left, float* right);
int read_block_int16(AudioReader& reader, EncoderParams* handle, int16_t* left, int16_t* right);

}  // namespace vorn
