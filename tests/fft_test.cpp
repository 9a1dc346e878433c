// The windowed Hartley transforms of the psychoacoustic model against a
// direct evaluation of the transform's definition, and the vector kernel
// against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/fft.h"

namespace vorn::test {
namespace {

constexpr double kPi = std::numbers::pi;

// X[k] = sum x[n] (cos(2 pi n k / N) + sin(2 pi n k / N)), in double.
std::vector<double> direct_dht(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<double> out(n);
    for (size_t k = 0; k < n; ++k) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double a = 2.0 * kPi * static_cast<double>((i * k) % n) / static_cast<double>(n);
            sum += x[i] * (std::cos(a) + std::sin(a));
        }
        out[k] = sum;
    }
    return out;
}

double blackman(int i) {
    const double phase = (i + 0.5) / 1024.0;
    return 0.42 - 0.5 * std::cos(2 * kPi * phase) + 0.08 * std::cos(4 * kPi * phase);
}

double hann256(int i) { return 0.5 * (1.0 - std::cos(2 * kPi * (i + 0.5) / 256.0)); }

FftTables make_tables() {
    FftTables t;
    fft_tables_init(t, 0);
    return t;
}

std::vector<float> random_signal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

// Largest error relative to the largest coefficient.
double relative_error(const float* got, const std::vector<double>& want) {
    double peak = 0.0;
    double err = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        peak = std::max(peak, std::fabs(want[k]));
        err = std::max(err, std::fabs(got[k] - want[k]));
    }
    return err / peak;
}

// The rotations are advanced by a recurrence from seven-digit seeds, so the
// error grows with the pass count: about 1e-5 of the peak after the four
// passes of the long transform, a few 1e-7 after the three of the short one.
constexpr double kLongTolerance = 3e-5;
constexpr double kShortTolerance = 3e-6;

TEST(FftTest, LongBlockMatchesDirectHartleyTransform) {
    const FftTables t = make_tables();
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<float> x = random_signal(1024, seed);
        const float* buffers[2] = {x.data(), x.data()};
        std::vector<float> out(1024);
        fft_long_block(t, out.data(), 0, buffers);
        std::vector<double> windowed(1024);
        for (int i = 0; i < 1024; ++i) windowed[i] = blackman(i) * x[i];
        EXPECT_LT(relative_error(out.data(), direct_dht(windowed)), kLongTolerance) << "seed " << seed;
    }
}

TEST(FftTest, ShortBlocksMatchDirectHartleyTransformAtTheirOffsets) {
    const FftTables t = make_tables();
    // Only the second channel's buffer carries the signal; samples past 831
    // are poisoned so that reading beyond the third block shows.
    std::vector<float> x = random_signal(1024, 7);
    for (size_t i = 832; i < x.size(); ++i) x[i] = 1e30f;
    const std::vector<float> other(1024, 0.0f);
    const float* buffers[2] = {other.data(), x.data()};
    float out[3][256];
    fft_short_blocks(t, out, 1, buffers);
    for (int b = 0; b < 3; ++b) {
        std::vector<double> windowed(256);
        const int start = 192 * (b + 1);
        for (int i = 0; i < 256; ++i) windowed[i] = hann256(i) * x[start + i];
        EXPECT_LT(relative_error(out[b], direct_dht(windowed)), kShortTolerance) << "block " << b;
    }
}

// A constant input measures the windows' sums: 0.42 * 1024 for the Blackman
// window, 128 for the Hann window.
TEST(FftTest, DirectCurrentGainOfBothWindows) {
    const FftTables t = make_tables();
    const std::vector<float> ones(1024, 1.0f);
    const float* buffers[2] = {ones.data(), ones.data()};
    std::vector<float> out(1024);
    fft_long_block(t, out.data(), 0, buffers);
    EXPECT_NEAR(out[0], 0.42 * 1024, 1e-3);
    float s[3][256];
    fft_short_blocks(t, s, 0, buffers);
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(s[b][0], 128.0, 1e-3);
}

