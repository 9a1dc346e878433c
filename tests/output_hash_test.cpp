// The output guard: fixed generated signals encoded by the vorn program over
// a spread of settings must give exactly the committed streams (compared by
// SHA-256), under every vector routine set this processor runs and with every
// thread count that changes how a file is encoded. A change that
// alters any stream either is a fault or updates tests/data/output_hashes.txt
// in the same commit, saying why (tools/update_output_hashes regenerates it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/encoder_handle.h"
#include "support/sha256.h"
#include "support/signals.h"
#include "support/subprocess.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

// The input signals: each a sequence of parts, so one encode crosses tones,
// noise, clicks and a music-like mix (and the transitions between them).
enum class Input { kStereo, kMono, kStereo11k, kMono16k };

// Channel count, sample rate and file name of one generated input.
struct InputLayout {
    int channels;
    int rate;
    const char* file_name;
};

InputLayout layout_of(Input input) {
    switch (input) {
        case Input::kStereo: return {2, 44100, "stereo.wav"};
        case Input::kMono: return {1, 44100, "mono.wav"};
        case Input::kStereo11k: return {2, 11025, "stereo11k.wav"};
        case Input::kMono16k: return {1, 16000, "mono16k.wav"};
    }
    // Reached only if input holds a value outside the four enumerators; it falls back to the
    // stereo layout.
    return {2, 44100, "stereo.wav"};
}

// Clicks: a single-sample impulse every 100 ms over a quiet tone.
std::vector<float> clicks(size_t count, int rate, int channel) {
    // The tone is 330 Hz plus 40 Hz per channel at amplitude 0.02. Impulses of 0.9 start at
    // rate/20 samples (50 ms) and repeat every rate/10; at 44100 Hz they fall on samples 2205,
    // 6615, 11025 and so on.
    std::vector<float> out = test::sine(count, 330.0 + 40.0 * channel, rate, 0.02);
    for (size_t n = static_cast<size_t>(rate) / 20; n < count; n += static_cast<size_t>(rate) / 10) out[n] = 0.9f;
    return out;
}

// Each channel is half a second of chord, half a second of noise, half a second of clicks, then
// one second of the music-like mix. That is 2.5 s, or 110250 samples at 44100 Hz. The noise seed
// differs by channel, so stereo channels are not identical.
std::vector<float> channel_signal(int rate, int channel) {
    const size_t part = static_cast<size_t>(rate) / 2;
    static constexpr double kChord[] = {440.0, 554.37, 659.25};
    std::vector<float> out = test::chord(part, kChord, rate, 0.6);
    const std::vector<float> noise = test::white_noise(part, 11u + static_cast<uint32_t>(channel), 0.3);
    const std::vector<float> hits = clicks(part, rate, channel);
    const std::vector<float> music = test::music_like(2 * part, rate, channel, 5);
    for (const auto* piece : {&noise, &hits, &music}) out.insert(out.end(), piece->begin(), piece->end());
    return out;
}

test::Bytes input_wave(Input input) {
    const InputLayout layout = layout_of(input);
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < layout.channels; ++c) channels.push_back(channel_signal(layout.rate, c));
    std::vector<int16_t> interleaved;
    // All channels have the same length, since only the rate sets it. Samples are clamped to [-1,
    // 1], scaled by 32767, rounded and interleaved frame by frame.
    for (size_t n = 0; n < channels[0].size(); ++n) {
        for (const auto& channel : channels) {
            interleaved.push_back(static_cast<int16_t>(std::lround(std::clamp(channel[n], -1.0f, 1.0f) * 32767.0f)));
        }
    }
    test::WaveSpec format;
    format.channels = static_cast<uint16_t>(layout.channels);
    format.sample_rate = static_cast<uint32_t>(layout.rate);
    return test::wave_file(format, test::pcm16(interleaved));
}

struct HashCase {
    const char* name;
    Input input;
    std::vector<std::string> options;
};

// Failure messages show a case by its name alone.
std::ostream& operator<<(std::ostream& os, const HashCase& c) { return os << c.name; }

// Built once, on the first call, and shared by the instantiation below.
const std::vector<HashCase>& hash_cases() {
    static const std::vector<HashCase> cases = {
        {"cbr32", Input::kStereo, {"-b", "32"}},
        {"cbr128", Input::kStereo, {"-b", "128"}},
        {"cbr320", Input::kStereo, {"-b", "320"}},
        {"default_mono", Input::kMono, {}},
        {"abr160", Input::kStereo, {"--abr", "160"}},
        {"vbr0", Input::kStereo, {"-V", "0"}},
        {"vbr2", Input::kStereo, {"-V", "2"}},
        {"vbr5", Input::kStereo, {"-V", "5"}},
        {"vbr9", Input::kStereo, {"-V", "9"}},
        {"vbr2_mono", Input::kMono, {"-V", "2"}},
        {"vbr_old0", Input::kStereo, {"--vbr-old", "-V", "0"}},
        {"vbr_old2", Input::kStereo, {"--vbr-old", "-V", "2"}},
        {"vbr_old5", Input::kStereo, {"--vbr-old", "-V", "5"}},
        {"vbr_old9", Input::kStereo, {"--vbr-old", "-V", "9"}},
        {"quality0", Input::kStereo, {"-q", "0"}},
        {"quality7", Input::kStereo, {"-q", "7"}},
        {"quality9", Input::kStereo, {"-q", "9"}},
        {"mpeg2_resample_down", Input::kStereo, {"--resample", "24", "-b", "64"}},
        {"mpeg25_resample_down", Input::kMono, {"--resample", "8", "-b", "16"}},
        {"mpeg25_native", Input::kStereo11k, {"-b", "32"}},
        {"mpeg2_resample_up_vbr", Input::kMono16k, {"--resample", "22.05", "-V", "4"}},
        {"abr_mpeg2", Input::kStereo, {"--abr", "56", "--resample", "22.05"}},
        {"crc", Input::kStereo, {"-p"}},
        {"free_format", Input::kStereo, {"--freeformat", "-b", "200"}},
        {"no_reservoir", Input::kStereo, {"--nores"}},
        {"replaygain_accurate", Input::kStereo, {"--replaygain-accurate"}},
        {"mode_mono", Input::kStereo, {"-m", "m"}},
        {"mode_stereo", Input::kStereo, {"-m", "s"}},
        {"mode_dual", Input::kStereo, {"-m", "d"}},
        {"mode_forced_ms", Input::kStereo, {"-m", "f"}},
        {"tags", Input::kStereo, {"--tt", "Title", "--ta", "Artist", "--tl", "Album", "--ty", "2026", "--tn", "3/12",
                                  "--tg", "Rock", "--add-id3v2"}},
    };
    return cases;
}

