/*
 * Decodes an audio input into 16-bit PCM, written either as a WAVE file or as bare samples.
 * decode_file may print a description and a frame counter, then writes a header with a provisional
 * length. It reads blocks until the reader returns zero and writes each block interleaved. When
 * the output can be rewound, the header is written again with the length counted from the samples.
 * DecodeProgress carries the frame count from start_progress through each advance_progress call.
 */
#include "frontend/decode_loop.h"

#include <cstring>
#include <vector>

#include "frontend/console.h"

namespace vorn {
namespace {

constexpr uint32_t kProvisionalDataLength = 0x7FFFFFFF;
constexpr double kLargestDataLength = 4294967248.0;  // 0xFFFFFFD0
constexpr int kShortNameLimit = 26;
constexpr int kLongOutputNameLimit = 45;
constexpr int kMpeg25Below = 16000;
constexpr int kShortFrame = 576;
constexpr int kLongFrame = 1152;
constexpr int kLowRate = 32000;
constexpr int kModeJoint = 1;

// Writes little-endian, low byte first, so put_u32(0x00010203) appends 03 02 01 00.
void put_u16(std::string& out, uint32_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
void put_u32(std::string& out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// Frame counter of the decode progress line.
struct DecodeProgress {
    int last_mode_ext = 0;
    int total_frames = 0;
    int current_frame = 0;
    int samples_per_frame = 0;
    // Holds samples that have been counted but do not yet fill a whole frame, carried from one
    // block to the next. For 576- and 1152-sample frames, start_progress seeds it with a computed
    // offset.
    int leftover = 0;
};

void describe(EncoderParams* handle, const FrontendOptions& options, const AudioReader& reader,
              const char* in_name, const char* out_name) {
    const bool in_stdin = std::strcmp(in_name, "-") == 0;
    const bool out_stdout = std::strcmp(out_name, "-") == 0;
    const std::string in = in_stdin ? "<stdin>" : in_name;
    const std::string out = out_stdout ? "<stdout>" : out_name;
    const int rate = encoder_get_input_rate(handle);
    const int channels = reader.channels;
    console_printf("\rinput:  %s%s(%g kHz, %i channel%s, ", in.c_str(),
                   int(in.size()) > kShortNameLimit ? "\n\t" : "  ", rate / 1000.0, channels,
                   channels == 1 ? "" : "s");
    switch (options.input_format) {
        case kInputRaw: console_printf("raw PCM data"); break;
        case kInputWave: console_printf("Microsoft WAVE"); break;
        case kInputAiff: console_printf("SGI/Apple AIFF"); break;
        case kInputMpegLayer1:
        case kInputMpegLayer2:
        case kInputMpegLayer3: {
            static const char* const kLayers[] = {"I", "II", "III"};
            // kLayers is indexed by the distance from kInputMpegLayer1, which assumes the three
            // layer values are consecutive. An output rate below 16000 appends ".5" to the
            // version.
            console_printf("MPEG-%d%s Layer %s", 2 - encoder_get_mpeg_version(handle),
                           encoder_get_output_rate(handle) < kMpeg25Below ? ".5" : "",
                           kLayers[options.input_format - kInputMpegLayer1]);
            break;
        }
        case kInputMpegAnyLayer: break;
        case kInputFlac: console_printf("FLAC"); break;
        default: console_printf("unknown"); break;
    }
    console_printf(")\noutput: %s%s(16 bit, Microsoft WAVE)\n", out.c_str(),
                   int(out.size()) > kLongOutputNameLimit ? "\n\t" : "  ");
    if (reader.trim_int16.skip_start > 0) {
        console_printf("skipping initial %i samples (encoder+decoder delay)\n", int(reader.trim_int16.skip_start));
    }
    if (reader.trim_int16.skip_end > 0) {
        console_printf("skipping final %i samples (encoder padding-decoder delay)\n", int(reader.trim_int16.skip_end));
    }
}

DecodeProgress start_progress(EncoderParams* handle, const FrontendOptions& options, const AudioReader& reader) {
    DecodeProgress progress;
    const uint32_t expected = encoder_get_expected_samples(handle);
    // A count of 0xFFFFFFFF is taken as -1, which leaves the total at zero; advance_progress then
    // raises the total as frames pass it.
    const long n = expected == 0xFFFFFFFFu ? -1 : long(expected);
    int f = options.mpeg_info.samples_per_frame;
    // The frame size comes from the MPEG stream information only for an MPEG reader with a
    // positive value. Otherwise it follows the input rate: 576 below 32000, and 1152 from 32000
    // up.
    if (reader.mpeg == nullptr || f <= 0) f = encoder_get_input_rate(handle) < kLowRate ? kShortFrame : kLongFrame;
    progress.samples_per_frame = f;
    if (n == -1) {
        progress.total_frames = 0;
    } else if (f == kShortFrame || f == kLongFrame) {
        // Worked for n = 10000 and f = 1152: (10000 + 576) % 1152 is 208, so c is 944. That is not
        // below 576, so c becomes 1520. The leftover is 1520 and the total, (1520 + 10000) / 1152,
        // is 10 frames. For n = 0, c goes from 576 to 1152, which gives one frame.
        long c = f - (n + kShortFrame) % f;
        if (c < kShortFrame) c += f;
        c += kShortFrame;
        progress.leftover = int(c);
        progress.total_frames = int((c + n) / f);
    } else {
        progress.total_frames = int(n / f);
    }
    if (progress.total_frames < 0) progress.total_frames = 0;
    return progress;
}

void advance_progress(DecodeProgress& progress, const FrontendOptions& options, const AudioReader& reader, int k) {
    const int f = progress.samples_per_frame;
    // A leftover of 1520 plus a block of 1152 adds 2 frames and leaves 368. The total is raised
    // whenever the count passes it.
    progress.current_frame += (progress.leftover + k) / f;
    progress.leftover = (progress.leftover + k) % f;
    if (progress.current_frame > progress.total_frames) progress.total_frames = progress.current_frame;
    console_printf("\rFrame#%6i/%-6i %3i kbps", progress.current_frame, progress.total_frames,
                   options.mpeg_info.bitrate);
    if (options.mpeg_info.mode == kModeJoint) {
        const int now = reader.mpeg_mode_extension;
        const int before = progress.last_mode_ext;
        const bool ms_now = (now & 2) != 0;
        const bool ms_before = (before & 2) != 0;
        const bool is_now = (now & 1) != 0;
        const bool is_before = (before & 1) != 0;
        // The 2 and 1 bits of the mode extension are compared with the previous block's. When both
        // are set, it prints " MS" or "I". When a bit changes, it prints "LMSR" or "i". When
        // neither is set, it prints "L  R" or a blank.
        const char* ms_text = ms_now && ms_before ? " MS" : (ms_now != ms_before ? "LMSR" : "L  R");
        const char is_mark = is_now && is_before ? 'I' : (is_now != is_before ? 'i' : ' ');
        console_printf("  %s  %c", ms_text, is_mark);
        progress.last_mode_ext = now;
    } else {
        console_printf("         ");
        progress.last_mode_ext = 0;
    }
    // Eight spaces followed by eight backspaces blank whatever a longer earlier line left behind
    // and put the cursor back.
    console_printf("        \b\b\b\b\b\b\b\b");
    console_flush();
}

bool write_samples(FILE* out, const FrontendOptions& options, const int16_t* left, const int16_t* right, int n,
                   int channels, std::vector<unsigned char>& bytes) {
    // Bytes are swapped only for output without a header, so a WAVE file always stays
    // little-endian. For example, 0x1234 is written as 34 12, or as 12 34 when swapped.
    const bool swap = options.no_wav_header && options.output_swap_bytes;
    bytes.resize(size_t(n) * size_t(channels) * 2);
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            const uint16_t v = uint16_t(c == 0 ? left[i] : right[i]);
            const unsigned char low = uint8_t(v & 0xFF);
            const unsigned char high = uint8_t(v >> 8);
            bytes[k++] = swap ? high : low;
            bytes[k++] = swap ? low : high;
        }
    }
    if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return false;
    if (options.flush_output && fflush(out) != 0) return false;
    return true;
}

bool write_header(FILE* out, uint32_t length, int rate, int channels) {
    const std::string header = wave_header(length, rate, channels);
    return fwrite(header.data(), 1, header.size(), out) == header.size() && ferror(out) == 0;
}

}  // namespace

std::string wave_header(uint32_t data_length, int sample_rate, int channels) {
    std::string h = "RIFF";
    // The RIFF size is the data length plus the 36 bytes that follow the size field, which makes
    // the header 44 bytes in all.
    put_u32(h, data_length + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    // Format tag 1 with 16 bits per sample. The byte rate is rate × channels × 2 and the block
    // align is channels × 2, so 44100 Hz stereo gives 176400 and 4.
    put_u16(h, 1);
    put_u16(h, uint32_t(channels));
    put_u32(h, uint32_t(sample_rate));
    put_u32(h, uint32_t(sample_rate) * uint32_t(channels) * 2);
    put_u16(h, uint32_t(channels) * 2);
    put_u16(h, 16);
    h += "data";
    put_u32(h, data_length);
    return h;
}

uint32_t final_data_length(double samples, int channels, int silent) {
    const bool speak = silent < kSilentNoErrors;
    if (samples <= 0.0) {
        if (speak) error_printf("WAVE file contains 0 PCM samples\n");
        return 0;
    }
    // The length is counted in bytes: 1000 stereo samples give 1000 × 2 × 2 = 4000. Above the cap
    // the length is clamped, and at the cap data_length + 36 still fits in 32 bits.
    if (samples > kLargestDataLength / (2.0 * channels)) {
        if (speak) error_printf("Very huge WAVE file, can't set filesize accordingly\n");
        return uint32_t(kLargestDataLength);
    }
    return uint32_t(samples * 2.0 * channels);
}

int decode_file(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const OutputFile& output,
                const char* in_name, const char* out_name) {
    FILE* out = output.stream();
    const int channels = reader.channels;
    if (channels != 1 && channels != 2) {
        error_printf("Internal error.  Aborting.");
        return -1;
    }
    const bool show = options.silent < kSilentNoWarnings;
    const bool speak = options.silent < kSilentNoErrors;
    DecodeProgress progress;
    if (show) {
        describe(handle, options, reader, in_name, out_name);
        progress = start_progress(handle, options, reader);
    }
    const int rate = encoder_get_input_rate(handle);
    // The header is written first with a provisional length, because the true length is known only
    // after the last block.
    if (!options.no_wav_header && !write_header(out, kProvisionalDataLength, rate, channels)) {
        if (speak) error_printf("Error writing to the output file\n");
        return -1;
    }
    std::vector<int16_t> left(kMaxBlockSamples), right(kMaxBlockSamples);
    std::vector<unsigned char> bytes;
    // Messages after the progress line start on a line of their own.
    auto end_progress_line = [&] {
        if (!show) return;
        console_printf("\n");
        console_flush();
    };
    double total = 0.0;
    for (;;) {
        // A negative count is a read error and zero is the end of input. On an error, the progress
        // line is closed first, so the error message starts on a line of its own.
        const int n = read_block_int16(reader, handle, left.data(), right.data());
        if (n < 0) {
            end_progress_line();
            if (speak) error_printf("Error reading input file\n");
            return -1;
        }
        if (n == 0) break;
        total += n;
        if (show) advance_progress(progress, options, reader, n);
        if (!write_samples(out, options, left.data(), right.data(), n, channels, bytes)) {
            end_progress_line();
            if (speak) error_printf("Error writing to the output file\n");
            return -1;
        }
    }
    end_progress_line();
    const uint32_t length = final_data_length(total, channels, options.silent);
    // The header is rewritten only for an output that can be rewound and whose seek to its start
    // offset succeeds. Otherwise the provisional length stays in the file and no message is
    // printed.
    if (!options.no_wav_header && output.rewindable() && fseeko(out, output.start_offset(), SEEK_SET) == 0) {
        if (!write_header(out, length, rate, channels)) {
            if (speak) error_printf("Error writing to the output file\n");
            return -1;
        }
    }
    // A defective input yields -1 even after all its samples have been written.
    return input_defective(reader) ? -1 : 0;
}

}  // namespace vorn
