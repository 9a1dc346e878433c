// Families of SIMD routine variants ("vector sets"), the processor tests that
// decide which of them can run, and the choice made at initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Ids of the vector sets; 0 means the plain routines.
enum VectorSetId : int32_t {
    kVectorSetAuto = -1,
    kVectorSetNone = 0,
    kVectorSetSse2 = 1,
    kVectorSetAvx2 = 2,
    kVectorSetAvx512 = 3,
};

// Availability bits of the state's feature mask, one per set id 1..3, and
// the family that exists only in other builds.
constexpr uint32_t kFeatureSse2 = 1u << 0;
constexpr uint32_t kFeatureAvx2 = 1u << 1;
constexpr uint32_t kFeatureAvx512 = 1u << 2;
constexpr uint32_t kFeatureNeon = 1u << 3;

// Bits of EncoderParams::cpu_feature_mask.
constexpr uint8_t kCpuMaskAllowTests = 1u << 0;
constexpr uint8_t kCpuMaskAllowWide = 1u << 1;

// The routine slots filled from the chosen set. The stages that own the
// routines fill their slots during their own set-up.
struct VectorRoutineSet {
    int32_t id = kVectorSetNone;  // the chosen set
};

// Processor tests (CPUID and XGETBV), repeated on every call.
bool cpu_has_avx2();
bool cpu_has_avx512();

// Availability mask for the given vector_set and cpu_feature_mask.
uint32_t detect_vector_features(int32_t vector_set, uint8_t cpu_feature_mask);

// The set id to run: vector_set itself unless automatic, then the widest
// available set (0 when none).
int32_t choose_vector_set(int32_t vector_set, uint32_t available);

// Name of a set id: the table's name, "none" for 0 or an unknown id.
const char* vector_set_name(int32_t id);

// Copies name into out (n bytes) in upper case, always terminated; the empty
// string for a null source.
void vector_set_name_upper(const char* name, char* out, size_t n);

// Upper-case names of every set whose processor test passes, in table order,
// separated by ", "; a name that does not fit ends the list.
void cpu_feature_text(char* out, size_t n);

}  // namespace vorn
