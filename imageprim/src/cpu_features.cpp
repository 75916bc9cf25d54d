#include "cpu_features.h"

#include <stdlib.h>
#include <string.h>

#if defined(__arm__)
#include <sys/auxv.h>
#ifndef HWCAP_IWMMXT
#define HWCAP_IWMMXT (1 << 9)
#endif
#endif

namespace imageprim {
namespace {

bool CpuHas(SimdPath path) {
  switch (path) {
    case SimdPath::Reference:
    case SimdPath::Portable:
      return true;
#if defined(__x86_64__)
    case SimdPath::Sse2:
      return true;
    case SimdPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case SimdPath::Avx512:
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
#if defined(__arm__)
    case SimdPath::Iwmmxt:
      return (getauxval(AT_HWCAP) & HWCAP_IWMMXT) != 0;
#endif
    default:
      return false;
  }
}

// Best first.
constexpr SimdPath kPreference[] = {SimdPath::Avx512, SimdPath::Avx2,     SimdPath::Sse2,
                                    SimdPath::Iwmmxt, SimdPath::Portable, SimdPath::Reference};

SimdPath Detect() {
  const char *cap = getenv("IMAGEPRIM_PATH");
  bool allowed = cap == nullptr;
  for (SimdPath path : kPreference) {
    if (!allowed && strcmp(cap, PathName(path)) == 0) allowed = true;
    if (allowed && CpuHas(path)) return path;
  }
  return SimdPath::Reference;
}

// -1 until known.  Plain relaxed atomics rather than a function-local
// static: every thread that races here computes the same value, and the
// library must not need the C++ runtime's guard functions.
int g_detected = -1;
int g_forced = -1;

}  // namespace

const char *PathName(SimdPath path) {
  switch (path) {
    case SimdPath::Reference:
      return "reference";
    case SimdPath::Portable:
      return "portable";
    case SimdPath::Sse2:
      return "sse2";
    case SimdPath::Avx2:
      return "avx2";
    case SimdPath::Avx512:
      return "avx512";
    case SimdPath::Iwmmxt:
      return "iwmmxt";
  }
  return "unknown";
}

bool PathSupported(SimdPath path) { return CpuHas(path); }

SimdPath ActivePath() {
  const int forced = __atomic_load_n(&g_forced, __ATOMIC_RELAXED);
  if (forced >= 0) return static_cast<SimdPath>(forced);
  int detected = __atomic_load_n(&g_detected, __ATOMIC_RELAXED);
  if (detected < 0) {
    detected = static_cast<int>(Detect());
    __atomic_store_n(&g_detected, detected, __ATOMIC_RELAXED);
  }
  return static_cast<SimdPath>(detected);
}

bool ForcePath(SimdPath path) {
  if (!CpuHas(path)) return false;
  __atomic_store_n(&g_forced, static_cast<int>(path), __ATOMIC_RELAXED);
  return true;
}

}  // namespace imageprim
