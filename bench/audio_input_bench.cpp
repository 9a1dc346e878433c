// Speed of the input reader: opening a WAVE file held in memory and
// delivering all its blocks as 32-bit integers or floats, with and without
// the trimming stage.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kRate = 44100;

void put_u16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(std::vector<unsigned char>& out, unsigned v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}
void put_id(std::vector<unsigned char>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// A stereo WAVE file of a sine in the given layout (format 1 or 3).
std::vector<unsigned char> make_wave(unsigned format, unsigned bits) {
    const unsigned frames = kSeconds * kRate;
    const unsigned bytes = bits / 8;
    std::vector<unsigned char> data;
    data.reserve(size_t(frames) * 2 * bytes);
    for (unsigned i = 0; i < frames * 2; ++i) {
        const double v = 0.5 * std::sin(0.01 * i);
        if (format == 3) {
            float f = float(v);
            unsigned u;
            std::memcpy(&u, &f, 4);
            put_u32(data, u);
        } else {
            const long s = std::lround(v * double(1L << (bits - 1)));
            for (unsigned b = 0; b < bytes; ++b) data.push_back(static_cast<unsigned char>(s >> (8 * b)));
        }
    }
    std::vector<unsigned char> file;
    put_id(file, "RIFF");
    put_u32(file, unsigned(36 + data.size()));
    put_id(file, "WAVE");
    put_id(file, "fmt ");
    put_u32(file, 16);
    put_u16(file, format);
    put_u16(file, 2);
    put_u32(file, kRate);
    put_u32(file, kRate * 2 * bytes);
    put_u16(file, 2 * bytes);
    put_u16(file, bits);
    put_id(file, "data");
    put_u32(file, unsigned(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

void read_whole_file(benchmark::State& bench, unsigned format, unsigned bits, bool trimmed) {
    std::vector<unsigned char> file = make_wave(format, bits);
    EncoderParams* handle = encoder_create();
    std::vector<int32_t> l(vorn::kMaxBlockSamples), r(vorn::kMaxBlockSamples);
    std::vector<float> fl(vorn::kMaxBlockSamples), fr(vorn::kMaxBlockSamples);
    for (auto _ : bench) {
        vorn::FrontendOptions options;
        if (trimmed) {
            options.mp3_delay_set = 1;
            options.mp3_delay = 1105;
        }
        FILE* stream = fmemopen(file.data(), file.size(), "rb");
        vorn::AudioReader* reader = vorn::open_input_stream(handle, options, stream, true, "bench.wav");
        long total = 0;
        for (;;) {
            const int n = reader->is_float ? vorn::read_block_float(*reader, handle, fl.data(), fr.data())
                                           : vorn::read_block_int32(*reader, handle, l.data(), r.data());
            if (n <= 0) break;
            total += n;
        }
        benchmark::DoNotOptimize(total);
        vorn::close_input(reader);
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * int64_t(file.size()));
    encoder_close(handle);
}

void BM_ReadWave16(benchmark::State& bench) { read_whole_file(bench, 1, 16, false); }
void BM_ReadWave24(benchmark::State& bench) { read_whole_file(bench, 1, 24, false); }
void BM_ReadWaveFloat(benchmark::State& bench) { read_whole_file(bench, 3, 32, false); }
void BM_ReadWave16Trimmed(benchmark::State& bench) { read_whole_file(bench, 1, 16, true); }

BENCHMARK(BM_ReadWave16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWaveFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave16Trimmed)->Unit(benchmark::kMillisecond);

}  // namespace
