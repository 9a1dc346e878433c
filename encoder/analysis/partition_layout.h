// Construction of a partition layout: bins grouped into partitions of about
// 0.34 Bark, their Bark values, the spreading function between partitions and
// the mapping of partitions onto scalefactor bands.
#pragma once

#include "analysis/psy_state.h"

namespace vorn {

// Bark position and width of every partition of a layout.
struct PartitionBark {
    float bval[kMaxPartitions] = {};
    float width[kMaxPartitions] = {};
};

// Groups the N/2 + 1 bins of an N-point spectrum at sfreq Hz into partitions
// and fills numlines, rnumlines, ms_mld and partition_count; edge receives the
// lower frequency of every partition plus the upper end. Then maps the n_sb
// bands (edges band_edges[0 .. n_sb], in lines of M per granule) onto them.
void build_partition_layout(PartitionLayout& layout, float edge[kMaxPartitions + 1], float sfreq, int n, int m,
                            const int* band_edges, int n_sb);

// Rebuilds bo and band_edge_weight of an existing layout for other bands.
void map_bands_to_partitions(PartitionLayout& layout, const float edge[kMaxPartitions + 1], float sfreq, int n, int m,
                             const int* band_edges, int n_sb);

PartitionBark partition_bark_values(const PartitionLayout& layout, float sfreq, int n);

// Spreading from masker to maskee at a Bark distance z (maskee minus masker).
float spreading_function(float z);

// Stores the non-zero spreading values s3[i][j] = spreading_function(bval[i] -
// bval[j]) * width[j] * norm[i] with their masker range per maskee.
void build_spreading(PartitionLayout& layout, const PartitionBark& bark, const float norm[kMaxPartitions]);

// Mid/side demasking factor of a frequency.
float stereo_unmask(float freq_hz);

}  // namespace vorn
