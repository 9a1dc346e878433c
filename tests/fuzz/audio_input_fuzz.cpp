// Fuzzes the opening and reading of WAVE, AIFF, raw PCM and MPEG inputs from
// an in-memory stream. The first two bytes choose the front-end settings that
// change how the bytes are read; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "tests/fuzz/memory_stream.h"

namespace {

// Caps the read loop, so an input that never reports its end still stops after 4096 blocks.
constexpr int kMaxBlocks = 4096;

// Turns the two selector bytes into front-end settings: the low two bits of kind pick the input
// format and its bit 2 swaps channels, while bits 1 to 7 of flags set length handling, byte order,
// sample width, signedness, delay and channel count.
void configure(uint8_t flags, uint8_t kind, vorn::FrontendOptions& options, EncoderParams* handle) {
    options.silent = 10;
    static constexpr int32_t kFormats[] = {vorn::kInputUnknown, vorn::kInputRaw, vorn::kInputMpegLayer3,
                                           vorn::kInputMpegAnyLayer};
    // Masking with 3 keeps the index inside the four formats.
    options.input_format = kFormats[kind & 3];
    options.swap_channels = (kind >> 2) & 1;
    options.ignore_length = (flags >> 1) & 1;
    options.swap_bytes = (flags >> 2) & 1;
    options.big_endian = (flags >> 3) & 1;
    static constexpr int kWidths[] = {8, 16, 24, 32};
    // Bits 4 and 5 pick the width, e.g. flags 0x30 gives index 3 and so 32 bits.
    options.bit_width = kWidths[(flags >> 4) & 3];
    // Bit 6 also picks one input channel, so signedness 0 always comes with mono input.
    options.signedness = (flags >> 6) & 1 ? 0 : -1;
    if (flags & 0x80) {
        options.mp3_delay_set = 1;
        options.mp3_delay = 37;
    }
    encoder_set_input_channels(handle, (flags & 0x40) ? 1 : 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both selector bytes must be present; the file itself may be empty.
    if (size < 2) return 0;
    EncoderParams* handle = encoder_create();
    if (handle == nullptr) return 0;
    vorn::FrontendOptions options;
    configure(data[0], data[1], options, handle);
    std::vector<uint8_t> bytes;
    FILE* stream = vorn::fuzz::memory_stream(data + 2, size - 2, bytes);
    if (stream == nullptr) {
        encoder_close(handle);
        return 0;
    }
    vorn::AudioReader* reader = vorn::open_input_stream(handle, options, stream, true, "fuzz-input");
    if (reader != nullptr) {
        // Bit 5 of the first byte, unused by configure, overrides the reader's frame size.
        if (data[0] & 0x20) reader->frame_samples = 576;
        std::vector<int32_t> l(vorn::kMaxBlockSamples), r(vorn::kMaxBlockSamples);
        std::vector<float> fl(vorn::kMaxBlockSamples), fr(vorn::kMaxBlockSamples);
        std::vector<int16_t> sl(vorn::kMaxBlockSamples), sr(vorn::kMaxBlockSamples);
        for (int block = 0; block < kMaxBlocks; ++block) {
            int n = 0;
            // Every third block goes through the 16-bit reader, so one reader is read through two
            // of the three paths.
            if (block % 3 == 2) {
                n = vorn::read_block_int16(*reader, handle, sl.data(), sr.data());
            } else if (reader->is_float) {
                n = vorn::read_block_float(*reader, handle, fl.data(), fr.data());
            } else {
                n = vorn::read_block_int32(*reader, handle, l.data(), r.data());
            }
            // A zero or negative count ends the reading.
            if (n <= 0) break;
        }
    }
    vorn::close_input(reader);
    encoder_close(handle);
    return 0;
}
