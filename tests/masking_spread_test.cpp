// The spreading of masking energy over the partitions: the AVX2 form, with
// the analysis channels in vector lanes and every case of the nonlinear
// addition selected without branches, against the plain form channel by
// channel, on the real long and short layouts.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/masking_spread.h"
#include "config/vector_routines.h"
#include "support/psy_fixture.h"

namespace vorn {
namespace {

// Energies of every kind the addition distinguishes: zero, negative (taken
// as zero), equal neighbours, near and far level ratios, tiny and huge.
float edge_or_random_energy(std::mt19937& rng, float previous) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (rng() % 8) {
        case 0: return 0.0f;
        case 1: return -unit(rng);
        case 2: return previous;
        case 3: return previous * (1.0f + 3.0f * unit(rng));
        case 4: return previous * 40.0f;
        case 5: return unit(rng) * 1e-30f;
        case 6: return unit(rng) * 1e12f;
        default: return unit(rng) * 1e4f;
    }
}

void fill_spectrum(std::mt19937& rng, const PartitionLayout& layout, PartitionSpectrum& p) {
    float previous = 1.0f;
    for (int b = 0; b < layout.partition_count; ++b) {
        p.eb[b] = edge_or_random_energy(rng, previous);
        if (p.eb[b] > 0.0f) previous = p.eb[b];
        p.mask_index[b] = static_cast<int>(rng() % (kMaxMaskIndex + 1));
    }
}

// The vector form finds the gain index by comparisons; it must be the
// logarithm's index for every float ratio of the near case.
TEST(SpreadMasking, NearGainIndexByStepsEqualsTheLogarithmForEveryRatio) {
    fast_log_init();
    const uint32_t first = std::bit_cast<uint32_t>(1.0f);
    const uint32_t end = std::bit_cast<uint32_t>(3.6517413f);  // 10^(9/16): above it the gain is not used
    int64_t mismatches = 0;
    for (uint32_t u = first; u < end; ++u) {
        const float ratio = std::bit_cast<float>(u);
        mismatches += near_gain_index_by_steps(ratio) != near_gain_index(ratio);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(SpreadMasking, ChannelsInVectorLanesMatchThePlainForm) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    auto state = test::make_psy_state(test::PsySetup{});
    ASSERT_NE(state, nullptr);
    std::mt19937 rng(23);
    for (const PartitionLayout* layout : {&state->psy_constants.l, &state->psy_constants.s}) {
        for (int round = 0; round < 40; ++round) {
            const int count = 1 + round % kMaxAnalysisChannels;
            std::vector<PartitionSpectrum> plain(count);
            for (PartitionSpectrum& p : plain) fill_spectrum(rng, *layout, p);
            std::vector<PartitionSpectrum> vector = plain;
            std::vector<PartitionSpectrum*> plain_ptrs;
            std::vector<PartitionSpectrum*> vector_ptrs;
            for (int c = 0; c < count; ++c) {
                plain_ptrs.push_back(&plain[c]);
                vector_ptrs.push_back(&vector[c]);
            }
            spread_masking_channels_plain(*layout, plain_ptrs.data(), count);
            spread_masking_channels_avx2(*layout, vector_ptrs.data(), count);
            for (int c = 0; c < count; ++c) {
                for (int b = 0; b < layout->partition_count; ++b) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(vector[c].ecb[b]), std::bit_cast<uint32_t>(plain[c].ecb[b]))
                        << "round " << round << " channel " << c << " partition " << b;
                    ASSERT_EQ(vector[c].mean_mask[b], plain[c].mean_mask[b]) << "round " << round << " channel " << c;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorn
