// The quantizer's line kernels: the threshold form of the line quantizer
// against the rounding that defines the levels, for every float it can
// meet, and each vector variant against the plain kernel on random and edge
// inputs (bit for bit, with guard entries around the outputs).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "config/vector_routines.h"
#include "quantize/quantize_kernels.h"
#include "quantize/quantizer_tables.h"

namespace vorn {
namespace {

// Both guard entries around each integer output are filled with this value, so a kernel write
// before the first line or after the last one changes a guard and makes the compared vectors
// differ.
constexpr int32_t kGuard = 0x5A5A5A5A;

TEST(QuantizeLine, ThresholdFormGivesTheRoundingLevelForEveryFloat) {
    build_quantizer_tables();
    // Every float from 1/16 up to 8207, and every 97th below it.
    const uint32_t sixteenth = std::bit_cast<uint32_t>(0.0625f);
    const uint32_t top = std::bit_cast<uint32_t>(kSaturatedLevel);
    int64_t mismatches = 0;
    float first_bad = 0.0f;
    // Positive floats order like their bit patterns, so stepping the pattern upward from +0 walks
    // the values in increasing order: 97 patterns at a time below the pattern of 1/16, then every
    // single pattern up to kSaturatedLevel.
    for (uint32_t u = 0; u <= top; u += u < sixteenth ? 97u : 1u) {
        const float x = std::bit_cast<float>(u);
        // Every mismatch is counted but only the first input is kept, so the message shows one
        // failing value and the count shows how many there are.
        if (quantize_line(x) != quantize_line_by_rounding(x)) {
            if (mismatches++ == 0) first_bad = x;
        }
    }
    EXPECT_EQ(mismatches, 0) << "first at x = " << first_bad;
}

TEST(QuantizeLine, LevelsAroundEveryThresholdAndBeyondTheTables) {
    build_quantizer_tables();
    // For each level k from 1, the threshold must give k and the float just below it k - 1, which
    // makes each threshold the inclusive lower edge of its level; index 0 has no level below it.
    for (int k = 1; k < kQuantTableSize; ++k) {
        const float t = quantize_threshold[k];
        ASSERT_EQ(quantize_line(t), k) << k;
        ASSERT_EQ(quantize_line(std::nextafter(t, 0.0f)), k - 1) << k;
    }
    EXPECT_EQ(quantize_line(0.0f), 0);
    // At 8207 and beyond, up to the largest float and infinity, the result stays at level 8207.
    EXPECT_EQ(quantize_line(8207.0f), 8207);
    EXPECT_EQ(quantize_line(9000.0f), 8207);
    EXPECT_EQ(quantize_line(std::numeric_limits<float>::max()), 8207);
    EXPECT_EQ(quantize_line(std::numeric_limits<float>::infinity()), 8207);
}

// The kernels of one vector instruction set under a printable name; runs holds the CPU check, and
// the tests skip any set the machine lacks.
struct Kernels {
    const char* name;
    bool runs;
    QuantizeLinesFn quantize_lines;
    SquaredErrorsFn squared_errors;
    NoiseAtStepFn noise_at_step;
    ScaleLinesFn scale_lines;
};

std::vector<Kernels> vector_kernels() {
    // The avx512 entry has its own quantizer but reuses the avx2 error, noise and scaling kernels,
    // so on a machine with both sets those kernels are checked twice.
    return {{"avx2", cpu_has_avx2(), quantize_lines_avx2, squared_errors_avx2, noise_at_step_avx2, scale_lines_avx2},
            {"avx512", cpu_has_avx512(), quantize_lines_avx512, squared_errors_avx2, noise_at_step_avx2,
             scale_lines_avx2}};
}

// Lines of |x|^(3/4) values of every kind the loops meet: zeros, tiny and
// denormal values, values on and next to the decision points of the given
// inverse step, random values over the whole range and values past it.
std::vector<float> edge_and_random_mag34(std::mt19937& rng, int count, float istep) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> level(1, kQuantTableSize - 1);
    std::vector<float> m(count);
    for (float& v : m) {
        // Each line independently gets one of six kinds, chosen from the low bits of the
        // generator.
        switch (rng() % 6) {
            case 0: v = 0.0f; break;
            // Bit patterns below 0x00800000 are +0 and the positive denormals.
            case 1: v = std::bit_cast<float>(static_cast<uint32_t>(rng() % 0x00800000u)); break;
            case 2: {
                // A table threshold divided by the inverse step is a decision point after scaling;
                // half the time the next float toward zero is used, which lies just on the other
                // side.
                const float t = quantize_threshold[level(rng)] / istep;
                v = rng() % 2 ? t : std::nextafter(t, 0.0f);
                break;
            }
            // Up to 9000 / istep, which scaled by istep reaches past level 8207.
            case 3: v = unit(rng) * 9000.0f / istep; break;
            // Under 4 / istep, so only the lowest few levels come out.
            case 4: v = unit(rng) * 4.0f / istep; break;
            // Up to 1e6 whatever the step.
            default: v = unit(rng) * 1e6f; break;
        }
    }
    return m;
}

// Negates the value in about half of the calls.
float float_with_sign(std::mt19937& rng, float v) { return rng() % 2 ? -v : v; }

TEST(QuantizeKernels, VectorQuantizationMatchesThePlainKernel) {
    build_quantizer_tables();
    std::mt19937 rng(17);
    for (const Kernels& k : vector_kernels()) {
        if (!k.runs) continue;
        for (int round = 0; round < 400; ++round) {
            // Counts cycle through 0 to 40, so the empty input and lengths that leave a partial
            // vector at the end are all met many times.
            const int count = round % 41;
            const float istep = inv_step_table[rng() % kInvStepEntries];
            std::vector<float> m = edge_and_random_mag34(rng, count, istep);
            // Every third round replaces the whole line with values below 1.2 / istep.
            if (round % 3 == 0) {
                // Whole runs of small lines, around the 0/1 decision point.
                std::uniform_real_distribution<float> small(0.0f, 1.2f);
                for (float& v : m) v = small(rng) / istep;
            }
            std::vector<int32_t> want(count + 2, kGuard);
            std::vector<int32_t> got(count + 2, kGuard);
            // Both kernels write from index 1 of vectors two entries longer than count, so indices
            // 0 and count + 1 keep kGuard unless a kernel writes outside its lines.
            quantize_lines_plain(m.data(), want.data() + 1, count, istep);
            k.quantize_lines(m.data(), got.data() + 1, count, istep);
            ASSERT_EQ(got, want) << k.name << " round " << round;
        }
    }
}

TEST(QuantizeKernels, VectorNoiseTermsAndSumsMatchThePlainKernel) {
    build_quantizer_tables();
    std::mt19937 rng(29);
    std::normal_distribution<float> spread(0.0f, 1.0f);
    for (const Kernels& k : vector_kernels()) {
        if (!k.runs) continue;
        for (int round = 0; round < 400; ++round) {
            const int count = round % 41;
            // The inverse step is computed from the chosen step, so both kernels receive the same
            // step and inverse pair.
            const float step = step_table[rng() % kStepEntries];
            const float istep = 1.0f / step;
            std::vector<float> xr(count);
            std::vector<int32_t> ix(count);
            // The scale runs from 1e-4 to 1e4 over each nine rounds, so the errors are tested at
            // many magnitudes.
            const float scale = std::pow(10.0f, static_cast<float>(round % 9) - 4.0f);
            for (int i = 0; i < count; ++i) {
                xr[i] = float_with_sign(rng, std::fabs(spread(rng)) * scale);
                // Every third round restricts ix to 0 or 1; the others use any table level.
                ix[i] = round % 3 == 0 ? static_cast<int32_t>(rng() % 2) : static_cast<int32_t>(rng() % kQuantTableSize);
            }
            const std::vector<float> m = edge_and_random_mag34(rng, count, istep);
            std::vector<float> want(count + 2, -1.0f);
            std::vector<float> got(count + 2, -1.0f);
            squared_errors_plain(xr.data(), ix.data(), count, step, want.data() + 1);
            k.squared_errors(xr.data(), ix.data(), count, step, got.data() + 1);
            // memcmp compares bits, so the sign of a zero and the -1 guards around the output both
            // count.
            ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                << k.name << " round " << round;

            const float inf = std::numeric_limits<float>::infinity();
            // An infinite cap cannot stop the sum early; the vector result is compared bit for
            // bit, so it has to reproduce the plain kernel's rounding exactly.
            const float full = noise_at_step_plain(xr.data(), m.data(), count, step, istep, inf);
            EXPECT_EQ(std::bit_cast<uint32_t>(k.noise_at_step(xr.data(), m.data(), count, step, istep, inf)),
                      std::bit_cast<uint32_t>(full))
                << k.name << " round " << round;
            // With a cap, both stop above it or both return the full sum.
            const float cap = full * (rng() % 2 ? 0.5f : 1.0f);
            // With the cap equal to the full sum, neither result exceeds it, so both must return
            // the exact full sum; with half of it both have to exceed the cap.
            const float plain = noise_at_step_plain(xr.data(), m.data(), count, step, istep, cap);
            const float vector = k.noise_at_step(xr.data(), m.data(), count, step, istep, cap);
            EXPECT_EQ(plain > cap, vector > cap) << k.name << " round " << round;
            // Above the cap the two kernels may stop at different lines, so only the fact of
            // exceeding is compared, not the value.
            if (!(plain > cap)) {
                EXPECT_EQ(std::bit_cast<uint32_t>(vector), std::bit_cast<uint32_t>(plain)) << k.name;
            }
        }
    }
}

TEST(QuantizeKernels, VectorScalingMatchesThePlainKernel) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Kernels& k : vector_kernels()) {
        if (!k.runs) continue;
        for (int round = 0; round < 200; ++round) {
            const int count = round % 41;
            std::vector<float> m(count + 2, -1.0f);
            for (int i = 1; i <= count; ++i) m[i] = rng() % 5 == 0 ? 0.0f : unit(rng) * 1000.0f;
            const float factor = round % 2 ? 1.2968396f : 0.5f;
            // A third of the rounds start with a peak of 2000, above any line here times either
            // factor (1000 × 1.2968396 ≈ 1297); the rest start below 10.
            const float peak = rng() % 3 == 0 ? 2000.0f : unit(rng) * 10.0f;
            // Both kernels scale in place, so the plain kernel gets a copy of the same input.
            std::vector<float> plain = m;
            const float plain_peak = scale_lines_plain(plain.data() + 1, count, factor, peak);
            const float vector_peak = k.scale_lines(m.data() + 1, count, factor, peak);
            // The whole vector, guards included, must match bit for bit.
            ASSERT_EQ(std::memcmp(m.data(), plain.data(), m.size() * sizeof(float)), 0) << k.name << " round " << round;
            ASSERT_EQ(vector_peak, plain_peak) << k.name << " round " << round;
        }
    }
}

}  // namespace
}  // namespace vorn
