// Time of the psychoacoustic model per granule, for stereo and joint stereo
// (four analysis channels), on a signal with tones, noise and clicks so that
// both long and short analysis run; and of the two transform kernels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/fft.h"
#include "analysis/psy_model.h"
#include "tests/support/psy_fixture.h"

namespace {

constexpr int kGranule = 576;
constexpr int kGranules = 64;

std::vector<float> bench_signal(size_t n, unsigned seed) {
    std::vector<float> x(n);
    uint32_t v = seed;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1664525u + 1013904223u;
        const double noise = 500.0 * (static_cast<double>(v >> 8) / 8388608.0 - 1.0);
        const double tones = 6000.0 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0) +
                             2000.0 * std::sin(2 * std::numbers::pi * 3150.0 * i / 44100.0 + seed);
        const double click = i % 8000 < 40 ? 12000.0 : 0.0;
        x[i] = static_cast<float>(tones + noise + click);
    }
    return x;
}

void run_model(benchmark::State& bench, int mode) {
    auto state = vorn::test::make_psy_state({.mode = mode});
    const size_t n = static_cast<size_t>(kGranule * kGranules + 304 + 1024);
    const std::vector<float> left = bench_signal(n, 1);
    const std::vector<float> right = bench_signal(n, 2);
    vorn::MaskingRatio lr[2][2];
    vorn::MaskingRatio ms[2][2];
    float pe[2];
    float pe_ms[2];
    float energy[4];
    int block_type[2];
    int g = 0;
    int short_granules = 0;
    for (auto _ : bench) {
        const size_t at = static_cast<size_t>(kGranule * g + 304);
        const float* window[2] = {left.data() + at, right.data() + at};
        vorn::psy_analyze_granule(*state, window, g % 2, lr, ms, pe, pe_ms, energy, block_type);
        benchmark::DoNotOptimize(pe);
        short_granules += block_type[0] != 0;
        g = (g + 1) % kGranules;
    }
    bench.counters["non_normal_share"] =
        benchmark::Counter(static_cast<double>(short_granules) / static_cast<double>(bench.iterations()));
}

void BM_PsyGranuleStereo(benchmark::State& bench) { run_model(bench, vorn::kModeStereo); }
void BM_PsyGranuleJointStereo(benchmark::State& bench) { run_model(bench, vorn::kModeJointStereo); }

BENCHMARK(BM_PsyGranuleStereo);
BENCHMARK(BM_PsyGranuleJointStereo);

// One 1024-point transform (the argument: 0 plain kernel, 1 vector kernel).
void BM_HartleyTransform(benchmark::State& bench) {
    const vorn::HartleyTransformFn kernel = bench.range(0) ? vorn::hartley_transform_vector : vorn::hartley_transform;
    const std::vector<float> input = bench_signal(1024, 3);
    std::vector<float> data = input;
    for (auto _ : bench) {
        // Copying the input back keeps the values in range from run to run.
        std::copy(input.begin(), input.end(), data.begin());
        kernel(data.data(), 512);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_HartleyTransform)->Arg(0)->Arg(1);

}  // namespace
