// SPDX-License-Identifier: MIT
// Choosing, once at run time, the fastest form of a loop this processor runs.
//
// A loop body is written once (CT_ALWAYS_INLINE, so that each form compiles it
// for its own instruction set) and wrapped in one function a form, each with
// __attribute__((target(...))). A table lists the forms, the portable one first
// and the fastest last, each beside the test of the processor it needs; the
// forms this processor runs are kept, in order, the first time they are asked
// for. The processor is asked (CPUID) on the first test and the answers kept,
// rather than through __builtin_cpu_supports, ifunc or target_clones: Windows
// lacks the latter two, and the first links libgcc's processor probe into
// every library that uses it, run by the loader at every start (a dozen CPUID
// instructions a library, each a trap to the hypervisor in a virtual machine)
// whether a loop is ever chosen or not.
#pragma once

#include <stddef.h>

// Inlined into every form that calls it, whatever the optimisation level.
#define CT_ALWAYS_INLINE inline __attribute__((always_inline))

#if defined(__i386__) || defined(__x86_64__)
#define CT_CPU_X86 1
#include <cpuid.h>
#endif

namespace ct::cpu {

// Processor tests for a form's table.
inline bool always() noexcept {
    return true;
}
#if defined(CT_CPU_X86)
namespace detail {

// What the processor and the system offer, as CPUID and XGETBV tell.
struct Features {
    bool sse2 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool avx2 = false;
};

inline Features askProcessor() noexcept {
    constexpr unsigned kSse2 = 1u << 26;    // leaf 1, EDX
    constexpr unsigned kSsse3 = 1u << 9;    // leaf 1, ECX
    constexpr unsigned kSse41 = 1u << 19;   // leaf 1, ECX
    constexpr unsigned kOsXsave = 1u << 27; // leaf 1, ECX: XGETBV is there
    constexpr unsigned kAvx = 1u << 28;     // leaf 1, ECX
    constexpr unsigned kAvx2 = 1u << 5;     // leaf 7 subleaf 0, EBX
    constexpr unsigned kYmmSaved = 0x6;     // XCR0: the system saves XMM and YMM state
    Features features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return features;
    }
    features.sse2 = (d & kSse2) != 0;
    features.ssse3 = (c & kSsse3) != 0;
    features.sse41 = (c & kSse41) != 0;
    if ((c & kOsXsave) != 0 && (c & kAvx) != 0) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & kYmmSaved) == kYmmSaved && __get_cpuid_max(0, nullptr) >= 7) {
            __cpuid_count(7, 0, a, b, c, d);
            features.avx2 = (b & kAvx2) != 0;
        }
    }
    return features;
}

inline const Features& features() noexcept {
    static const Features asked = askProcessor();
    return asked;
}

} // namespace detail

inline bool hasSse2() noexcept {
    return detail::features().sse2;
}
inline bool hasSsse3() noexcept {
    return detail::features().ssse3;
}
inline bool hasSse41() noexcept {
    return detail::features().sse41;
}
inline bool hasAvx2() noexcept {
    return detail::features().avx2;
}
#endif

// One entry of a table: a form (a record of function pointers and a name) and
// the test of the processor it needs.
template <typename F>
struct Form {
    F form;
    bool (*supported)();
};

// The forms of a table that this processor runs, in the table's order. The
// table's first form must need nothing (always), so there is at least one.
// Each user keeps one in a function-local static, made on the first call, so
// that a form asked for during static initialisation is still chosen first:
//
//   const Supported<Loops, kFormCount>& choice() noexcept {
//       static const Supported<Loops, kFormCount> chosen(kForms);
//       return chosen;
//   }
template <typename F, size_t N>
class Supported {
public:
    explicit Supported(const Form<F> (&table)[N]) noexcept {
        for (const Form<F>& entry : table) {
            if (entry.supported()) {
                forms_[count_++] = entry.form;
            }
        }
    }
    // The last one kept: the fastest.
    const F& fastest() const noexcept { return forms_[count_ - 1]; }
    // Every one kept, the portable one first; *count receives how many.
    const F* all(size_t* count) const noexcept {
        *count = count_;
        return forms_;
    }

private:
    F forms_[N] = {};
    size_t count_ = 0;
};

} // namespace ct::cpu
