// Scalefactor band boundaries of the output sample rate.
#pragma once

namespace vorn {

struct ScalefacBandTable {
    int l[23];            // long-block band edges, 0..576
    int s[14];            // short-block band edges within one window, 0..192
    int sfb21_parts[7];   // band 21 split in six equal parts (ends at 576)
    int sfb12_parts[7];   // short band 12 split in six equal parts (ends at 192)
};

}  // namespace vorn
