// The MDCTs of one subband: 36 points for long blocks, three of 12 points for
// short blocks. Both include the block window and the scale that makes them
// the inverse of a standard decoder's IMDCT with overlap-add, with subband
// samples in 16-bit units (full scale 32768) and lines in the decoder's units
// (full scale 1.0).
#pragma once

#include "analysis/filterbank_tables.h"

namespace vorn {

// z: the previous granule's 18 subband samples followed by the current 18.
// out[k] = 1/(9 * 32768) sum_n w_type(n) z_n cos(pi/72 (2n + 19)(2k + 1)), k = 0..17.
void mdct_long(const FilterbankTables& tables, int block_type, const float z[kLongMdctInputs],
               float out[kSlotsPerGranule]);

// out[3k + w] = 1/(3 * 32768) sum_n w_short(n) z_(6+6w+n) cos(pi/24 (2n + 7)(2k + 1)),
// k = 0..5, for the short windows w = 0, 1, 2.
void mdct_short(const FilterbankTables& tables, const float z[kLongMdctInputs], float out[kSlotsPerGranule]);

}  // namespace vorn
