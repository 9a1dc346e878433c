// Opening and closing an input: recognising the format, telling the encoder
// what the input holds, and setting up the trimming stage.
#include "frontend/audio_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "frontend/console.h"
#include "frontend/flac_input.h"
#include "frontend/input_stream.h"
#include "frontend/mpeg_input.h"
#include "frontend/options.h"
#include "frontend/pcm_headers.h"
#include "frontend/replaygain_tag.h"

namespace vorn {
namespace {

constexpr size_t kStreamBufferSize = 65536;
constexpr uint32_t kUnknownSamples = 0xFFFFFFFFu;

bool is_stdin_name(const char* name) { return std::strcmp(name, "-") == 0; }

// The input's name as messages show it.
const char* display_name(const char* name) { return is_stdin_name(name) ? "<stdin>" : name; }

void close_stream(AudioReader& reader) {
    reader.mpeg.reset();
    reader.flac.reset();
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

// Tells the handle the channel count and sample rate of a decoded stream
// (a rate given with -s wins). False after the message of a refusal.
bool set_input_layout(EncoderParams* handle, const FrontendOptions& options, int channels, int stream_rate) {
    const bool speak = options.silent < kSilentNoErrors;
    if (encoder_set_input_channels(handle, channels) != 0) {
        if (speak) error_printf("Unsupported number of channels: %d\n", channels);
        return false;
    }
    const int rate = options.input_samplerate != 0 ? options.input_samplerate : stream_rate;
    if (encoder_set_input_rate(handle, rate) != 0) {
        if (speak) error_printf("Unsupported sample rate: %d\n", rate);
        return false;
    }
    return true;
}

// Starts the FLAC decoder on a recognised stream and tells the handle and
// the reader what the stream holds, as the WAVE parser does for its file.
HeaderResult open_flac_input(EncoderParams* handle, const FrontendOptions& options, AudioReader& reader,
                             FlacContainer container, std::vector<unsigned char> prefix, const char* name) {
    FlacStreamInfo info;
    if (!open_flac(reader, container, std::move(prefix), display_name(name), !options.tags.no_source_tags, info)) {
        return kHeaderCorrupt;
    }
    if (!set_input_layout(handle, options, info.channels, info.sample_rate)) return kHeaderUnsupported;
    reader.channels = info.channels;
    reader.bit_width = info.bits_per_sample;
    reader.is_float = 0;
    // A total of 0 means the encoder that wrote the stream did not know it.
    const bool known = info.total_samples > 0 && !options.ignore_length;
    reader.total_samples = known ? int64_t(info.total_samples) : -1;
    reader.count_exactly = known ? 1 : 0;
    return kHeaderPcm;
}

// RF64 and BW64: WAVE files with 64-bit sizes.
bool magic_is_wide_wave(uint32_t magic) { return magic == fourcc("RF64") || magic == fourcc("BW64"); }

// Reads the first four bytes and runs the WAVE or AIFF parser, or starts
// the FLAC decoder. Returns the format found: 2, 3 or 9 for PCM and FLAC, 7
// for MPEG inside WAVE, 0 when unusable. A name ending in ".ogg" expects an
// Ogg stream: only FLAC is read from one.
int32_t sniff_header(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const char* name,
                     bool ogg_name) {
    const bool speak = reader.silent < kSilentNoErrors;
    reader.count_exactly = 0;
    uint32_t magic = 0;
    const bool have_magic = read_u32_be(reader.stream, magic);
    if (have_magic && !ogg_name && (magic == fourcc("RIFF") || magic_is_wide_wave(magic))) {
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
    if (have_magic && !ogg_name && magic == fourcc("FORM")) {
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
    std::vector<unsigned char> prefix;
    const FlacContainer flac =
        have_magic ? recognise_flac(reader.stream, magic, prefix, reader.silent) : FlacContainer::kNone;
    if (flac == FlacContainer::kNone) {
        if (speak) {
            error_printf(ogg_name ? "sorry, vorbis support in VORN is deprecated.\n"
                                  : "Warning: unsupported audio format\n");
        }
        return kInputUnknown;
    }
    const HeaderResult result = open_flac_input(handle, options, reader, flac, std::move(prefix), name);
    if (result == kHeaderPcm) return kInputFlac;
    if (result == kHeaderCorrupt && speak) error_printf("Warning: corrupt or unsupported FLAC stream\n");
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
    if (!set_input_layout(handle, options, info.channels, info.samplerate)) return false;
    const int rate = encoder_get_input_rate(handle);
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

// Sets the input's own tags on the handle. Once an earlier input of the run
// carried its tags, the command line's tags are first set again on a clean
// description, so that nothing of that input stays with this one.
void carry_input_tags(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const char* name) {
    if (options.tags.no_source_tags) return;
    if (options.tags.carried) {
        apply_tag_options(handle, options);
        if (options.replaygain_id3v2) reserve_replaygain_frames(handle, options);
    }
    const SourceTags& tags = reader.source_tags;
    carry_source_tags(handle, tags, options, display_name(name));
    options.tags.carried = !tags.fields.empty() || tags.pictures > 0;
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
    } else if (format == kInputRaw) {
        print_raw_note(options);
        reader->channels = encoder_get_input_channels(handle);
    } else {
        format = sniff_header(handle, options, *reader, name, format == kInputOggVorbis);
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
            // A length beyond what the encoder's count holds stays unknown.
            if (reader->total_samples < int64_t(kUnknownSamples)) {
                encoder_set_expected_samples(handle, uint32_t(reader->total_samples));
            }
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
    if (!encoder_get_decode_mode(handle)) carry_input_tags(handle, options, *reader, name);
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

bool input_defective(const AudioReader& reader) {
    return reader.ended_mid_frame || reader.too_short_for_trim || reader.format_changed || reader.damaged;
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
