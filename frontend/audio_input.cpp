// Opening and closing an input: recognising the format, telling the encoder
// what the input holds, and setting up the trimming stage.
#include "frontend/audio_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "frontend/console.h"
#include "frontend/input_stream.h"
#include "frontend/mpeg_input.h"
#include "frontend/pcm_headers.h"

namespace vorn {
namespace {

constexpr size_t kStreamBufferSize = 65536;
constexpr uint32_t kUnknownSamples = 0xFFFFFFFFu;

bool is_stdin_name(const char* name) { return std::strcmp(name, "-") == 0; }

void close_stream(AudioReader& reader) {
    reader.mpeg.reset();
    if (reader.stream != nullptr && reader.owns_stream) {
        if (fclose(reader.stream) != 0 && reader.silent < kSilentNoErrors) {
            error_printf("Could not close audio input file\n");
        }
    }
    reader.stream = nullptr;
}

// Opens a named input for reading. A missing file is "not found"; any other
// reason (no permission, a directory) is named, since "not found" would send
// the user looking for a file that is there.
FILE* open_named_input(const char* name, int silent) {
    const bool speak = silent < kSilentNoErrors;
    errno = 0;
    FILE* stream = fopen(name, "rb");
    int reason = errno;
    struct stat info;
    if (stream != nullptr && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(stream);
        stream = nullptr;
        reason = EISDIR;
    }
    if (stream != nullptr) return stream;
    if (!speak) return nullptr;
    if (reason == ENOENT || reason == 0) {
        error_printf("Could not find \"%s\".\n", name);
    } else {
        error_printf("Could not open \"%s\": %s\n", name, std::strerror(reason));
    }
    return nullptr;
}

void release(AudioReader* reader) {
    close_stream(*reader);
    delete reader;
}

void print_raw_note(const FrontendOptions& options) {
    if (options.silent >= kSilentNoWarnings) return;
    console_printf("Assuming raw pcm input file%s", options.swap_bytes ? " : Forcing byte-swapping\n" : "\n");
}

// RF64 and BW64: WAVE files with 64-bit sizes.
bool magic_is_wide_wave(uint32_t magic) { return magic == fourcc("RF64") || magic == fourcc("BW64"); }

// Reads the first four bytes and runs the WAVE or AIFF parser. Returns the
// format found: 2 or 3 for PCM, 7 for MPEG inside WAVE, 0 when unusable.
int32_t sniff_header(EncoderParams* handle, FrontendOptions& options, AudioReader& reader) {
    const bool speak = reader.silent < kSilentNoErrors;
    reader.count_exactly = 0;
    uint32_t magic = 0;
    if (!read_u32_be(reader.stream, magic) ||
        (magic != fourcc("RIFF") && magic != fourcc("FORM") && !magic_is_wide_wave(magic))) {
        if (speak) error_printf("Warning: unsupported audio format\n");
        return kInputUnknown;
    }
    if (magic != fourcc("FORM")) {
        HeaderResult result = parse_wave_header(handle, options, reader, magic_is_wide_wave(magic));
        if (result == kHeaderMpegInWave) {
            reader.count_exactly = 1;
            return kInputMpegAnyLayer;
        }
        if (result == kHeaderPcm) {
            if (reader.total_samples < 0 || options.ignore_length) {
                reader.total_samples = -1;
                reader.count_exactly = 0;
            } else {
                reader.count_exactly = 1;
            }
            return kInputWave;
        }
        if (result == kHeaderCorrupt && reader.silent < kSilentNoErrors) {
            error_printf("Warning: corrupt or unsupported WAVE format\n");
        }
        return kInputUnknown;
    }
    HeaderResult result = parse_aiff_header(handle, options, reader);
    if (result == kHeaderPcm) {
        reader.count_exactly = 1;
        return kInputAiff;
    }
    if (result == kHeaderCorrupt && reader.silent < kSilentNoErrors) {
        error_printf("Warning: corrupt or unsupported AIFF format\n");
    }
    return kInputUnknown;
}

// Rough length of an input whose header gave none: two bytes per sample.
void estimate_length(EncoderParams* handle, AudioReader& reader, const char* name) {
    if (is_stdin_name(name) || reader.channels < 1) return;
    struct stat info;
    int fd = fileno(reader.stream);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    uint64_t samples = uint64_t(info.st_size) / (2u * unsigned(reader.channels));
    if (samples >= kUnknownSamples) samples = kUnknownSamples - 1;
    encoder_set_expected_samples(handle, uint32_t(samples));
    reader.count_exactly = 0;
}

// Hands the stream to the MPEG source and tells the encoder what it holds.
// `estimate` allows a length estimate from the file size when the stream
// does not say.
bool open_mpeg_input(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const char* name,
                     bool estimate, long& enc_delay, long& enc_padding) {
    const bool speak = options.silent < kSilentNoErrors;
    MpegInputInfo& info = options.mpeg_info;
    if (open_mpeg(reader, reader.stream, info, enc_delay, enc_padding) != 0) {
        if (speak) error_printf("Error opening MPEG input file %s.\n", name);
        return false;
    }
    reader.channels = info.channels;
    reader.is_float = 0;
    if (encoder_set_input_channels(handle, info.channels) != 0) {
        if (speak) error_printf("Unsupported number of channels: %d\n", info.channels);
        return false;
    }
    const int rate = options.input_samplerate != 0 ? options.input_samplerate : info.samplerate;
    if (encoder_set_input_rate(handle, rate) != 0) {
        if (speak) error_printf("Unsupported sample rate: %d\n", rate);
        return false;
    }
    struct stat file;
    const int fd = fileno(reader.stream);
    if (info.total_samples < 0 && estimate && !is_stdin_name(name) && info.bitrate > 0 && fd >= 0 &&
        fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        const double seconds = 8.0 * double(file.st_size) / (double(info.bitrate) * 1000.0);
        const double samples = seconds * double(rate);
        info.total_samples = samples < double(INT32_MAX) ? int32_t(samples) : INT32_MAX;
        reader.count_exactly = 0;
    }
    if (info.total_samples >= 0) encoder_set_expected_samples(handle, uint32_t(info.total_samples));
    return true;
}

// Takes trimmed samples off a known expected sample count.
void reduce_expected(EncoderParams* handle, int64_t trimmed) {
    const uint32_t expected = encoder_get_expected_samples(handle);
    if (expected == kUnknownSamples || trimmed <= 0) return;
    const int64_t left = int64_t(expected) - trimmed;
    encoder_set_expected_samples(handle, uint32_t(left < 0 ? 0 : left));
}

template <typename T>
void set_trim(TrimBuffer<T>& trim, int64_t skip_start, int64_t skip_end) {
    trim.skip_start = skip_start < 0 ? 0 : skip_start;
    trim.skip_end = skip_end < 0 ? 0 : skip_end;
}

}  // namespace

AudioReader* open_input_stream(EncoderParams* handle, FrontendOptions& options, FILE* stream, bool owns_stream,
                               const char* name) {
    AudioReader* reader = new (std::nothrow) AudioReader;
    if (reader == nullptr) {
        if (options.silent < kSilentNoErrors) error_printf("Error: out of memory\n");
        if (owns_stream) fclose(stream);
        return nullptr;
    }
    reader->stream = stream;
    reader->owns_stream = owns_stream;
    reader->bit_width = options.bit_width;
    reader->byte_order_flag = options.swap_bytes;
    reader->unsigned_8bit = options.signedness == 1 ? 0 : 1;
    reader->silent = options.silent;
    reader->big_endian = options.big_endian;
    reader->signedness = options.signedness;
    reader->swap_channels = options.swap_channels;

    encoder_set_expected_samples(handle, kUnknownSamples);
    int32_t format = options.input_format;
    long enc_delay = -1;
    long enc_padding = -1;
    if (is_mpeg_format(format)) {
        if (!open_mpeg_input(handle, options, *reader, name, true, enc_delay, enc_padding)) {
            release(reader);
            return nullptr;
        }
        format = reader->format;
    } else if (format == kInputOggVorbis) {
        if (options.silent < kSilentNoErrors) error_printf("sorry, vorbis support in VORN is deprecated.\n");
        release(reader);
        return nullptr;
    } else if (format == kInputRaw) {
        print_raw_note(options);
        reader->channels = encoder_get_input_channels(handle);
    } else {
        format = sniff_header(handle, options, *reader);
        if (format == kInputMpegAnyLayer) {
            if (!open_mpeg_input(handle, options, *reader, name, false, enc_delay, enc_padding)) {
                release(reader);
                return nullptr;
            }
            format = reader->format;
        }
    }
    options.input_format = format;
    reader->format = format;
    if (format == kInputUnknown) {
        if (encoder_get_decode_mode(handle) && options.silent < kSilentNoErrors) {
            error_printf(
                "To decode an MP3 from standard input, or from a file whose name does\n"
                "not end in .mp3, give --mp3input (--mp2input or --mp1input for\n"
                "layer II or layer I).\n");
        }
        release(reader);
        return nullptr;
    }
    if (reader->mpeg == nullptr) {
        if (reader->total_samples >= 0 && reader->count_exactly) {
            const int64_t known = std::min<int64_t>(reader->total_samples, int64_t(kUnknownSamples) - 1);
            encoder_set_expected_samples(handle, uint32_t(known));
        } else {
            estimate_length(handle, *reader, name);
        }
    }

    const TrimAmounts trims = input_trim_amounts(format, options.mp3_delay_set ? options.mp3_delay : 0, enc_delay,
                                                 enc_padding, encoder_get_start_delay(handle));
    reader->start_delay_pending = trims.needs_start_delay;
    set_trim(reader->trim_int32, trims.skip_start, trims.skip_end);
    set_trim(reader->trim_int16, trims.skip_start, trims.skip_end);
    set_trim(reader->trim_float, trims.skip_start, trims.skip_end);
    reduce_expected(handle, reader->trim_int32.skip_start + reader->trim_int32.skip_end);

    if (options.swap_channels && reader->channels != 2) {
        if (options.silent < kSilentNoErrors) error_printf("Error: --swap-channel needs an input with two channels\n");
        release(reader);
        return nullptr;
    }
    return reader;
}

AudioReader* open_input(EncoderParams* handle, FrontendOptions& options, const char* name) {
    FILE* stream = nullptr;
    bool owns = false;
    if (is_stdin_name(name)) {
        stream = stdin;
    } else {
        stream = open_named_input(name, options.silent);
        if (stream == nullptr) return nullptr;
        owns = true;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStreamBufferSize]);
    bool buffered = owns && buffer != nullptr && setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferSize) == 0;
    AudioReader* reader = open_input_stream(handle, options, stream, owns, name);
    if (reader != nullptr && buffered) reader->stream_buffer = std::move(buffer);
    return reader;
}

void close_input(AudioReader* reader) {
    if (reader == nullptr) return;
    release(reader);
}

void complete_input_setup(AudioReader& reader, EncoderParams* handle) {
    if (!reader.start_delay_pending) return;
    reader.start_delay_pending = false;
    const int delay = encoder_get_start_delay(handle);
    reader.trim_int32.skip_start += delay;
    reader.trim_int16.skip_start += delay;
    reader.trim_float.skip_start += delay;
    reduce_expected(handle, delay);
}

}  // namespace vorn
