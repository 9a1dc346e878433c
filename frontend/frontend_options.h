// Front-end settings of one run, reset by the option parser and read by the
// driver, the input readers and the progress display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// What the input holds, as given by an option, guessed from the file name or
// found in the file.
enum InputFormat : int32_t {
    kInputUnknown = 0,
    kInputRaw = 1,
    kInputWave = 2,
    kInputAiff = 3,
    kInputMpegLayer1 = 4,
    kInputMpegLayer2 = 5,
    kInputMpegLayer3 = 6,
    kInputMpegAnyLayer = 7,
    kInputOggVorbis = 8,
    kInputFlac = 9,  // native FLAC or FLAC in an Ogg stream
};

inline bool is_mpeg_format(int32_t format) { return format >= kInputMpegLayer1 && format <= kInputMpegAnyLayer; }

// Facts about the current MPEG input, filled by the MPEG source.
struct MpegInputInfo {
    int32_t header_parsed = 0;
    int32_t channels = 0;
    int32_t samplerate = 0;
    int32_t bitrate = 0;
    int32_t mode = 0;
    int32_t mode_extension = 0;
    int32_t samples_per_frame = 0;
    int32_t total_samples = 0;
    int32_t total_frames = 0;
};

// What the command line says for the carrying of an input's own tags (FLAC
// comments and pictures, WAVE INFO, an MP3's ID3v1 tag; source_tags.h).
struct TagChoices {
    int32_t no_source_tags = 0;  // --no-source-tags: nothing is carried
    int32_t id3v2_utf8 = 0;      // --id3v2-utf8: the ID3v2 tag is written in UTF-8
    // The ID3v2 frames the command line set, which carried tags never replace.
    std::vector<std::string> given_frames;
    // The tag options as given ("--tt", "title", ...), to set the command
    // line's tags again once an earlier input of the run carried its own.
    std::vector<std::string> options;
    // An input opened earlier in the run carried tags onto the handle.
    int32_t carried = 0;
};

// Verbosity thresholds of the `silent` level.
constexpr int32_t kSilentNoProgress = 1;      // above 0: no progress line
constexpr int32_t kSilentNoWarnings = 9;      // 9 and above: most warnings suppressed
constexpr int32_t kSilentNoErrors = 10;       // 10 and above: errors suppressed too
constexpr int32_t kSilentInternalsReport = -10;

struct FrontendOptions {
    int32_t input_format = kInputUnknown;
    int32_t swap_bytes = 0;
    int32_t swap_channels = 0;
    int32_t input_samplerate = 0;
    int32_t ignore_length = 0;
    int32_t flush_output = 0;
    int32_t preserve_modtime = 0;
    int32_t replaygain_id3v2 = 0;
    int32_t id3v2_padding = 0;
    int32_t silent = 0;
    int32_t show_histogram = 1;
    int32_t clip_report = 0;
    float display_interval = 0.0f;
    int32_t bit_width = 16;
    int32_t signedness = -1;
    int32_t big_endian = 0;
    int32_t mp3_delay = 0;
    int32_t mp3_delay_set = 0;
    int32_t no_wav_header = 0;
    int32_t output_swap_bytes = 0;
    MpegInputInfo mpeg_info;
    TagChoices tags;
};

// Longest file name the front end accepts (bytes, without the terminator).
constexpr int kMaxNameLength = 1024;
// Most inputs one nogap run accepts.
constexpr int kMaxNogapInputs = 200;

}  // namespace vorn
