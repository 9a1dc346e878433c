// Builders of FLAC and Ogg FLAC files for tests, made with libFLAC's own
// encoder, with Vorbis comments and pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/wav_writer.h"

namespace vorn::test {

struct FlacPicture {
    int type = 3;  // 3 front cover, 4 back cover, ...
    std::string mime = "image/png";
    Bytes data;
};

struct FlacSpec {
    int channels = 2;
    int sample_rate = 44100;
    int bits = 16;
    bool ogg = false;
    // STREAMINFO's total sample count; false writes 0 ("unknown").
    bool total_known = true;
    // "NAME=value" entries of the Vorbis comment block (none: no block).
    std::vector<std::string> comments;
    std::vector<FlacPicture> pictures;
};

// A FLAC file holding `samples` (interleaved, each a signed value of `bits`
// bits). Empty when libFLAC refuses the layout.
Bytes flac_file(const FlacSpec& layout, const std::vector<int32_t>& samples);

// Interleaved samples of `bits` bits: channel c is a sine of its own
// frequency at half full scale, with the lowest bits of a ramp added, so
// every bit of the sample takes part.
std::vector<int32_t> flac_test_samples(size_t frames, int channels, int bits, int rate);

// Smallest PNG (1x1) and JPEG files the encoder recognises as pictures.
Bytes tiny_png();
Bytes tiny_jpeg();

}  // namespace vorn::test
