// Fuzzes the encoder interface end to end, as a program using the library
// would drive it: settings from the first bytes through the public setters
// (extreme finite and non-finite floats included), encoder_init_params, PCM
// from the rest of the input as 32-bit integers or floats (NaN, infinities
// and huge values included) in chunks of changing sizes, the flush, the
// Xing/Info frame and both ID3 tags, on one thread or three. Every stream
// produced must decode with libmpg123 without an error and give exactly the
// frames the encoder counted; a setting that hangs shows up as a timeout.
#include <mpg123.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "encoder/encoder.h"

namespace {

constexpr int kOutputBufferSize = 147456;
constexpr size_t kId3v1Size = 128;
constexpr size_t kHeaderBytes = 4;
constexpr int kLargestMpeg1Kbps = 320;
constexpr int kLargestMpeg2Kbps = 160;
// Bounds that keep one run short under the sanitizers.
constexpr long kMaxOutputSamples = 8192;
constexpr int kMaxRepeats = 8;
constexpr int kStatusBadSample = -14;

// Aborts with the failed condition, so that a crash report says what broke.
#define check(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            std::fprintf(stderr, "encoder_fuzz: %s failed\n", #condition); \
            std::abort();                                                  \
        }                                                                  \
    } while (0)

int quiet(const char*, va_list) { return 0; }

// Takes bytes from the front; past the end every value is 0.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    template <typename T, size_t N>
    T pick(const T (&table)[N]) {
        return table[byte() % N];
    }
    // A float from a table of edge values, or any bit pattern.
    float real() {
        static constexpr float kEdges[] = {0.0f,     1.0f,     -1.0f,   0.5f,       2.0f,    9.999f,    10.0f,
                                           100.0f,   1e6f,     -1e6f,   1e30f,      -1e30f,  FLT_MAX,   -FLT_MAX,
                                           FLT_MIN,  1e-40f,   -0.0f,   std::numeric_limits<float>::quiet_NaN(),
                                           INFINITY, -INFINITY};
        const uint8_t selector = byte();
        const uint32_t raw = u32();
        if (selector < sizeof kEdges / sizeof kEdges[0]) return kEdges[selector];
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
};

constexpr int kBitrates[] = {0,   8,   16,  24,  32,  40, 48, 56, 64,   80, 96, 112,
                             128, 160, 192, 224, 256, 320, 640, 1, 7, 1000, -5};
constexpr int kRates[] = {0,     8000,  11025, 12000, 16000, 22050, 24000, 32000,  44100,
                          48000, 96000, 1,     7999,  44101, 64000, -1,    192000, 8};
constexpr int kFrequencies[] = {0, -1, 1, 100, 1000, 5000, 15000, 20000, 24000, 50000, 1000000};
constexpr int kPresets[] = {0,   8,   128, 320,  410,  420,  430,  440,  450,  460,   470,
                            480, 490, 500, 1000, 1001, 1002, 1003, 1006, 1007, 999999};
constexpr const char* kVectorSets[] = {"auto", "none", "sse", "sse2", "avx2", "bogus"};

