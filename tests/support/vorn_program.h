// Running the vorn program from a test (VORN_BINARY is set for every test
// program), and the short stereo tone most program tests encode.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/wav_writer.h"

namespace vorn::test {

inline ProcessResult run_vorn(std::vector<std::string> args, const ProcessOptions& options = {}) {
    args.insert(args.begin(), VORN_BINARY);
    return run_process(args, options);
}

// `samples` frames of a two-tone 16-bit stereo WAVE file at 44.1 kHz.
inline Bytes tone_wave(int samples) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < samples; ++i) {
        pcm.push_back(int16_t(8000.0 * std::sin(i * 0.05)));
        pcm.push_back(int16_t(6000.0 * std::sin(i * 0.031)));
    }
    return wave_file({}, pcm16(pcm));
}

}  // namespace vorn::test
