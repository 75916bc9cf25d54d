/*
 * Picks the row-kernel set the rest of the program calls. The portable set is always runnable; the
 * iWMMXt set is runnable only on ARM when the hardware capabilities in the auxiliary vector report
 * that unit. On first use the choice falls on the last runnable set in kAllSets, unless
 * use_image_kernels has set one.
 */
#include "image_kernels.h"

#if defined(__arm__)
#include <sys/auxv.h>
#ifndef HWCAP_IWMMXT
#define HWCAP_IWMMXT (1 << 9)
#endif
#endif

namespace {

bool runnable(const image_kernel_set &set) {
#if defined(__arm__)
  if (&set == &kIwmmxtKernels) return (getauxval(AT_HWCAP) & HWCAP_IWMMXT) != 0;
#endif
  return &set == &kPortableKernels;
}

const image_kernel_set *const kAllSets[] = {
    &kPortableKernels,
#if defined(__arm__)
    &kIwmmxtKernels,
#endif
};

// Null until first asked; a plain pointer (no guarded static) so the tool
// needs no C++ runtime support.
const image_kernel_set *g_chosen = nullptr;

}  // namespace

const image_kernel_set *runnable_kernel_set(int index) {
  for (const image_kernel_set *set : kAllSets) {
    // index drops only on runnable sets, so index 0 is always the portable set.
    if (runnable(*set) && index-- == 0) return set;
  }
  return nullptr;
}

const image_kernel_set &image_kernels() {
  if (g_chosen == nullptr) {
    for (int i = 0; runnable_kernel_set(i) != nullptr; ++i) g_chosen = runnable_kernel_set(i);
  }
  return *g_chosen;
}

void use_image_kernels(const image_kernel_set &set) { g_chosen = &set; }