// The power (X[k]^2 + X[N-k]^2) / 2 of a bin-centred sine equals the squared
// magnitude of the DFT of the windowed block.
TEST(FftTest, PowerOfBinCentredSineMatchesDft) {
    const FftTables t = make_tables();
    struct Case {
        int bin;
        double phase;
    };
    for (const Case c : {Case{2, 0.0}, Case{37, 0.3}, Case{200, 1.1}, Case{511, 2.0}}) {
        std::vector<float> x(1024);
        for (int i = 0; i < 1024; ++i) x[i] = static_cast<float>(10000.0 * std::sin(2 * kPi * c.bin * i / 1024.0 + c.phase));
        const float* buffers[2] = {x.data(), x.data()};
        std::vector<float> out(1024);
        fft_long_block(t, out.data(), 0, buffers);
        double peak = 0.0;
        for (int k : {c.bin, c.bin - 1, c.bin + 1}) {  // the peak first: it sets the tolerance
            double re = 0.0;
            double im = 0.0;
            for (int i = 0; i < 1024; ++i) {
                const double v = blackman(i) * x[i];
                re += v * std::cos(2 * kPi * k * i / 1024.0);
                im -= v * std::sin(2 * kPi * k * i / 1024.0);
            }
            const double want = re * re + im * im;
            const double got = (double(out[k]) * out[k] + double(out[1024 - k]) * out[1024 - k]) / 2.0;
            peak = std::max(peak, want);
            EXPECT_NEAR(got, want, 1e-4 * peak) << "bin " << c.bin << " k " << k;
        }
    }
}

// The vector kernel against the plain one on the same data, in place, with
// guard values around the block so that a stray write shows. Both do the
// same operations in the same order, so the bits must agree.
TEST(FftTest, VectorKernelMatchesPlainKernel) {
    constexpr int kGuard = 16;
    constexpr float kGuardValue = -7.25e-3f;
    struct Case {
        const char* what;
        int half_length;
        unsigned seed;  // 0: the fill below
        float (*fill)(int i);
    };
    const Case cases[] = {
        {"long random", 512, 1, nullptr},
        {"long random 2", 512, 2, nullptr},
        {"short random", 128, 3, nullptr},
        {"long zeros", 512, 0, [](int) { return 0.0f; }},
        {"long impulse", 512, 0, [](int i) { return i == 37 ? 32767.0f : 0.0f; }},
        {"short alternating full scale", 128, 0, [](int i) { return i % 2 ? 32767.0f : -32768.0f; }},
        {"long huge", 512, 0, [](int i) { return (i % 5 - 2) * 1e30f; }},
        {"short tiny", 128, 0, [](int i) { return (i % 3 - 1) * 1e-40f; }},
    };
    for (const Case& c : cases) {
        const int n = 2 * c.half_length;
        std::vector<float> input = c.fill ? std::vector<float>(n) : random_signal(static_cast<size_t>(n), c.seed);
        if (c.fill) {
            for (int i = 0; i < n; ++i) input[i] = c.fill(i);
        }
        std::vector<float> plain(n + 2 * kGuard, kGuardValue);
        std::copy(input.begin(), input.end(), plain.begin() + kGuard);
        std::vector<float> vector = plain;
        hartley_transform(plain.data() + kGuard, c.half_length);
        hartley_transform_vector(vector.data() + kGuard, c.half_length);
        for (int i = 0; i < n + 2 * kGuard; ++i) {
            const bool guard = i < kGuard || i >= n + kGuard;
            if (guard) {
                ASSERT_EQ(vector[i], kGuardValue) << c.what << " guard " << i;
            } else {
                // The same operations in the same order: equal, not merely close.
                ASSERT_EQ(vector[i], plain[i]) << c.what << " value " << i - kGuard;
            }
        }
    }
}

TEST(FftTest, VectorSetsUseTheVectorKernel) {
    for (int id : {0, 1, 2, 3}) {
        FftTables t;
        fft_tables_init(t, id);
        EXPECT_EQ(t.hartley_transform, id == 0 ? &hartley_transform : &hartley_transform_vector) << id;
    }
}

}  // namespace
}  // namespace vorn::test
