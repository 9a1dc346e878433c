// Speed of the quantizer's line kernels in their plain and vector forms: the
// quantization of a granule's lines and the squared errors of quantized lines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "config/vector_routines.h"
#include "quantize/quantize_kernels.h"
#include "quantize/quantizer_tables.h"

namespace {

// Each kernel call covers this many lines, and SetItemsProcessed counts them once per iteration.
constexpr int kLines = 576;

// |xr|^(3/4) of a granule-like spectrum: falling with frequency, noisy.
std::vector<float> spectrum_mag34() {
    // The fixed seed gives every run and every kernel the same spectrum, so plain and vector
    // timings compare like for like.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> m(kLines);
    for (int i = 0; i < kLines; ++i) m[i] = std::pow(unit(rng) * 2000.0f / (1.0f + i / 16.0f), 0.75f);
    return m;
}

bool runs(int vector_set, benchmark::State& bench) {
    // A set at the AVX2 level needs AVX2, and a set at the AVX-512 level must pass both checks.
    // Otherwise the benchmark is reported as skipped rather than run.
    if ((vector_set >= vorn::kVectorSetAvx2 && !vorn::cpu_has_avx2()) ||
        (vector_set >= vorn::kVectorSetAvx512 && !vorn::cpu_has_avx512())) {
        bench.SkipWithError("the processor lacks the vector set");
        return false;
    }
    // The tables are built here, before the timed loop, so their set-up is not part of the
    // measurement.
    vorn::build_quantizer_tables();
    return true;
}

void BM_QuantizeLines(benchmark::State& bench, vorn::QuantizeLinesFn routine, int vector_set) {
    if (!runs(vector_set, bench)) return;
    const std::vector<float> m = spectrum_mag34();
    std::vector<int32_t> ix(kLines);
    for (auto _ : bench) {
        routine(m.data(), ix.data(), kLines, 0.5f);
        // This keeps the stores into ix from being optimised away, since the results are never
        // read.
        benchmark::DoNotOptimize(ix.data());
    }
    bench.SetItemsProcessed(bench.iterations() * kLines);
}
BENCHMARK_CAPTURE(BM_QuantizeLines, plain, vorn::quantize_lines_plain, vorn::kVectorSetNone);
BENCHMARK_CAPTURE(BM_QuantizeLines, avx2, vorn::quantize_lines_avx2, vorn::kVectorSetAvx2);
BENCHMARK_CAPTURE(BM_QuantizeLines, avx512, vorn::quantize_lines_avx512, vorn::kVectorSetAvx512);

void BM_SquaredErrors(benchmark::State& bench, vorn::SquaredErrorsFn routine, int vector_set) {
    if (!runs(vector_set, bench)) return;
    const std::vector<float> m = spectrum_mag34();
    std::vector<float> xr(kLines);
    std::vector<int32_t> ix(kLines);
    // Raising to 4/3 undoes the 3/4 power, so xr is the spectrum whose mag34 is m.
    for (int i = 0; i < kLines; ++i) xr[i] = std::pow(m[i], 4.0f / 3.0f);
    // ix is quantized once, outside the loop, with the plain kernel, so every variant measures the
    // errors of the same quantized values.
    vorn::quantize_lines_plain(m.data(), ix.data(), kLines, 0.5f);
    std::vector<float> errors(kLines);
    for (auto _ : bench) {
        routine(xr.data(), ix.data(), kLines, 2.0f, errors.data());
        benchmark::DoNotOptimize(errors.data());
    }
    bench.SetItemsProcessed(bench.iterations() * kLines);
}
BENCHMARK_CAPTURE(BM_SquaredErrors, plain, vorn::squared_errors_plain, vorn::kVectorSetNone);
BENCHMARK_CAPTURE(BM_SquaredErrors, avx2, vorn::squared_errors_avx2, vorn::kVectorSetAvx2);

}  // namespace
