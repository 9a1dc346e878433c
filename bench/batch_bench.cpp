// Batch conversion throughput of the vorn program: 16 WAVE files of 30
// seconds (44.1 kHz stereo) converted with --batch --jobs 1, 2, 4 and 8.
// Reports seconds of audio per wall-clock second ("audio_x", the speed in x
// real time), files per second and the peak resident memory of the run.
// The program is run as a child process, found beside this benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 16;
constexpr int kSeconds = 30;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kLevel = 9000.0;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// A 16-bit stereo WAVE file: a chord that moves every second, differently
// in each file, with a tremolo and a little noise, so the encoder works as
// on music rather than on silence or a steady tone.
std::vector<uint8_t> wave_file(int index) {
    const uint32_t frames = uint32_t(kRate) * kSeconds;
    const uint32_t data_bytes = frames * kChannels * 2;
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    for (char c : std::string("RIFF")) out.push_back(uint8_t(c));
    put_u32(out, 36 + data_bytes);
    for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, kChannels);
    put_u32(out, kRate);
    put_u32(out, kRate * kChannels * 2);
    put_u16(out, kChannels * 2);
    put_u16(out, 16);
    for (char c : std::string("data")) out.push_back(uint8_t(c));
    put_u32(out, data_bytes);
    uint32_t noise = 0x12345678u + uint32_t(index);
    for (uint32_t n = 0; n < frames; ++n) {
        const double t = double(n) / kRate;
        const double root = 110.0 * std::pow(2.0, double((n / kRate + uint32_t(index)) % 12) / 12.0);
        for (int c = 0; c < kChannels; ++c) {
            double v = 0.0;
            for (double ratio : {1.0, 1.26, 1.5, 2.0, 3.0}) v += std::sin(2.0 * std::numbers::pi * root * ratio * t * (1.0 + 0.002 * c));
            noise = noise * 1664525u + 1013904223u;
            v = v * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) / 5.0 + (double(noise >> 8) / 8388608.0 - 1.0) * 0.02;
            put_u16(out, uint32_t(uint16_t(int16_t(std::lround(v * kLevel)))));
        }
    }
    return out;
}

// The input folder, written once per benchmark process.
const fs::path& input_folder() {
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("vorn-batch-bench-" + std::to_string(getpid()));
        fs::create_directories(path / "in");
        for (int i = 0; i < kFiles; ++i) {
            const std::vector<uint8_t> bytes = wave_file(i);
            const std::string name = (path / "in" / ("track" + std::to_string(10 + i) + ".wav")).string();
            if (FILE* file = std::fopen(name.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        }
        return path;
    }();
    return folder;
}

struct FolderRemover {
    ~FolderRemover() {
        std::error_code ignored;
        fs::remove_all(input_folder(), ignored);
    }
};

std::string vorn_program() { return (fs::read_symlink("/proc/self/exe").parent_path() / "vorn").string(); }

// Runs vorn with `args` (standard output and error to /dev/null) and returns
// its peak resident memory in kilobytes, or -1 when it did not succeed.
long run_vorn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void BM_BatchConvert(benchmark::State& state) {
    const fs::path& folder = input_folder();
    // Made after the folder, so it is gone before the folder's name is.
    static FolderRemover remover;
    const fs::path out = folder / "out";
    const std::vector<std::string> args = {vorn_program(), "--batch", "--quiet", "--overwrite", "--jobs",
                                           std::to_string(state.range(0)), (folder / "in").string(), "--out-dir",
                                           out.string()};
    long peak_kb = 0;
    for (auto _ : state) {
        const long kb = run_vorn(args);
        if (kb < 0) {
            state.SkipWithError("vorn --batch failed");
            return;
        }
        peak_kb = std::max(peak_kb, kb);
    }
    state.counters["audio_x"] = benchmark::Counter(double(kFiles * kSeconds), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["files/s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MB"] = double(peak_kb) / 1024.0;
}
BENCHMARK(BM_BatchConvert)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
