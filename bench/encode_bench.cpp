// Whole-file encoding speed of the constant- and average-bitrate loops:
// ten seconds of 44.1 kHz stereo per iteration, reported as seconds of audio
// encoded per CPU second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "encoder/encoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 10;
// 1152 samples per channel is one MPEG-1 frame, so each call hands the encoder one frame's worth
// of input.
constexpr int kBlock = 1152;
constexpr int kOutBytes = 147456;

// A file-like stereo mix: chords that change every half second, decaying
// percussive noise every quarter second and a soft noise floor.
std::vector<float> file_channel(int n, unsigned seed, double detune) {
    // The seed and detune differ per channel, so left and right carry different noise and slightly
    // different pitch.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    static constexpr double kRoots[] = {196.0, 246.9, 220.0, 174.6};
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The chord changes every 22050 samples (half a second) and cycles through the four roots
        // every two seconds.
        const double root = kRoots[(i / (kRate / 2)) % 4] * detune;
        double tone = 0.0;
        for (double ratio : {1.0, 1.25, 1.5, 2.0}) {
            for (int h = 1; h <= 4; ++h) tone += std::sin(2.0 * std::numbers::pi * root * ratio * h * t) / (h * h);
        }
        // The decay restarts every quarter second at full strength.
        const double hit = std::exp(-40.0 * std::fmod(t, 0.25)) * noise(rng);
        // The peak is about 0.08*5.69 + 0.25 + 0.005 ≈ 0.71, inside ±1.
        v[i] = static_cast<float>(0.08 * tone + 0.25 * hit + 0.005 * noise(rng));
    }
    return v;
}

// Used as the unique_ptr deleter, so the handle is closed even when an iteration returns early
// through SkipWithError.
struct HandleCloser {
    void operator()(EncoderParams* h) const { encoder_close(h); }
};

struct Setting {
    int vbr_mode;  // 0 CBR, 3 ABR
    int kbps;
    // Passed to encoder_set_quality unchanged, including the -1 given for ABR.
    int quality;
};

void BM_EncodeFile(benchmark::State& bench, Setting s) {
    const int n = kRate * kSeconds;
    const std::vector<float> left = file_channel(n, 1, 1.0);
    const std::vector<float> right = file_channel(n, 2, 1.003);
    std::vector<unsigned char> out(kOutBytes);
    size_t bytes = 0;
    for (auto _ : bench) {
        // A fresh encoder per iteration puts setup and initialisation inside the time, and no
        // state carries from one pass to the next.
        std::unique_ptr<EncoderParams, HandleCloser> h(encoder_create());
        encoder_set_input_rate(h.get(), kRate);
        encoder_set_input_channels(h.get(), 2);
        encoder_set_vbr_mode(h.get(), s.vbr_mode);
        // ABR takes a mean bitrate, while CBR takes a fixed one.
        if (s.vbr_mode == 3) {
            encoder_set_abr_mean_kbps(h.get(), s.kbps);
        } else {
            encoder_set_cbr_bitrate(h.get(), s.kbps);
        }
        encoder_set_quality(h.get(), s.quality);
        if (encoder_init_params(h.get()) != 0) {
            bench.SkipWithError("encoder_init_params failed");
            return;
        }
        bytes = 0;
        // 441000 samples make 382 full blocks of 1152 and a last block of 936.
        for (int pos = 0; pos < n; pos += kBlock) {
            const int count = std::min(kBlock, n - pos);
            const int r = encoder_encode_buffer_float(h.get(), left.data() + pos, right.data() + pos, count,
                                                      out.data(), kOutBytes);
            // A negative return adds nothing, so only bytes actually produced are counted.
            bytes += r > 0 ? static_cast<size_t>(r) : 0;
        }
        // The flush emits whatever output the encoder still holds after the last block.
        const int r = encoder_flush(h.get(), out.data(), kOutBytes);
        bytes += r > 0 ? static_cast<size_t>(r) : 0;
        benchmark::DoNotOptimize(bytes);
    }
    // Rates divide by CPU time: seconds of audio per CPU second.
    bench.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(bench.iterations()) * kSeconds, benchmark::Counter::kIsRate);
    // Uses the last iteration's total: 160000 bytes over ten seconds gives 8*160000/10/1000 = 128
    // kbps.
    bench.counters["kbps_out"] = 8.0 * static_cast<double>(bytes) / kSeconds / 1000.0;
}
BENCHMARK_CAPTURE(BM_EncodeFile, cbr128_q4, Setting{0, 128, 4})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeFile, cbr128_q7, Setting{0, 128, 7})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeFile, abr160, Setting{3, 160, -1})->Unit(benchmark::kMillisecond);

}  // namespace
