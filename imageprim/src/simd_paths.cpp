/*
 * Lists the code paths this build contains, best first, each with a processor test, its add/sub
 * kernels and its shift and reciprocal filter kernels. It also finds the entry of a given path, or
 * of the active one.
 */
#include "simd_paths.h"

#if defined(__arm__)
#include <sys/auxv.h>
#ifndef HWCAP_IWMMXT
#define HWCAP_IWMMXT (1 << 9)
#endif
#endif

namespace imageprim {
namespace {

bool Always() { return true; }
#if defined(__x86_64__)
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
// AVX-512 is used only when both the BW and VL extensions are present.
bool HasAvx512() {
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}
#endif
#if defined(__arm__)
bool HasIwmmxt() { return (getauxval(AT_HWCAP) & HWCAP_IWMMXT) != 0; }
#endif

}  // namespace

// Order matters: FindSimdPath returns the first match, and ActivePathEntry falls back to the last
// entry, Reference; the null SSE2 filter slots make Select use the per-sample reference.
const SimdPathEntry kSimdPaths[] = {
#if defined(__x86_64__)
    {SimdPath::Avx512,
     "avx512",
     HasAvx512,
     &avx512::kAddSubKernels,
     {fir::Avx512Shift, fir::Avx512Recip}},
    {SimdPath::Avx2, "avx2", HasAvx2, &avx2::kAddSubKernels, {fir::Avx2Shift, fir::Avx2Recip}},
    // SSE2 is the x86_64 baseline.
    {SimdPath::Sse2, "sse2", Always, &sse2::kAddSubKernels, {nullptr, nullptr}},
#endif
#if defined(__arm__)
    {SimdPath::Iwmmxt,
     "iwmmxt",
     HasIwmmxt,
     &iwmmxt::kAddSubKernels,
     {fir::IwmmxtShift, fir::IwmmxtRecip}},
#endif
    {SimdPath::Portable,
     "portable",
     Always,
     &portable::kAddSubKernels,
     {fir::ScalarShift, fir::ScalarRecip}},
    {SimdPath::Reference,
     "reference",
     Always,
     &ref::kAddSubKernels,
     {fir::RefShift, fir::RefRecip}},
};

const int kSimdPathCount = sizeof kSimdPaths / sizeof kSimdPaths[0];

const SimdPathEntry *FindSimdPath(SimdPath path) {
  for (const SimdPathEntry &e : kSimdPaths) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

const SimdPathEntry &ActivePathEntry() {
  const SimdPathEntry *e = FindSimdPath(ActivePath());
  return e != nullptr ? *e : kSimdPaths[kSimdPathCount - 1];
}

}  // namespace imageprim
