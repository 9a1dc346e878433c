// Cost of the ReplayGain analysis per second of stereo audio, and of
// measuring the encoded output (decoding it while encoding) against a plain
// encode.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "config/vector_routines.h"
#include "input/replaygain.h"

namespace {

constexpr int kRate = 44100;
// One second is fed in 1152-sample calls. The last of the 39 calls gets 44100 - 38 * 1152 = 324
// samples.
constexpr int kBlock = 1152;

std::vector<float> test_tone(int count, double amplitude) {
    std::vector<float> s(static_cast<size_t>(count));
    // The slow sine is an envelope with a period of about 2π / 0.0003 ≈ 20944 samples. It keeps
    // the level changing over the second.
    for (int i = 0; i < count; ++i) s[i] = static_cast<float>(amplitude * std::sin(0.0713 * i) * std::sin(0.0003 * i));
    return s;
}

void BM_ReplayGainAnalyzeOneSecond(benchmark::State& state) {
    const std::vector<float> left = test_tone(kRate, 12000.0);
    const std::vector<float> right = test_tone(kRate, 9000.0);
    auto analyzer = std::make_unique<vorn::ReplayGainAnalyzer>();
    // The analyzer is set up once, outside the loop, so its state accumulates over every iteration
    // until the result is read.
    vorn::replaygain_init(*analyzer, kRate, vorn::kVectorSetSse2);
    for (auto _ : state) {
        for (int pos = 0; pos < kRate; pos += kBlock) {
            const int n = std::min(kBlock, kRate - pos);
            vorn::replaygain_analyze(*analyzer, &left[pos], &right[pos], n, 2);
        }
    }
    // The result is read once, after all iterations, so its cost is not timed.
    benchmark::DoNotOptimize(vorn::replaygain_result(*analyzer));
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_ReplayGainAnalyzeOneSecond);

// Arg 0: plain encode; 1: input-side ReplayGain; 2: decoded-output ReplayGain and peak.
void BM_EncodeTwoSecondsMeasured(benchmark::State& state) {
    const std::vector<float> signal = test_tone(2 * kRate, 0.5);
    // 147456 bytes of output room; the same size is passed to every encode and flush call.
    std::vector<unsigned char> out(147456);
    for (auto _ : state) {
        EncoderParams* h = encoder_create();
        // Arg 1 turns on only the input-side analysis. Arg 2 turns on both the analysis and the
        // output measurement.
        encoder_set_replaygain_analysis(h, state.range(0) >= 1);
        encoder_set_measure_output(h, state.range(0) == 2);
        encoder_init_params(h);
        for (size_t pos = 0; pos < signal.size(); pos += kBlock) {
            const int n = static_cast<int>(std::min<size_t>(kBlock, signal.size() - pos));
            // The same buffer is passed as both left and right, so the channels are identical.
            encoder_encode_buffer_float(h, &signal[pos], &signal[pos], n, out.data(), 147456);
        }
        encoder_flush(h, out.data(), 147456);
        // The gain is read before encoder_close releases the encoder.
        benchmark::DoNotOptimize(encoder_get_track_gain(h));
        encoder_close(h);
    }
}
BENCHMARK(BM_EncodeTwoSecondsMeasured)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
