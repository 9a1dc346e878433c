// Memory of the analysis filterbank between frames, and its constant tables.
#pragma once

#include <cstdint>

#include "analysis/filterbank_tables.h"

namespace vorn {

constexpr int kHistoryBlocks = 2;

struct FilterbankState {
    // [channel][block][time slot][subband]: one block holds the previous
    // granule's subband samples, the other the current granule's.
    float subband_history[2][kHistoryBlocks][kSlotsPerGranule][kPolyphaseSubbands] = {};
    int32_t tables_ready = 0;
    FilterbankTables tables = {};
};

}  // namespace vorn
