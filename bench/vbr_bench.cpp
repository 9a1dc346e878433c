// Speed of variable-bitrate encoding through the public interface: seconds of
// audio encoded per CPU second, for new VBR at -V 2 and -V 5 and old VBR at
// -V 2, on a stereo music-like signal (tones with vibrato, noise, attacks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "encoder/encoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 4;
constexpr int kBlock = 1152;

// This is a linear congruential generator on uint32_t, so the update wraps modulo 2^32. Each seed
// gives its own reproducible noise and phase.
std::vector<float> music_signal(size_t n, unsigned seed) {
    std::vector<float> x(n);
    uint32_t v = seed;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        // v >> 8 keeps 24 bits, and dividing by 2^23 gives [0, 2). Subtracting 1 and scaling
        // leaves noise in [-0.02, 0.02).
        const double noise = 0.02 * (static_cast<double>(v >> 8) / 8388608.0 - 1.0);
        const double vibrato = 1.0 + 0.004 * std::sin(2 * std::numbers::pi * 5.0 * t);
        // The note alternates every 22050 samples: even half-seconds play 523.25 Hz and odd ones
        // 440 Hz.
        const double note = (i / (kRate / 2)) % 2 ? 440.0 : 523.25;
        const double tones = 0.25 * std::sin(2 * std::numbers::pi * note * vibrato * t + seed) +
                             0.1 * std::sin(2 * std::numbers::pi * 3 * note * t) +
                             0.05 * std::sin(2 * std::numbers::pi * 7.1 * note * t);
        // The first 600 samples of every 11025-sample quarter second get a noise burst in [-0.3,
        // 0.3), which acts as an attack.
        const double attack = i % (kRate / 4) < 600 ? 0.3 * (static_cast<double>(v >> 9) / 4194304.0 - 1.0) : 0.0;
        x[i] = static_cast<float>(tones + noise + attack);
    }
    return x;
}

void encode_vbr(benchmark::State& bench, int vbr_mode, float quality) {
    const size_t n = static_cast<size_t>(kRate) * kSeconds;
    const std::vector<float> left = music_signal(n, 1);
    const std::vector<float> right = music_signal(n, 2);
    std::vector<unsigned char> out(147456);
    // Bytes accumulate over every iteration and are divided by the iteration count at the end.
    size_t bytes = 0;
    for (auto _ : bench) {
        EncoderParams* h = encoder_create();
        encoder_set_input_rate(h, kRate);
        encoder_set_input_channels(h, 2);
        encoder_set_vbr_mode(h, vbr_mode);
        encoder_set_vbr_quality_float(h, quality);
        encoder_set_message_callback(h, nullptr);
        if (encoder_init_params(h) != 0) {
            bench.SkipWithError("encoder_init_params failed");
            encoder_close(h);
            // After SkipWithError, the break leaves the benchmark loop; the encoder is closed
            // first so it is not leaked.
            break;
        }
        for (size_t at = 0; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<size_t>(kBlock, n - at));
            const int r = encoder_encode_buffer_float(h, left.data() + at, right.data() + at, count, out.data(),
                                                      static_cast<int>(out.size()));
            if (r < 0) {
                bench.SkipWithError("encoding failed");
                // This leaves only the buffer loop, so the flush and encoder_close below still
                // run.
                break;
            }
            bytes += static_cast<size_t>(r);
        }
        // A negative flush result adds nothing to the byte count.
        bytes += static_cast<size_t>(std::max(0, encoder_flush(h, out.data(), static_cast<int>(out.size()))));
        encoder_close(h);
    }
    // Rate counters divide by CPU time: seconds of audio per CPU second.
    bench.counters["audio_s_per_cpu_s"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    if (bench.iterations() > 0) {
        // Average bitrate per iteration: bytes * 8 / (4 s * 1000). For example, 64000 bytes per
        // iteration gives 512000 / 4000 = 128 kbps.
        bench.counters["kbps"] = static_cast<double>(bytes) * 8.0 / (kSeconds * 1000.0) /
                                 static_cast<double>(bench.iterations());
    }
}

void BM_VbrNewV2(benchmark::State& bench) { encode_vbr(bench, 4, 2.0f); }
void BM_VbrNewV5(benchmark::State& bench) { encode_vbr(bench, 4, 5.0f); }
void BM_VbrOldV2(benchmark::State& bench) { encode_vbr(bench, 2, 2.0f); }

BENCHMARK(BM_VbrNewV2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VbrNewV5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VbrOldV2)->Unit(benchmark::kMillisecond);

}  // namespace
