/*
 * Computes a fast base-2 logarithm from a float's bit pattern and a 513-entry table of log2(1 +
 * j/512). The unbiased exponent gives the integer part, the top 9 mantissa bits pick a table
 * interval, and the other 14 bits interpolate linearly within it. fast_log_init fills the table
 * through call_once and must run before any call to fast_log2, which reads the table without
 * checking.
 */
#include "analysis/fast_log.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace vorn {

namespace {

constexpr int kLogTableBits = 9;
constexpr int kLogTableSize = 1 << kLogTableBits;     // 512 intervals, 513 points
constexpr int kFractionBits = 23 - kLogTableBits;     // mantissa bits below the index
constexpr float kFractionScale = 1.0f / (1 << kFractionBits);

// The table of log2(1 + j/512); T[512] = 1 closes the last interval.
std::array<float, kLogTableSize + 1> log_table;
std::once_flag log_table_once;

void fill_log_table() {
    for (int j = 0; j <= kLogTableSize; ++j) {
        // log2 is computed in double as ln(1 + j/512) / ln 2 and then rounded to float; the entry
        // for j = 512 is 1.
        log_table[j] = static_cast<float>(std::log(1.0 + j / static_cast<double>(kLogTableSize)) / std::log(2.0));
    }
}

}  // namespace

void fast_log_init() { std::call_once(log_table_once, fill_log_table); }

float fast_log2(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
    const uint32_t mantissa = bits & 0x7FFFFF;
    const uint32_t idx = mantissa >> kFractionBits;
    // Example: x = 3 has exponent 1 and mantissa 0x400000, so idx = 256 and r = 0. The result is 1
    // + log2(1.5) ≈ 1.585.
    const float r = static_cast<float>(mantissa & ((1u << kFractionBits) - 1)) * kFractionScale;
    return static_cast<float>(exponent) + (1.0f - r) * log_table[idx] + r * log_table[idx + 1];
}

}  // namespace vorn
