#include "frontend/mpeg_input.h"

#include <mpg123.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "frontend/console.h"
#include "frontend/source_tags.h"

namespace vorn {

// The libmpg123 decoder of one input and the stream it reads from. Seeks are
// relative to where the MPEG data starts, so that MPEG data inside a WAVE
// file looks like a file of its own to the decoder.
struct MpegSource {
    mpg123_handle* decoder = nullptr;
    FILE* stream = nullptr;
    off_t base = 0;
    bool seekable = false;
    int channels = 0;
};

void MpegSourceDeleter::operator()(MpegSource* source) const {
    if (source == nullptr) return;
    if (source->decoder != nullptr) mpg123_delete(source->decoder);
    delete source;
}

namespace {

mpg123_ssize_t read_callback(void* handle, void* buffer, size_t count) {
    auto* source = static_cast<MpegSource*>(handle);
    size_t got = fread(buffer, 1, count, source->stream);
    if (got == 0 && ferror(source->stream)) return -1;
    return mpg123_ssize_t(got);
}

off_t seek_callback(void* handle, off_t offset, int whence) {
    auto* source = static_cast<MpegSource*>(handle);
    if (!source->seekable) return -1;
    off_t target = offset;
    if (whence == SEEK_SET) target += source->base;
    if (fseeko(source->stream, target, whence) != 0) return -1;
    const off_t position = ftello(source->stream);
    return position < 0 ? -1 : position - source->base;
}

bool is_disk_file(FILE* stream) {
    struct stat info;
    const int fd = fileno(stream);
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// A decoder set up as the encoder's own output decoder is (default decoder,
// library-side gapless trimming off), made here because the front end reaches
// the encoder library only through its public interface.
mpg123_handle* create_decoder() {
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised) return nullptr;
    mpg123_handle* decoder = mpg123_new(nullptr, nullptr);
    if (decoder == nullptr) return nullptr;
    // The front end trims delay and padding itself: every decoded sample,
    // from the first frame on, has to reach it.
    mpg123_param2(decoder, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    return decoder;
}

// Takes over the ID3v2 tag (copied through to the output unchanged) and
// files the fields of an ID3v1 tag at the end of the input, which the
// output carries in its own tags.
void take_id3_tags(AudioReader& reader, mpg123_handle* decoder) {
    reader.id3v2_data.clear();
    unsigned char* v1 = nullptr;
    size_t v1_size = 0;
    unsigned char* v2 = nullptr;
    size_t v2_size = 0;
    if (mpg123_id3_raw(decoder, &v1, &v1_size, &v2, &v2_size) != MPG123_OK) return;
    if (v1 != nullptr && v1_size >= kId3v1Bytes) add_id3v1_fields(reader.source_tags, v1);
    if (v2 == nullptr || v2_size == 0) return;
    try {
        reader.id3v2_data.assign(v2, v2 + v2_size);
    } catch (const std::bad_alloc&) {
        reader.id3v2_data.clear();
    }
}

// A Xing frame may claim any frame count: a length beyond what the 32-bit
// fields hold is kept at their largest value rather than wrapping around.
int32_t clamp_to_int32(off_t value) {
    return value > off_t(INT32_MAX) ? INT32_MAX : int32_t(value);
}

int layer_format(int layer) {
    switch (layer) {
        case 1: return kInputMpegLayer1;
        case 2: return kInputMpegLayer2;
        default: return kInputMpegLayer3;
    }
}

}  // namespace

int open_mpeg(AudioReader& reader, FILE* stream, MpegInputInfo& info, long& enc_delay, long& enc_padding) {
    info = MpegInputInfo{};
    enc_delay = -1;
    enc_padding = -1;
    reader.mpeg.reset();
    std::unique_ptr<MpegSource, MpegSourceDeleter> source(new (std::nothrow) MpegSource);
    if (source == nullptr) return -1;
    source->decoder = create_decoder();
    if (source->decoder == nullptr) return -1;
    source->stream = stream;
    source->seekable = is_disk_file(stream);
    source->base = source->seekable ? ftello(stream) : 0;
    if (source->base < 0) source->seekable = false;
    mpg123_handle* mh = source->decoder;
    mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_STORE_RAW_ID3, 0.0);
    mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (mpg123_format_none(mh) != MPG123_OK ||
        mpg123_format2(mh, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_replace_reader_handle(mh, read_callback, seek_callback, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, source.get()) != MPG123_OK || mpg123_seek(mh, 0, SEEK_SET) < 0) {
        return -1;
    }
    const off_t frames = mpg123_framelength(mh);
    const off_t length = mpg123_length(mh);
    info.total_frames = frames < 0 ? 0 : clamp_to_int32(frames);
    info.total_samples = length < 0 ? -1 : clamp_to_int32(length);
    long value = -1;
    if (mpg123_getstate2(mh, MPG123_ENC_DELAY, &value, nullptr) == MPG123_OK) enc_delay = value;
    value = -1;
    if (mpg123_getstate2(mh, MPG123_ENC_PADDING, &value, nullptr) == MPG123_OK) enc_padding = value;
    take_id3_tags(reader, mh);
    mpg123_frameinfo2 frame;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_info2(mh, &frame) != MPG123_OK || mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
        return -1;
    }
    info.header_parsed = 1;
    info.channels = channels;
    info.samplerate = int32_t(rate);
    info.mode = frame.mode;
    info.mode_extension = frame.mode_ext;
    info.samples_per_frame = mpg123_spf(mh);
    info.bitrate = frame.bitrate;
    source->channels = channels;
    reader.mpeg = std::move(source);
    reader.format = layer_format(frame.layer);
    return 0;
}

int decode_mpeg_frame(AudioReader& reader, const int16_t*& samples) {
    MpegSource* source = reader.mpeg.get();
    if (source == nullptr || source->channels < 1) return -1;
    for (;;) {
        off_t frame_number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(source->decoder, &frame_number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            if (reader.silent < kSilentNoErrors) error_printf("Error: format changed in %s - not supported\n", "MP3 file");
            reader.format_changed = 1;
            return -1;
        }
        if (result == MPG123_DONE && bytes == 0) return 0;
        if (result != MPG123_OK && result != MPG123_DONE) return -1;
        if (bytes == 0) continue;  // a frame that produced no samples yet
        samples = reinterpret_cast<const int16_t*>(audio);
        mpg123_frameinfo2 frame;
        if (mpg123_info2(source->decoder, &frame) == MPG123_OK) reader.mpeg_mode_extension = frame.mode_ext;
        return int(bytes / (2u * unsigned(source->channels)));
    }
}

TrimAmounts input_trim_amounts(int32_t format, int64_t requested_delay, long enc_delay, long enc_padding,
                               int start_delay) {
    TrimAmounts trims;
    const int64_t d = requested_delay;
    if (format == kInputMpegLayer1 || format == kInputMpegLayer2) {
        trims.skip_start = d + kLayer12DecoderDelay;
    } else if (format == kInputMpegLayer3) {
        if (d != 0) {
            trims.skip_start = d + kLayer3DecoderDelay;
        } else if (enc_delay < 0 && enc_padding < 0) {
            trims.skip_start = int64_t(start_delay) + kLayer3DecoderDelay;
            trims.needs_start_delay = start_delay == 0;
        } else {
            trims.skip_start = enc_delay >= 0 ? enc_delay + kLayer3DecoderDelay : 0;
            trims.skip_end = enc_padding >= 0 ? enc_padding - kLayer3DecoderDelay : 0;
        }
    } else {
        trims.skip_start = d;
    }
    if (trims.skip_start < 0) trims.skip_start = 0;
    if (trims.skip_end < 0) trims.skip_end = 0;
    return trims;
}

}  // namespace vorn