void apply_settings(Bytes& in, EncoderParams* h) {
    const uint8_t vbr_mode = in.byte() % 6;
    if (vbr_mode < 5) encoder_set_vbr_mode(h, vbr_mode);
    encoder_set_quality(h, int(in.byte() % 12) - 2);
    encoder_set_cbr_bitrate(h, in.pick(kBitrates));
    encoder_set_vbr_min_kbps(h, in.pick(kBitrates));
    encoder_set_vbr_max_kbps(h, in.pick(kBitrates));
    encoder_set_abr_mean_kbps(h, in.pick(kBitrates));
    encoder_set_input_rate(h, in.pick(kRates));
    encoder_set_output_rate(h, in.pick(kRates));
    encoder_set_input_channels(h, int(in.byte() % 4));
    encoder_set_mode(h, int(in.byte() % 5));
    encoder_set_lowpass_freq(h, in.pick(kFrequencies));
    encoder_set_highpass_freq(h, in.pick(kFrequencies));
    encoder_set_lowpass_width(h, in.pick(kFrequencies));
    encoder_set_highpass_width(h, in.pick(kFrequencies));

    const uint8_t flags = in.byte();
    encoder_set_error_protection(h, flags & 1);
    encoder_set_free_format(h, (flags >> 1) & 1);
    encoder_set_no_reservoir(h, (flags >> 2) & 1);
    encoder_set_write_vbr_tag(h, ((flags >> 3) & 1) ^ 1);
    encoder_set_replaygain_analysis(h, (flags >> 4) & 1);
    encoder_set_measure_output(h, (flags >> 5) & 1);
    encoder_set_vbr_strict_min(h, (flags >> 6) & 1);
    encoder_set_force_mid_side(h, (flags >> 7) & 1);

    const uint8_t more = in.byte();
    encoder_set_copyright(h, more & 1);
    encoder_set_original(h, (more >> 1) & 1);
    encoder_set_emphasis(h, (more >> 2) & 3);
    encoder_set_buffer_constraint(h, (more >> 4) % 3);
    encoder_set_disallow_short_blocks(h, (more >> 6) & 1);
    encoder_set_only_short_blocks(h, (more >> 7) & 1);

    const uint8_t tuning = in.byte();
    if (tuning & 1) encoder_set_preset(h, in.pick(kPresets));
    if (tuning & 2) encoder_set_ath_type(h, int(in.byte() % 8) - 1);
    if (tuning & 4) encoder_set_no_ath(h, 1);
    if (tuning & 8) encoder_set_ath_only(h, 1);
    if (tuning & 16) encoder_set_temporal_masking(h, in.byte() & 1);
    if (tuning & 32) encoder_set_experimental_y(h, 1);
    if (tuning & 64) encoder_set_experimental_z(h, int(in.byte() % 4));
    // The stream on three threads (a bit of its own, so the corpus keeps
    // its meaning): every check below holds for it as for one thread.
    if (tuning & 128) encoder_set_threads(h, 3);
    encoder_set_vector_set(h, in.pick(kVectorSets));

    encoder_set_vbr_quality_float(h, in.real());
    encoder_set_scale(h, in.real());
    encoder_set_scale_left(h, in.real());
    encoder_set_scale_right(h, in.real());
    encoder_set_compression_ratio(h, in.real());
    encoder_set_ath_lower(h, in.real());
    encoder_set_masking_adjust(h, in.real());
    encoder_set_interchannel_ratio(h, in.real());
}

// Returns whether the encoder puts the tags into the stream itself.
bool apply_tags(Bytes& in, EncoderParams* h) {
    encoder_id3_reset(h);
    const uint8_t tags = in.byte();
    if (tags & 1) encoder_id3_force_v2(h);
    if (tags & 2) encoder_id3_force_v2_utf8(h);
    if (tags & 4) encoder_id3_set_title(h, "A title that does not fit into an ID3v1 tag field");
    if (tags & 8) encoder_id3_set_year(h, "1999");
    if (tags & 16) encoder_id3_set_track(h, "3/12");
    if (tags & 32) encoder_id3_set_padding(h, size_t(in.byte()) * 97);
    if (tags & 64) encoder_id3_only_v1(h);
    const bool automatic = (tags >> 7) & 1;
    encoder_set_auto_tags(h, automatic);
    return automatic;
}

// The PCM of the run: the rest of the input as 4-byte samples, left and
// right interleaved, repeated to give the encoder more frames.
struct Pcm {
    std::vector<uint32_t> words;
    bool as_float = false;
    long samples = 0;  // per channel

    uint32_t word(long i, int channel) const { return words[size_t((2 * i + channel) % long(words.size()))]; }
};

