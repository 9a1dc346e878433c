// Conversion of one caller buffer into the encoder's internal float samples:
// scaled to the 16-bit range, mixed through the channel matrix and checked
// against the range the later stages can handle.
#pragma once

#include <cstdint>

namespace vorn {

enum class SampleType { Int16, Int32, Float32 };

// How to read one caller buffer: element type, stride in samples between
// consecutive samples of a channel, and the factor that brings the samples to
// 16-bit units.
struct SampleDescriptor {
    SampleType type;
    int stride;
    float scale;
};

// Full-scale float input (+-1.0) becomes +-32767.
constexpr SampleDescriptor kFloatSamples{SampleType::Float32, 1, 32767.0f};
// 32-bit integer input: its upper 16 bits are the 16-bit sample.
constexpr SampleDescriptor kInt32Samples{SampleType::Int32, 1, 1.0f / 65536.0f};
// 16-bit integer input is already in 16-bit units.
constexpr SampleDescriptor kInt16Samples{SampleType::Int16, 1, 1.0f};
// The silence the flush appends.
constexpr SampleDescriptor kSilenceSamples = kInt16Samples;

// Largest magnitude accepted after scaling and mixing: 4096 x full scale.
constexpr float kMaxConvertedMagnitude = 134217728.0f;

// Converts n samples of left/right (arrays of the descriptor's type; right may
// equal left) into out0/out1 with out_c = m[c][0]*scale*l + m[c][1]*scale*r.
// Returns false, with the outputs partly written, when a result lies beyond
// kMaxConvertedMagnitude or a float sample is infinite or not a number.
bool convert_samples(const void* left, const void* right, int n, const SampleDescriptor& descriptor,
                     const float channel_matrix[2][2], float* out0, float* out1);

}  // namespace vorn
