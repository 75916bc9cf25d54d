#include "cpu_features.h"

#include <stdlib.h>
#include <string.h>

#include "simd_paths.h"

namespace imageprim {
namespace {

// The first path of the registry (best first) the CPU runs, from the one
// IMAGEPRIM_PATH names on when it is set.
SimdPath Detect() {
  const char *cap = getenv("IMAGEPRIM_PATH");
  bool allowed = cap == nullptr;
  for (int i = 0; i < kSimdPathCount; ++i) {
    const SimdPathEntry &e = kSimdPaths[i];
    if (!allowed && strcmp(cap, e.name) == 0) allowed = true;
    if (allowed && e.cpu_has()) return e.path;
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
  const SimdPathEntry *e = FindSimdPath(path);
  return e != nullptr ? e->name : "unknown";
}

bool PathSupported(SimdPath path) {
  const SimdPathEntry *e = FindSimdPath(path);
  return e != nullptr && e->cpu_has();
}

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
  if (!PathSupported(path)) return false;
  __atomic_store_n(&g_forced, static_cast<int>(path), __ATOMIC_RELAXED);
  return true;
}

}  // namespace imageprim
