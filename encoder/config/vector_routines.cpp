/*
 * Decides which SIMD routine family may run. The processor tests read CPUID leaf 7 and check
 * through XGETBV that the operating system saves the wide registers. detect_vector_features turns
 * the caller's vector_set and cpu_feature_mask into an availability mask, and choose_vector_set
 * resolves the automatic choice to the widest set in that mask. kVectorSets is the one table
 * behind lookup, naming, the feature text and the C entry points.
 */
#include "config/vector_routines.h"

#include <cctype>
#include <cstring>

#include "config/encoder_params.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VORN_HAVE_CPUID 1
#endif

namespace vorn {

namespace {

// One vector set: its public name, its set id and the processor test that decides whether it can
// run here.
struct VectorSetEntry {
    const char* name;
    int32_t id;
    bool (*test)();
};

// The test for SSE2, which passes on every processor.
bool always_passes() { return true; }

constexpr int kVectorSetCount = 3;
// Ordered from narrowest to widest; choose_vector_set scans backwards and depends on this order.
const VectorSetEntry kVectorSets[kVectorSetCount] = {
    {"sse2", kVectorSetSse2, always_passes},
    {"avx2", kVectorSetAvx2, cpu_has_avx2},
    {"avx512", kVectorSetAvx512, cpu_has_avx512},
};

// A set that exists in builds for other processors but not in this one.
constexpr const char* kForeignSetName = "neon";

constexpr uint32_t kOsxsaveBit = 1u << 27;
constexpr uint32_t kXcrAvxState = 0x06;     // XMM and YMM state
constexpr uint32_t kXcrAvx512State = 0xE6;  // XMM, YMM, opmask, ZMM halves
constexpr uint32_t kAvx2Bit = 1u << 5;
constexpr uint32_t kAvx512Bits = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);  // F, DQ, BW, VL

#ifdef VORN_HAVE_CPUID
// EBX of CPUID leaf 7 when the OS saves the state in xcr_mask, else 0.
uint32_t leaf7_ebx_with_os_state(uint32_t xcr_mask) {
    // Leaf 7 exists only when the highest leaf is at least 7, and XGETBV may run only when leaf 1
    // reports OSXSAVE in ECX. If XCR0 lacks any bit of xcr_mask, the result is 0 even when CPUID
    // lists the feature.
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & kOsxsaveBit) == 0) return 0;
    uint32_t xcr_lo = 0, xcr_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr_lo), "=d"(xcr_hi) : "c"(0));
    if ((xcr_lo & xcr_mask) != xcr_mask) return 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return ebx;
}
#else
// Without CPUID both wide tests fail.
uint32_t leaf7_ebx_with_os_state(uint32_t) { return 0; }
#endif

const VectorSetEntry* find_set(const char* name) {
    for (const VectorSetEntry& e : kVectorSets) {
        if (std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

}  // namespace

bool cpu_has_avx2() { return (leaf7_ebx_with_os_state(kXcrAvxState) & kAvx2Bit) != 0; }

// AVX-512 counts only when all four subset bits are set together.
bool cpu_has_avx512() { return (leaf7_ebx_with_os_state(kXcrAvx512State) & kAvx512Bits) == kAvx512Bits; }

uint32_t detect_vector_features(int32_t vector_set, uint8_t cpu_feature_mask) {
    uint32_t available = 0;
    // With vector_set none, or without kCpuMaskAllowTests, the mask stays 0. Allowing tests but
    // not wide sets gives SSE2 alone, with no test run.
    if (vector_set != kVectorSetNone && (cpu_feature_mask & kCpuMaskAllowTests) != 0) {
        available |= kFeatureSse2;
        if ((cpu_feature_mask & kCpuMaskAllowWide) != 0) {
            if (cpu_has_avx2()) available |= kFeatureAvx2;
            if (cpu_has_avx512()) available |= kFeatureAvx512;
        }
    }
    // kFeatureNeon stays clear: no such family in this build.
    return available;
}

int32_t choose_vector_set(int32_t vector_set, uint32_t available) {
    // An explicit set is returned as given, without checking it against available.
    if (vector_set != kVectorSetAuto) return vector_set;
    for (int i = kVectorSetCount - 1; i >= 0; --i) {
        const int32_t id = kVectorSets[i].id;
        // Set id n maps to availability bit n-1. For example, available 0b011 yields id 2 (AVX2),
        // because bit 2 is clear.
        if ((available & (1u << (id - 1))) != 0) return id;
    }
    return kVectorSetNone;
}

const char* vector_set_name(int32_t id) {
    for (const VectorSetEntry& e : kVectorSets) {
        if (e.id == id) return e.name;
    }
    return "none";
}

void vector_set_name_upper(const char* name, char* out, size_t n) {
    if (out == nullptr || n == 0) return;
    size_t i = 0;
    if (name != nullptr) {
        // Copies at most n-1 characters so the terminator always fits; n 1 gives the empty string.
        for (; name[i] != '\0' && i + 1 < n; ++i) {
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        }
    }
    out[i] = '\0';
}

void cpu_feature_text(char* out, size_t n) {
    if (out == nullptr || n == 0) return;
    out[0] = '\0';
    size_t used = 0;
    for (const VectorSetEntry& e : kVectorSets) {
        if (!e.test()) continue;
        const size_t separator = used > 0 ? 2 : 0;
        const size_t len = std::strlen(e.name);
        // The room check counts the separator, the name and the terminator. With n 12 and all
        // three tests passing: SSE2 leaves used at 4; AVX2 needs 4+2+4+1=11, which fits, so used
        // becomes 10; AVX512 would need 19 and ends the list at "SSE2, AVX2".
        if (used + separator + len + 1 > n) break;
        if (separator > 0) {
            std::memcpy(out + used, ", ", 2);
            used += 2;
        }
        // Passing len+1 makes the copy write its own terminator, so out stays terminated after
        // each name.
        vector_set_name_upper(e.name, out + used, len + 1);
        used += len;
    }
}

}  // namespace vorn

extern "C" {

int encoder_set_vector_set(EncoderParams* handle, const char* name) {
    using namespace vorn;
    if (!handle_is_valid(handle)) return -1;
    if (name == nullptr) return -2;
    // "auto" and "none" are matched before the table, so no table entry can take those names.
    if (std::strcmp(name, "auto") == 0) {
        handle->vector_set = kVectorSetAuto;
        return 0;
    }
    if (std::strcmp(name, "none") == 0) {
        handle->vector_set = kVectorSetNone;
        return 0;
    }
    if (const VectorSetEntry* e = find_set(name)) {
        // A known set that fails its processor test returns -4 and leaves vector_set unchanged.
        if (!e->test()) return -4;
        handle->vector_set = e->id;
        return 0;
    }
    // -3 marks a set that exists only in builds for other processors; a null or other unknown name
    // gives -2.
    if (std::strcmp(name, kForeignSetName) == 0) return -3;
    return -2;
}

int encoder_get_vector_set_count(void) { return vorn::kVectorSetCount; }

const char* encoder_get_vector_set_name(int index) {
    if (index < 0 || index >= vorn::kVectorSetCount) return nullptr;
    return vorn::kVectorSets[index].name;
}

}  // extern "C"
