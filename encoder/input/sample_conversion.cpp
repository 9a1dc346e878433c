/*
 * Converts one caller buffer of 16-bit integer, 32-bit integer or float samples into two float
 * channels. The descriptor's scale is folded into the 2x2 channel matrix once; a typed loop then
 * reads each left/right pair at the given stride, mixes it and writes both outputs. Float input is
 * rejected on infinity or NaN. The range check against kMaxConvertedMagnitude always runs for
 * floats, but for integers only when the widest input times the largest row gain could exceed the
 * limit. Conversion stops at the first rejected sample, and the samples before it stay written.
 */
#include "input/sample_conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace vorn {
namespace {

// The channel matrix with the descriptor's scale already multiplied in, so each output sample
// costs two multiplies and no separate scaling.
struct MixGains {
    float c00, c01, c10, c11;
};

// The limit itself is accepted: 134217728 passes and any larger magnitude fails.
bool in_range(float v) { return !(v > kMaxConvertedMagnitude) && !(v < -kMaxConvertedMagnitude); }

// A float whose exponent bits are all ones is infinite or not a number.
bool is_inf_or_nan(float v) {
    constexpr uint32_t kExponent = 0x7F800000u;
    return (std::bit_cast<uint32_t>(v) & kExponent) == kExponent;
}

template <typename T, bool kCheckRange>
bool convert_typed(const T* left, const T* right, int n, int stride, const MixGains& g, float* out0, float* out1) {
    for (int i = 0; i < n; ++i) {
        // The index is widened to long before the multiply, so i * stride is not computed in int.
        const T l_raw = left[static_cast<long>(i) * stride];
        const T r_raw = right[static_cast<long>(i) * stride];
        // Integer types have no infinity or NaN, so the bit test is compiled only for float input.
        if constexpr (std::is_floating_point_v<T>) {
            if (is_inf_or_nan(l_raw) || is_inf_or_nan(r_raw)) return false;
        }
        const float l = static_cast<float>(l_raw);
        const float r = static_cast<float>(r_raw);
        const float a = g.c00 * l + g.c01 * r;
        const float b = g.c10 * l + g.c11 * r;
        if constexpr (kCheckRange) {
            if (!in_range(a) || !in_range(b)) return false;
        }
        out0[i] = a;
        out1[i] = b;
    }
    return true;
}

// Integer input can only leave the range when the largest input magnitude
// times the largest row gain exceeds it; otherwise the check is skipped.
template <typename T>
bool convert_integer(const T* left, const T* right, int n, int stride, const MixGains& g, float largest_input,
                     float* out0, float* out1) {
    // The largest absolute row sum bounds both |a| and |b|. Example: Int32 with scale 1/65536 and
    // an identity matrix gives gain 1/65536, and 2147483648 / 65536 = 32768, far under the limit,
    // so the unchecked loop runs.
    const float gain = std::max(std::fabs(g.c00) + std::fabs(g.c01), std::fabs(g.c10) + std::fabs(g.c11));
    if (largest_input * gain > kMaxConvertedMagnitude) {
        return convert_typed<T, true>(left, right, n, stride, g, out0, out1);
    }
    return convert_typed<T, false>(left, right, n, stride, g, out0, out1);
}

}  // namespace

bool convert_samples(const void* left, const void* right, int n, const SampleDescriptor& descriptor,
                     const float channel_matrix[2][2], float* out0, float* out1) {
    const float s = descriptor.scale;
    const MixGains g{channel_matrix[0][0] * s, channel_matrix[0][1] * s, channel_matrix[1][0] * s,
                     channel_matrix[1][1] * s};
    switch (descriptor.type) {
        case SampleType::Int16:
            return convert_integer(static_cast<const int16_t*>(left), static_cast<const int16_t*>(right), n,
                                   descriptor.stride, g, 32768.0f, out0, out1);
        case SampleType::Int32:
            return convert_integer(static_cast<const int32_t*>(left), static_cast<const int32_t*>(right), n,
                                   descriptor.stride, g, 2147483648.0f, out0, out1);
        case SampleType::Float32:
            return convert_typed<float, true>(static_cast<const float*>(left), static_cast<const float*>(right), n,
                                              descriptor.stride, g, out0, out1);
    }
    // Reached only for a type value outside the three enumerators; nothing is converted.
    return false;
}

}  // namespace vorn
