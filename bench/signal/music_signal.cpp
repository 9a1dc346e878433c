// Writes the music-like test mix (tests/support/signals.h) as a 16-bit WAVE
// file, the input of the speed report: music_signal SECONDS OUTPUT [RATE [CHANNELS]].
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/signals.h"
#include "support/wav_writer.h"

int main(int argc, char** argv) {
    // The program takes two to four arguments after its own name. Any other count prints the usage
    // and exits with status 2.
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s SECONDS OUTPUT [RATE [CHANNELS]]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const int rate = argc > 3 ? std::atoi(argv[3]) : 44100;
    const int channels = argc > 4 ? std::atoi(argv[4]) : 2;
    // atof and atoi return 0 for non-numeric text, so such arguments fail these range checks
    // instead of producing an empty file.
    if (seconds <= 0.0 || rate < 8000 || rate > 192000 || channels < 1 || channels > 2) {
        std::fprintf(stderr, "%s: bad length, rate or channel count\n", argv[0]);
        return 2;
    }
    // The count truncates; for example 1.5 s at 44100 Hz gives 66150 frames.
    const size_t count = static_cast<size_t>(seconds * rate);
    std::vector<std::vector<float>> signal;
    for (int c = 0; c < channels; ++c) signal.push_back(vorn::test::music_like(count, rate, c));
    std::vector<int16_t> interleaved;
    interleaved.reserve(count * static_cast<size_t>(channels));
    for (size_t n = 0; n < count; ++n) {
        for (const auto& channel : signal) {
            // Samples are clamped to [-1, 1] and scaled by 32767. So 1.0 maps to 32767, -1.0 to
            // -32767, and 0.5 to lround(16383.5) = 16384.
            interleaved.push_back(static_cast<int16_t>(std::lround(std::clamp(channel[n], -1.0f, 1.0f) * 32767.0f)));
        }
    }
    vorn::test::WaveSpec layout;
    layout.channels = static_cast<uint16_t>(channels);
    layout.sample_rate = static_cast<uint32_t>(rate);
    vorn::test::write_file(argv[2], vorn::test::wave_file(layout, vorn::test::pcm16(interleaved)));
    return 0;
}
