// Which add and subtract row kernels a call uses.
#include "cpu_features.h"
#include "piaddsub.h"

namespace imageprim {

const AddSubKernels *AddSubKernelsFor(SimdPath path) {
  if (!PathSupported(path)) return nullptr;
  switch (path) {
    case SimdPath::Reference:
      return &ref::kAddSubKernels;
    case SimdPath::Portable:
      return &portable::kAddSubKernels;
#if defined(__x86_64__)
    case SimdPath::Sse2:
      return &sse2::kAddSubKernels;
    case SimdPath::Avx2:
      return &avx2::kAddSubKernels;
    case SimdPath::Avx512:
      return &avx512::kAddSubKernels;
#endif
#if defined(__arm__)
    case SimdPath::Iwmmxt:
      return &iwmmxt::kAddSubKernels;
#endif
    default:
      return nullptr;
  }
}

const AddSubKernels &ActiveAddSubKernels() {
  const AddSubKernels *k = AddSubKernelsFor(ActivePath());
  return k != nullptr ? *k : ref::kAddSubKernels;
}

}  // namespace imageprim
