// The registry of the library's code paths: one entry per path this build
// contains, best first.  Detection, IMAGEPRIM_PATH, the kernel choice of
// every call and the tests all read it, so a new path is one entry here plus
// its kernel files.
#ifndef IMAGEPRIM_SIMD_PATHS_H
#define IMAGEPRIM_SIMD_PATHS_H

#include "cpu_features.h"
#include "fir_kernels.h"
#include "piaddsub.h"

namespace imageprim {

// The filter kernels of a path; a null slot takes the per-sample reference.
struct FirKernels {
  fir::Kernel shift;
  fir::Kernel recip;
};

struct SimdPathEntry {
  SimdPath path;
  const char *name;  // as IMAGEPRIM_PATH spells it
  bool (*cpu_has)();
  const AddSubKernels *addsub;
  FirKernels fir;
};

extern const SimdPathEntry kSimdPaths[];
extern const int kSimdPathCount;

// The entry of a path, or null when this build does not contain it.
const SimdPathEntry *FindSimdPath(SimdPath path);
// The entry of ActivePath(): the single place a call picks its kernels.
const SimdPathEntry &ActivePathEntry();

}  // namespace imageprim

#endif  // IMAGEPRIM_SIMD_PATHS_H
