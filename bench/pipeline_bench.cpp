// Speed of the whole encoder through its public interface (one second of a
// stereo music-like mix per iteration, per rate-control mode) and of the
// sample conversion alone (per caller block).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "encoder/encoder.h"
#include "input/sample_conversion.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 1152;
constexpr int kOutBytes = 147456;

// Harmonic tones with decaying notes plus noise bursts: enough of both tonal
// and transient content to keep the model and the loops busy.
std::vector<float> music_mix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f0 = 220.0 * (1 + (i / (kRate / 2)) % 4) / 2.0;
        double tone = 0.0;
        for (int h = 1; h <= 5; ++h) tone += std::sin(2.0 * std::numbers::pi * f0 * h * t) / h;
        const double hit = std::exp(-60.0 * std::fmod(t, 0.25)) * noise(rng);
        v[i] = static_cast<float>(0.2 * tone + 0.3 * hit + 0.01 * noise(rng));
    }
    return v;
}

struct HandleCloser {
    void operator()(EncoderParams* h) const { encoder_close(h); }
};

void BM_EncodeOneSecond(benchmark::State& bench, int vbr_mode) {
    const std::vector<float> left = music_mix(kRate, 1);
    const std::vector<float> right = music_mix(kRate, 2);
    std::vector<unsigned char> out(kOutBytes);
    for (auto _ : bench) {
        std::unique_ptr<EncoderParams, HandleCloser> h(encoder_create());
        encoder_set_vbr_mode(h.get(), vbr_mode);
        encoder_set_error_callback(h.get(), nullptr);
        encoder_init_params(h.get());
        for (int pos = 0; pos < kRate; pos += kBlock) {
            const int count = std::min(kBlock, kRate - pos);
            benchmark::DoNotOptimize(encoder_encode_buffer_float(h.get(), left.data() + pos, right.data() + pos,
                                                                 count, out.data(), kOutBytes));
        }
        benchmark::DoNotOptimize(encoder_flush(h.get(), out.data(), kOutBytes));
    }
    // Seconds of audio per second of work: the real-time factor.
    bench.counters["x_realtime"] = benchmark::Counter(static_cast<double>(bench.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_EncodeOneSecond, cbr, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeOneSecond, vbr_new, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeOneSecond, vbr_old, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeOneSecond, abr, 3)->Unit(benchmark::kMillisecond);

void BM_ConvertFloatBlock(benchmark::State& bench) {
    const std::vector<float> left = music_mix(kBlock, 3);
    const std::vector<float> right = music_mix(kBlock, 4);
    std::vector<float> out0(kBlock), out1(kBlock);
    const float matrix[2][2] = {{0.95f, 0.0f}, {0.0f, 0.95f}};
    for (auto _ : bench) {
        benchmark::DoNotOptimize(vorn::convert_samples(left.data(), right.data(), kBlock, vorn::kFloatSamples,
                                                       matrix, out0.data(), out1.data()));
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(bench.iterations() * kBlock);
}
BENCHMARK(BM_ConvertFloatBlock);

}  // namespace
