// From a power spectrum to the spread masking energy of every partition:
// partition sums, a tonality index per partition, and the spreading across
// partitions with nonlinear addition of maskers.
#pragma once

#include "analysis/psy_state.h"

namespace vorn {

constexpr int kMaxMaskIndex = 8;

struct PartitionSpectrum {
    float eb[kMaxPartitions];         // energy
    float max[kMaxPartitions];        // largest bin energy
    float avg[kMaxPartitions];        // mean bin energy
    int mask_index[kMaxPartitions];   // 0 (noise-like) .. 8 (tonal)
    float ecb[kMaxPartitions];        // spread masking energy
    float mean_mask[kMaxPartitions];  // masking factor of the maskers' mean tonality
};

// Sums the bin energies of every partition of the layout.
void partition_energies(const PartitionLayout& layout, const float* energy, PartitionSpectrum& p);

// Tonality index from the peak-to-average ratio of each partition and its
// neighbours.
void tonality_index(const PartitionLayout& layout, PartitionSpectrum& p);

// Adds two masking energies: with a boost when they are close in level and
// near in frequency, as the larger one alone when far apart in both.
float mask_combine(float m1, float m2, int distance, int reach);

// Index (0..9) of the gain of two near maskers whose levels differ by
// `ratio` (1 <= ratio < 10^(9/16)): from the table logarithm, and from the
// ratios at which it steps, found once from the former (the same index for
// every such ratio).
int near_gain_index(float ratio);
int near_gain_index_by_steps(float ratio);

// Spreads the partition energies over the maskees: ecb and mean_mask.
void spread_masking(const PartitionLayout& layout, PartitionSpectrum& p);

// The same for up to four analysis channels: the plain form channel by
// channel, and the AVX2 form with the channels in the lanes of one pass and
// without branches (the same values bit for bit).
void spread_masking_channels_plain(const PartitionLayout& layout, PartitionSpectrum* const* spectra, int count);
void spread_masking_channels_avx2(const PartitionLayout& layout, PartitionSpectrum* const* spectra, int count);

// The form for a vector set id: AVX2 for AVX2 and wider, plain otherwise.
SpreadMaskingFn select_spread_masking(int32_t vector_set_id);

}  // namespace vorn