Pcm read_pcm(Bytes& in) {
    Pcm pcm;
    const uint8_t format = in.byte();
    pcm.as_float = format & 1;
    const int repeats = 1 + (format >> 1) % kMaxRepeats;
    while (in.size - in.at >= 4) pcm.words.push_back(in.u32());
    if (pcm.words.empty()) pcm.words.push_back(0);
    pcm.samples = long((pcm.words.size() + 1) / 2) * repeats;
    return pcm;
}

// Feeds the PCM in chunks of changing sizes. False when the encoder refused
// a sample (the input is then not encodable and the stream ends there).
bool encode(EncoderParams* h, const Pcm& pcm, uint8_t chunk_seed, std::vector<unsigned char>& stream) {
    std::vector<unsigned char> out(kOutputBufferSize);
    const int limit = encoder_get_max_input_samples(h, kOutputBufferSize);
    check(limit >= 1);
    std::vector<int32_t> li, ri;
    std::vector<float> lf, rf;
    uint32_t state = 0x9E3779B9u ^ chunk_seed;
    for (long start = 0; start < pcm.samples;) {
        state = state * 1664525u + 1013904223u;
        const int wanted = chunk_seed & 1 ? int(state >> 20) % 1200 + 1 : int(state >> 28) + 1;
        const int n = int(std::min<long>({long(wanted), long(limit), pcm.samples - start}));
        li.resize(size_t(n));
        ri.resize(size_t(n));
        lf.resize(size_t(n));
        rf.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            const uint32_t l = pcm.word(start + i, 0);
            const uint32_t r = pcm.word(start + i, 1);
            li[size_t(i)] = int32_t(l);
            ri[size_t(i)] = int32_t(r);
            std::memcpy(&lf[size_t(i)], &l, 4);
            std::memcpy(&rf[size_t(i)], &r, 4);
        }
        const int bytes = pcm.as_float
                              ? encoder_encode_buffer_float(h, lf.data(), rf.data(), n, out.data(), kOutputBufferSize)
                              : encoder_encode_buffer_int32(h, li.data(), ri.data(), n, out.data(), kOutputBufferSize);
        if (bytes == kStatusBadSample) return false;
        check(bytes >= 0);
        stream.insert(stream.end(), out.begin(), out.begin() + bytes);
        start += n;
    }
    return true;
}

