// Bit widths of the two MPEG-1 scalefactor groups, selected by
// scalefac_compress 0..15 (ISO/IEC 11172-3).
#pragma once

namespace vorn {

inline constexpr int kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
inline constexpr int kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

}  // namespace vorn
