// SPDX-License-Identifier: MIT
// Choosing, once at run time, the fastest form of a loop this processor runs.
//
// A loop body is written once (CT_ALWAYS_INLINE, so that each form compiles it
// for its own instruction set) and wrapped in one function a form, each with
// __attribute__((target(...))). A table lists the forms, the portable one first
// and the fastest last, each beside the test of the processor it needs; the
// forms this processor runs are kept, in order, the first time they are asked
// for. __builtin_cpu_supports is used rather than ifunc or target_clones,
// which Windows lacks; __builtin_cpu_init makes its answers valid even before
// the run-time library's own initialisation has run.
#pragma once

#include <stddef.h>

// Inlined into every form that calls it, whatever the optimisation level.
#define CT_ALWAYS_INLINE inline __attribute__((always_inline))

#if defined(__i386__) || defined(__x86_64__)
#define CT_CPU_X86 1
#endif

namespace ct::cpu {

// Processor tests for a form's table.
inline bool always() noexcept {
    return true;
}
#if defined(CT_CPU_X86)
inline bool hasSse2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
inline bool hasSsse3() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
inline bool hasSse41() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
inline bool hasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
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