// The vector routine sets this processor can run, "none" first.
std::vector<std::string> runnable_vector_sets() {
    // "none" is always listed. Each other set is kept only when encoder_set_vector_set accepts it
    // on a probe handle by returning 0, so sets this processor cannot run are left out.
    std::vector<std::string> sets = {"none"};
    test::Handle probe(encoder_create());
    for (int i = 0; i < encoder_get_vector_set_count(); ++i) {
        const char* name = encoder_get_vector_set_name(i);
        if (name != nullptr && encoder_set_vector_set(probe.get(), name) == 0) sets.push_back(name);
    }
    return sets;
}

// Read from the source tree, located through the VORN_SOURCE_DIR macro.
const std::string kHashFile = std::string(VORN_SOURCE_DIR) + "/tests/data/output_hashes.txt";

// name -> hash, from the committed file.
std::map<std::string, std::string> committed_hashes() {
    // Blank lines and lines starting with '#' are skipped. Every other line gives a name and a
    // hash separated by whitespace, and a later line for the same name wins. A missing file gives
    // an empty map, so each case then fails at its lookup.
    std::map<std::string, std::string> hashes;
    std::ifstream in(kHashFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, hash;
        if (fields >> name >> hash) hashes[name] = hash;
    }
    return hashes;
}

class OutputHash : public testing::TestWithParam<HashCase> {};

TEST_P(OutputHash, StreamMatchesCommittedHash) {
    const HashCase& c = GetParam();
    test::TempDir dir;
    const std::string input = dir.file(layout_of(c.input).file_name);
    test::write_file(input, input_wave(c.input));

    // Streams by vector set and thread count: 1 encodes on the caller's
    // thread alone, 2 adds the analysis thread, 3 the second channel's.
    std::map<std::string, std::string> by_run;
    // Each runnable set runs with 1, 2 and 3 threads, and each run writes its own output file, so
    // no run reads another's stream.
    for (const std::string& set : runnable_vector_sets()) {
        for (const char* threads : {"1", "2", "3"}) {
            const std::string run_name = set + " --threads " + threads;
            const std::string output = dir.file(set + "_" + threads + ".mp3");
            std::vector<std::string> args = {VORN_BINARY, "--quiet", "--vector", set, "--threads", threads};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(input);
            args.push_back(output);
            const test::ProcessResult run = test::run_process(args);
            ASSERT_EQ(run.exit_code, 0) << run_name << ": " << run.err;
            by_run[run_name] = test::sha256_hex(test::read_file(output));
        }
    }

    // Every run must give the plain routines' stream on one thread.
    const std::string plain = by_run.at("none --threads 1");
    // Every run is compared with the plain single-thread stream before the committed hash, which
    // checks that neither the vector set nor the thread count changes a byte.
    for (const auto& [run_name, hash] : by_run) EXPECT_EQ(hash, plain) << run_name << " differs from none on one thread";

    // When VORN_OUTPUT_HASHES_OUT is set, the case appends its name and hash to that file and
    // skips the committed comparison. The cross-run check above has already run, so a disagreeing
    // set still fails.
    if (const char* out = std::getenv("VORN_OUTPUT_HASHES_OUT")) {
        std::ofstream(out, std::ios::app) << c.name << ' ' << plain << '\n';
        return;
    }
    const auto hashes = committed_hashes();
    const auto found = hashes.find(c.name);
    ASSERT_NE(found, hashes.end()) << "no committed hash for " << c.name << " in " << kHashFile;
    EXPECT_EQ(plain, found->second) << "the stream of '" << c.name << "' changed";
}

// Each generated test is named after its case, so case names must be unique and valid in test
// names.
INSTANTIATE_TEST_SUITE_P(Settings, OutputHash, testing::ValuesIn(hash_cases()),
                         [](const testing::TestParamInfo<HashCase>& info) { return std::string(info.param.name); });

// The fingerprint itself, against the published test vectors.
TEST(Sha256, KnownDigests) {
    // The three inputs are empty, three bytes, and 56 bytes. The 56-byte input makes the padding
    // spill into a second 64-byte block, so both padding paths are covered.
    EXPECT_EQ(test::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace vorn
