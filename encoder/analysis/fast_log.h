// Table-driven base-2 logarithm shared by the psychoacoustic model and the
// quantizer. The table is process-wide and filled once before any encoding.
#pragma once

namespace vorn {

// Fills the process-wide table; safe to call more than once.
void fast_log_init();

// Base-2 logarithm of a positive finite float, by linear interpolation in a
// 513-entry table indexed by the top 9 mantissa bits.
float fast_log2(float x);

}  // namespace vorn
