// Speed of the input reader: opening a WAVE file held in memory and
// delivering all its blocks as 32-bit integers or floats, with and without
// the trimming stage; and FLAC against WAVE for the same audio.
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"

namespace {

// Ten seconds at 44100 Hz gives 441000 frames, so each synthetic file holds 882000 interleaved
// samples.
constexpr int kSeconds = 10;
constexpr int kRate = 44100;
// The canonical header is 44 bytes: 12 for "RIFF", the size and "WAVE", 24 for the "fmt " chunk
// with its 16-byte body, and 8 for the "data" id and size.
constexpr size_t kWaveHeaderBytes = 44;

// Writes the low 16 bits of v, low byte first; the casts drop any higher bits.
void put_u16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
// Writes the low half first, so the 32-bit value comes out little-endian as WAVE requires.
void put_u32(std::vector<unsigned char>& out, unsigned v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}
// Copies exactly four characters and no terminator, so `id` must hold at least four.
void put_id(std::vector<unsigned char>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(id[i]));
}

// A stereo WAVE file of `data`, the interleaved sample bytes.
std::vector<unsigned char> wave_file(unsigned format, unsigned bits, const std::vector<unsigned char>& data) {
    // `bits` is taken to be a whole number of bytes; the callers pass 16, 24 or 32.
    const unsigned bytes = bits / 8;
    std::vector<unsigned char> file;
    file.reserve(kWaveHeaderBytes + data.size());
    put_id(file, "RIFF");
    // The RIFF size counts everything after this field: 36 header bytes plus the data. For 16-bit
    // audio the data is 441000*2*2 = 1764000 bytes, so the field is 1764036.
    put_u32(file, unsigned(36 + data.size()));
    put_id(file, "WAVE");
    put_id(file, "fmt ");
    put_u32(file, 16);
    put_u16(file, format);
    put_u16(file, 2);
    put_u32(file, kRate);
    // The byte rate is frames per second times bytes per frame, e.g. 44100*2*2 = 176400 for
    // 16-bit.
    put_u32(file, kRate * 2 * bytes);
    // The block alignment is the size of one stereo frame: 4 bytes at 16 bits, 6 at 24 bits.
    put_u16(file, 2 * bytes);
    put_u16(file, bits);
    put_id(file, "data");
    put_u32(file, unsigned(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A stereo WAVE file of a sine in the given layout (format 1 or 3).
std::vector<unsigned char> make_wave(unsigned format, unsigned bits) {
    const unsigned frames = kSeconds * kRate;
    const unsigned bytes = bits / 8;
    std::vector<unsigned char> data;
    data.reserve(size_t(frames) * 2 * bytes);
    // Runs over interleaved samples rather than frames, so left and right take successive phases
    // of one sine and differ by one 0.01-radian step.
    for (unsigned i = 0; i < frames * 2; ++i) {
        // An amplitude of 0.5 keeps every value within half of full scale, so the rounding below
        // cannot overflow the sample width.
        const double v = 0.5 * std::sin(0.01 * i);
        if (format == 3) {
            float f = float(v);
            unsigned u;
            // memcpy moves the float's bit pattern into an integer without a cast, and put_u32
            // then writes it little-endian.
            std::memcpy(&u, &f, 4);
            put_u32(data, u);
        } else {
            // Scales to the signed range of the width: 1<<15 = 32768 at 16 bits, so v = 0.5
            // becomes 16384.
            const long s = std::lround(v * double(1L << (bits - 1)));
            // Writes the low `bytes` bytes of s, low byte first, which truncates s to the sample
            // width.
            for (unsigned b = 0; b < bytes; ++b) data.push_back(static_cast<unsigned char>(s >> (8 * b)));
        }
    }
    return wave_file(format, bits, data);
}

// Music-like stereo audio, which FLAC compresses to about the size it does
// real recordings: changing chords with harmonics, decaying noise bursts and
// a soft noise floor. Interleaved integers of `bits` bits.
std::vector<int32_t> music_samples(unsigned bits) {
    // The fixed seed yields identical samples on every call, so the WAVE and FLAC files of one bit
    // depth carry the same audio.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    static constexpr double kRoots[] = {196.0, 246.9, 220.0, 174.6};
    const unsigned frames = kSeconds * kRate;
    std::vector<int32_t> out;
    out.reserve(size_t(frames) * 2);
    for (unsigned i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        for (int ch = 0; ch < 2; ++ch) {
            // The root changes every kRate/2 = 22050 frames and cycles through the four roots
            // every two seconds. The right channel is pitched 0.3% higher.
            const double root = kRoots[(i / (kRate / 2)) % 4] * (ch == 0 ? 1.0 : 1.003);
            double tone = 0.0;
            // Four chord tones, each with four harmonics weighted 1/h². Their peak sum is 4*1.4236
            // ≈ 5.69.
            for (double ratio : {1.0, 1.25, 1.5, 2.0}) {
                for (int h = 1; h <= 4; ++h) tone += std::sin(2.0 * M_PI * root * ratio * h * t) / (h * h);
            }
            // fmod restarts the decay every quarter second. exp(-40t) has fallen to e^-10 by the
            // end of each burst.
            const double hit = std::exp(-40.0 * std::fmod(t, 0.25)) * noise(rng);
            // At most 0.08*5.69 + 0.25 + 0.005 ≈ 0.71 in magnitude, so the scaled value stays
            // inside the integer range.
            const double v = 0.08 * tone + 0.25 * hit + 0.005 * noise(rng);
            // ldexp(1, bits-1) is 2^(bits-1), e.g. 8388608 for 24 bits.
            out.push_back(int32_t(std::lround(v * std::ldexp(1.0, int(bits) - 1))));
        }
    }
    return out;
}

std::vector<unsigned char> wave_of(const std::vector<int32_t>& samples, unsigned bits) {
    std::vector<unsigned char> data;
    for (int32_t s : samples) {
        // Keeps the low bits/8 bytes of each sample, low byte first, as PCM (format 1).
        for (unsigned b = 0; b < bits / 8; ++b) data.push_back(static_cast<unsigned char>(s >> (8 * b)));
    }
    return wave_file(1, bits, data);
}

// libFLAC calls this write callback for each chunk of encoded output. It appends the chunk to the
// vector passed as client data and always reports success.
FLAC__StreamEncoderWriteStatus append_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                            uint32_t, uint32_t, void* client) {
    auto* out = static_cast<std::vector<unsigned char>*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The same samples as a FLAC file at the flac tool's default level.
std::vector<unsigned char> flac_of(const std::vector<int32_t>& samples, unsigned bits) {
    std::vector<unsigned char> file;
    // In libFLAC the setters must come before init_stream. finish writes out the remaining frames,
    // and delete frees the encoder.
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, kRate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // Counts frames, i.e. samples per channel: 882000/2 = 441000.
    FLAC__stream_encoder_set_total_samples_estimate(encoder, samples.size() / 2);
    // No seek callback is given, so the header the encoder writes first is not revisited; the
    // estimate above is what it records for the length.
    FLAC__stream_encoder_init_stream(encoder, append_bytes, nullptr, nullptr, nullptr, &file);
    // libFLAC takes the count per channel here, not the total number of interleaved values.
    FLAC__stream_encoder_process_interleaved(encoder, samples.data(), unsigned(samples.size() / 2));
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return file;
}

// Opens `file` and reads all its blocks; the bytes processed are the
// uncompressed PCM, so WAVE and FLAC figures compare directly.
void read_blocks(benchmark::State& bench, std::vector<unsigned char> file, bool trimmed, size_t pcm_bytes) {
    // One handle serves every iteration and is closed only after the loop.
    EncoderParams* handle = encoder_create();
    // Both the integer and the float buffers are sized for the largest block a read may return, so
    // either read path fits.
    std::vector<int32_t> l(vorn::kMaxBlockSamples), r(vorn::kMaxBlockSamples);
    std::vector<float> fl(vorn::kMaxBlockSamples), fr(vorn::kMaxBlockSamples);
    // Each iteration reopens the in-memory file, so the time includes parsing the header as well
    // as reading the blocks.
    for (auto _ : bench) {
        vorn::FrontendOptions options;
        if (trimmed) {
            // A delay set here switches on the trimming stage; the untrimmed runs leave the
            // options at their defaults.
            options.mp3_delay_set = 1;
            options.mp3_delay = 1105;
        }
        // `file` was passed by value, so the bytes fmemopen reads stay alive until the function
        // returns.
        FILE* stream = fmemopen(file.data(), file.size(), "rb");
        vorn::AudioReader* reader = vorn::open_input_stream(handle, options, stream, true, "bench.wav");
        long total = 0;
        for (;;) {
            // The reader reports whether the stream is float or integer, and the matching call
            // fills its pair of buffers. A return of zero or less ends the file.
            const int n = reader->is_float ? vorn::read_block_float(*reader, handle, fl.data(), fr.data())
                                           : vorn::read_block_int32(*reader, handle, l.data(), r.data());
            if (n <= 0) break;
            total += n;
        }
        // Using the total keeps the compiler from discarding the read loop.
        benchmark::DoNotOptimize(total);
        vorn::close_input(reader);
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * int64_t(pcm_bytes));
    // The counter reports the encoded size, so it shows how much smaller the FLAC file is than the
    // WAVE file.
    bench.counters["file_bytes"] = double(file.size());
    encoder_close(handle);
}

void read_whole_file(benchmark::State& bench, unsigned format, unsigned bits, bool trimmed) {
    std::vector<unsigned char> file = make_wave(format, bits);
    // The whole file counts as bytes processed, its 44-byte header included.
    const size_t pcm_bytes = file.size();
    read_blocks(bench, std::move(file), trimmed, pcm_bytes);
}

// Ten seconds of the same music-like audio from a WAVE and a FLAC file.
void BM_ReadSameAudio(benchmark::State& bench, bool flac, unsigned bits) {
    const std::vector<int32_t> samples = music_samples(bits);
    // For 16 bits this is 882000*2 = 1764000 bytes, the same for the WAVE and the FLAC file.
    const size_t pcm_bytes = samples.size() * (bits / 8);
    read_blocks(bench, flac ? flac_of(samples, bits) : wave_of(samples, bits), false, pcm_bytes);
}

void BM_ReadWave16(benchmark::State& bench) { read_whole_file(bench, 1, 16, false); }
void BM_ReadWave24(benchmark::State& bench) { read_whole_file(bench, 1, 24, false); }
void BM_ReadWaveFloat(benchmark::State& bench) { read_whole_file(bench, 3, 32, false); }
void BM_ReadWave16Trimmed(benchmark::State& bench) { read_whole_file(bench, 1, 16, true); }

BENCHMARK(BM_ReadWave16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWaveFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave16Trimmed)->Unit(benchmark::kMillisecond);
// Each capture passes the FLAC flag and the bit depth; its name is the suffix of the reported
// benchmark name.
BENCHMARK_CAPTURE(BM_ReadSameAudio, wave16, false, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSameAudio, flac16, true, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSameAudio, wave24, false, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSameAudio, flac24, true, 24)->Unit(benchmark::kMillisecond);

}  // namespace
