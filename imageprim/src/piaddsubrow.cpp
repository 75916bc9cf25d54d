// Which add and subtract row kernels a call uses: the registry's.
#include "piaddsub.h"
#include "simd_paths.h"

namespace imageprim {

const AddSubKernels *AddSubKernelsFor(SimdPath path) {
  const SimdPathEntry *e = FindSimdPath(path);
  return e != nullptr && e->cpu_has() ? e->addsub : nullptr;
}

const AddSubKernels &ActiveAddSubKernels() { return *ActivePathEntry().addsub; }

}  // namespace imageprim