// Frames libmpg123 decodes from the stream; aborts on any decoding error.
// libmpg123 takes a frame only once it has seen the header of the next one
// (a lone frame could be a false sync), so the stream's first header is fed
// again after its end, where the next frame would start.
long decoded_frames(std::vector<unsigned char> stream, size_t first_frame) {
    if (stream.size() >= first_frame + kHeaderBytes) {
        unsigned char header[kHeaderBytes];
        std::memcpy(header, stream.data() + first_frame, kHeaderBytes);
        stream.insert(stream.end(), header, header + kHeaderBytes);
    }
    static const bool initialised = mpg123_init() == MPG123_OK;
    check(initialised);
    int err = MPG123_OK;
    mpg123_handle* m = mpg123_new(nullptr, &err);
    check(m != nullptr);
    mpg123_param(m, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0.0);
    // Every frame counts, also one that gapless decoding would drop whole as
    // padding.
    mpg123_param(m, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(m);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(m, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    check(mpg123_open_feed(m) == MPG123_OK);
    check(stream.empty() || mpg123_feed(m, stream.data(), stream.size()) == MPG123_OK);
    long frames = 0;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(m, &number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) continue;
        if (result == MPG123_NEED_MORE || result == MPG123_DONE) break;
        if (result != MPG123_OK) {
            std::fprintf(stderr, "encoder_fuzz: libmpg123 failed at frame %ld: %s\n", frames, mpg123_strerror(m));
            std::abort();
        }
        ++frames;
    }
    mpg123_delete(m);
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    EncoderParams* h = encoder_create();
    if (h == nullptr) return 0;
    encoder_set_message_callback(h, quiet);
    encoder_set_error_callback(h, quiet);
    encoder_set_debug_callback(h, quiet);
    apply_settings(in, h);
    const bool auto_tags = apply_tags(in, h);
    const uint8_t chunk_seed = in.byte();
    Pcm pcm = read_pcm(in);
    encoder_set_expected_samples(h, uint32_t(pcm.samples));
    if (encoder_init_params(h) < 0) {
        encoder_close(h);
        return 0;
    }
    // Resampling multiplies the work: bound the output, not the input.
    const int in_rate = encoder_get_input_rate(h);
    const int out_rate = encoder_get_output_rate(h);
    check(in_rate > 0 && out_rate > 0);
    pcm.samples = std::min<long>(pcm.samples, long(double(kMaxOutputSamples) * in_rate / out_rate) + 1);

    std::vector<unsigned char> stream;
    encode(h, pcm, chunk_seed, stream);
    std::vector<unsigned char> out(kOutputBufferSize);
    const int flushed = encoder_flush(h, out.data(), kOutputBufferSize);
    check(flushed >= 0);
    stream.insert(stream.end(), out.begin(), out.begin() + flushed);

    // With automatic tags the stream holds the ID3v2 tag (which the decoder
    // must skip) and ends with the ID3v1 tag (cut off here, as a player
    // reads it apart).
    const size_t id3v2_size = encoder_render_id3v2(h, nullptr, 0);
    std::vector<unsigned char> id3v1(kId3v1Size);
    const size_t id3v1_size = encoder_render_id3v1(h, id3v1.data(), id3v1.size());
    check(id3v1_size == 0 || id3v1_size == kId3v1Size);
    const bool id3v2_in_stream =
        auto_tags && id3v2_size > 0 && stream.size() >= id3v2_size && std::memcmp(stream.data(), "ID3", 3) == 0;
    const bool id3v1_in_stream = auto_tags && id3v1_size > 0 && stream.size() >= kId3v1Size &&
                                 std::memcmp(stream.data() + stream.size() - kId3v1Size, id3v1.data(), kId3v1Size) == 0;
    const size_t tag_offset = id3v2_in_stream ? id3v2_size : 0;
    if (id3v1_in_stream) stream.resize(stream.size() - kId3v1Size);
    if (id3v2_size > 0) {
        std::vector<unsigned char> tag(id3v2_size);
        check(encoder_render_id3v2(h, tag.data(), tag.size()) == id3v2_size);
        check(std::memcmp(tag.data(), "ID3", 3) == 0);
    }

    // The Xing/Info frame goes over its placeholder, as the program writes it.
    const size_t xing_size = encoder_get_vbr_tag_frame(h, out.data(), out.size());
    if (xing_size > 0) {
        check(xing_size <= out.size() && tag_offset + xing_size <= stream.size());
        std::memcpy(stream.data() + tag_offset, out.data(), xing_size);
    }
    const long frames = encoder_get_frames_encoded(h);
    // Free format above the largest bitrate of the version's table is made
    // on request (with a warning that many decoders refuse it); libmpg123
    // is one of them, so such a stream is not decoded here.
    const int table_top = encoder_get_mpeg_version(h) == 1 ? kLargestMpeg1Kbps : kLargestMpeg2Kbps;
    if (encoder_get_free_format(h) && encoder_get_cbr_bitrate(h) > table_top) {
        encoder_close(h);
        return 0;
    }
    const long decoded = decoded_frames(stream, tag_offset);
    if (decoded != frames) {
        std::fprintf(stderr, "encoder_fuzz: libmpg123 decoded %ld frames, the encoder counted %ld\n", decoded, frames);
        if (const char* dump = std::getenv("ENCODER_FUZZ_DUMP")) {
            if (FILE* f = std::fopen(dump, "wb")) {
                std::fwrite(stream.data(), 1, stream.size(), f);
                std::fclose(f);
            }
        }
        std::abort();
    }
    encoder_close(h);
    return 0;
}
