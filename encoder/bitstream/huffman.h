// Huffman table choice and bit counting of the quantized lines, and the
// storage of scalefactors in their cheapest form. Nothing here writes bits.
#pragma once

#include <cstdint>

#include "config/encoder_state.h"
#include "quantize/granule_info.h"

namespace vorn {

// Chooses the count routine variant and builds the region split table.
void huffman_setup(EncoderState& state);

// The plain table choice for the pairs of lines in [first, end); adds its bits
// to `bits` and returns the table (0 all zero; -1 and bits = 100000 when a
// value exceeds 8206). The state's slot may hold a vector variant.
int choose_region_table(const int32_t* first, const int32_t* end, int& bits);

// The table choice routine for a vector set id: plain for none, SSE2 for
// set 1; for sets 2 and 3 the AVX2 (gather) or the SSE2 (scalar sums) form,
// whichever ran faster on this processor when first asked.
ChooseRegionTableFn select_region_table_routine(int32_t vector_set_id);

// Region layout, table choice and Huffman bits of the present ix.
int count_bits_quantized(const EncoderState& state, GranuleInfo& gi, NoiseMemo* memo);

// Searches every region split (and a longer count1 region) for fewer bits.
void best_region_split(const EncoderState& state, GranuleInfo& gi);

// Chooses scalefac_compress (and slen/lsf_partition for MPEG-2/2.5) and sets
// scalefac_bits. Returns 0 when the scalefactors fit, non-zero otherwise.
int scalefactor_bits(const EncoderState& state, GranuleInfo& gi);

// After a granule is final: marks unused bands, tries scalefac_scale, preflag
// and scfsi, and recounts the scalefactor bits.
void store_best_scalefactors(EncoderState& state, int gr, int ch, Layer3SideInfo& side_info);

}  // namespace vorn
