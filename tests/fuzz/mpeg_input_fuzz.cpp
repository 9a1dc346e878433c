// Fuzzes MPEG input the way the program runs it: layer I, II and III streams,
// with or without an ID3v2 tag and a Xing/Info frame, opened from memory,
// then decoded to WAVE or raw PCM (decode mode) or encoded again to MP3,
// both written to /dev/null. The first two bytes choose the settings; the
// rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/decode_loop.h"
#include "frontend/encode_loop.h"
#include "frontend/output_file.h"
#include "tests/fuzz/memory_stream.h"

namespace {

int quiet(const char*, va_list) { return 0; }

void configure(uint8_t flags, uint8_t delay, vorn::FrontendOptions& options, EncoderParams* handle) {
    options.silent = 10;
    static constexpr int32_t kFormats[] = {vorn::kInputMpegAnyLayer, vorn::kInputMpegLayer1, vorn::kInputMpegLayer2,
                                           vorn::kInputMpegLayer3};
    options.input_format = kFormats[flags & 3];
    options.no_wav_header = (flags >> 3) & 1;
    options.output_swap_bytes = (flags >> 4) & 1;
    if (flags & 0x20) {
        options.mp3_delay_set = 1;
        options.mp3_delay = int32_t(delay) * 9 - 400;
    }
    encoder_set_decode_mode(handle, (flags >> 2) & 1 ? 0 : 1);
    if (flags & 0x40) encoder_set_quality(handle, 9);
    if (flags & 0x80) encoder_set_output_rate(handle, 16000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    EncoderParams* handle = encoder_create();
    if (handle == nullptr) return 0;
    encoder_set_message_callback(handle, quiet);
    encoder_set_error_callback(handle, quiet);
    vorn::FrontendOptions options;
    configure(data[0], data[1], options, handle);
    std::vector<uint8_t> bytes;
    FILE* stream = vorn::fuzz::memory_stream(data + 2, size - 2, bytes);
    if (stream == nullptr) {
        encoder_close(handle);
        return 0;
    }
    vorn::AudioReader* reader = vorn::open_input_stream(handle, options, stream, true, "fuzz.mp3");
    vorn::OutputFile output;
    if (reader != nullptr && encoder_init_params(handle) >= 0 && output.open("/dev/null")) {
        vorn::complete_input_setup(*reader, handle);
        const int frame = encoder_get_frame_samples(handle);
        if (frame > 0) reader->frame_samples = frame;
        if (encoder_get_decode_mode(handle)) {
            vorn::decode_file(handle, options, *reader, output, "fuzz.mp3", "fuzz.wav");
        } else {
            vorn::encode_file(handle, options, *reader, output, false, "fuzz.mp3", "fuzz-again.mp3");
        }
    }
    output.discard();
    vorn::close_input(reader);
    encoder_close(handle);
    return 0;
}
