/* A client of the VORN library, built by scripts/test against the installed
 * library (pkg-config, the CMake package) and against the source tree
 * (add_subdirectory). It encodes one second of a 440 Hz stereo tone from
 * interleaved 16-bit samples, with an ID3v2 tag written by the library, puts
 * the finished Xing/Info frame after the tag, writes the stream to the file
 * named by its argument, and decodes it again with libmpg123: the decoder
 * must not complain and must return exactly the input's length, the encoder's
 * delay and padding trimmed as its Info frame tells. Exit status 0 when all
 * holds; the reason on standard error otherwise. */
#include <math.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorn/encoder.h>

enum { kRate = 44100, kChannels = 2, kSamples = kRate, kBlock = 1152, kOutBytes = 16384 };

static int fail(const char* what) {
    fprintf(stderr, "encode_tone: %s\n", what);
    return EXIT_FAILURE;
}

/* Appends n bytes to the growing stream; 0 when memory runs out. */
static int append(unsigned char** stream, size_t* size, const unsigned char* bytes, int n) {
    unsigned char* grown = realloc(*stream, *size + (size_t)n + 1);
    if (grown == NULL) return 0;
    memcpy(grown + *size, bytes, (size_t)n);
    *stream = grown;
    *size += (size_t)n;
    return 1;
}

/* Samples per channel libmpg123 decodes from the stream, or -1 after any error. */
static long decoded_samples(const unsigned char* stream, size_t size) {
    long samples = 0;
    int err = MPG123_OK;
    mpg123_init();
    mpg123_handle* h = mpg123_new(NULL, &err);
    if (h == NULL) return -1;
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_NO_RESYNC, 0.0);
    mpg123_format_none(h);
    mpg123_format(h, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h) != MPG123_OK || mpg123_feed(h, stream, size) != MPG123_OK) samples = -1;
    while (samples >= 0) {
        off_t frame = 0;
        unsigned char* audio = NULL;
        size_t bytes = 0;
        const int rc = mpg123_decode_frame(h, &frame, &audio, &bytes);
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
        if (rc == MPG123_NEW_FORMAT) continue;
        if (rc != MPG123_OK) {
            fprintf(stderr, "encode_tone: libmpg123: %s\n", mpg123_strerror(h));
            samples = -1;
            break;
        }
        samples += (long)(bytes / (sizeof(short) * kChannels));
    }
    mpg123_delete(h);
    return samples;
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: encode_tone <output.mp3>");
    if (strcmp(VORN_VERSION_STRING, encoder_version_text()) != 0) return fail("header and library versions differ");

    static short pcm[kSamples * kChannels];
    for (int i = 0; i < kSamples; ++i) {
        const short v = (short)lrint(12000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / kRate));
        pcm[kChannels * i] = v;
        pcm[kChannels * i + 1] = v;
    }

    EncoderParams* h = encoder_create();
    if (h == NULL) return fail("encoder_create failed");
    encoder_set_input_rate(h, kRate);
    encoder_set_input_channels(h, kChannels);
    encoder_set_expected_samples(h, kSamples);
    encoder_id3_set_title(h, "A tone");
    encoder_id3_force_v2(h);
    if (encoder_init_params(h) != 0) return fail("encoder_init_params failed");

    unsigned char* stream = NULL;
    size_t size = 0;
    static unsigned char out[kOutBytes];
    for (int at = 0; at < kSamples; at += kBlock) {
        const int n = kSamples - at < kBlock ? kSamples - at : kBlock;
        const int r = encoder_encode_buffer_interleaved_int16(h, pcm + kChannels * at, n, out, kOutBytes);
        if (r < 0) return fail(encoder_status_text(r));
        if (!append(&stream, &size, out, r)) return fail("out of memory");
    }
    const int r = encoder_flush(h, out, kOutBytes);
    if (r < 0) return fail(encoder_status_text(r));
    if (!append(&stream, &size, out, r)) return fail("out of memory");

    const size_t tag = encoder_get_id3v2_tag_size(h);
    const size_t frame = encoder_get_vbr_tag_frame(h, NULL, 0);
    if (tag == 0 || frame == 0 || tag + frame > size) return fail("no ID3v2 tag or no Xing/Info frame");
    if (memcmp(stream, "ID3", 3) != 0 || stream[tag] != 0xFF) return fail("the tag does not lead the stream");
    encoder_get_vbr_tag_frame(h, stream + tag, frame);
    encoder_close(h);

    FILE* file = fopen(argv[1], "wb");
    if (file == NULL || fwrite(stream, 1, size, file) != size || fclose(file) != 0) return fail("cannot write");
    const long samples = decoded_samples(stream, size);
    free(stream);
    if (samples != kSamples) {
        fprintf(stderr, "encode_tone: %ld samples decoded, %d encoded\n", samples, kSamples);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
