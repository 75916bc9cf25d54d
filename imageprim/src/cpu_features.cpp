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

SimdPath g_forced = SimdPath::Reference;
bool g_is_forced = false;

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
  if (g_is_forced) return g_forced;
  static const SimdPath detected = Detect();
  return detected;
}

bool ForcePath(SimdPath path) {
  if (!CpuHas(path)) return false;
  g_forced = path;
  g_is_forced = true;
  return true;
}

}  // namespace imageprim
