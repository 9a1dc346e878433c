// Speed of the Huffman table choice, the innermost routine of every rate
// loop, in its plain and vector forms, on a typical big-values region.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bitstream/huffman.h"
#include "bitstream/huffman_choice.h"
#include "config/vector_routines.h"

namespace {

// 128 pairs shaped like a mid-band region: mostly small values, some
// escapes when `largest` calls for them.
std::vector<int32_t> region(int largest) {
    std::mt19937 rng(5);
    std::vector<int32_t> v(256);
    for (auto& x : v) x = static_cast<int32_t>(rng() % 4 == 0 ? rng() % (largest + 1) : rng() % 3);
    v[17] = largest;
    return v;
}

void BM_ChooseRegionTable(benchmark::State& bench, vorn::ChooseRegionTableFn routine, int largest) {
    if (routine == vorn::choose_region_table_avx2 && !vorn::cpu_has_avx2()) {
        bench.SkipWithError("no AVX2 on this processor");
        return;
    }
    const std::vector<int32_t> v = region(largest);
    for (auto _ : bench) {
        int bits = 0;
        benchmark::DoNotOptimize(routine(v.data(), v.data() + v.size(), bits));
        benchmark::DoNotOptimize(bits);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(v.size() / 2));
}
BENCHMARK_CAPTURE(BM_ChooseRegionTable, plain_max7, vorn::choose_region_table, 7);
BENCHMARK_CAPTURE(BM_ChooseRegionTable, sse2_max7, vorn::choose_region_table_sse2, 7);
BENCHMARK_CAPTURE(BM_ChooseRegionTable, avx2_max7, vorn::choose_region_table_avx2, 7);
BENCHMARK_CAPTURE(BM_ChooseRegionTable, plain_max40, vorn::choose_region_table, 40);
BENCHMARK_CAPTURE(BM_ChooseRegionTable, sse2_max40, vorn::choose_region_table_sse2, 40);
BENCHMARK_CAPTURE(BM_ChooseRegionTable, avx2_max40, vorn::choose_region_table_avx2, 40);

}  // namespace
