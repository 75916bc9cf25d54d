// Row-walking workers of the saturating sub: pick the row kernel once per call
// from the sign of the scale factor and the active code path, then run it on
// every row.
#include <stddef.h>
#include <stdint.h>

#include "piaddsub.h"

namespace imageprim {

QeliStatus owni_SubC_8u_C1RSfs(uint8_t value, const uint8_t *src, int32_t srcStep, uint8_t *dst,
                               int32_t dstStep, int32_t width, int32_t height, int32_t scale) {
  const AddSubKernels &k = ActiveAddSubKernels();
  WalkOneSource(k.subc_c1_row, k.subc_c1_sr, k.subc_c1_sl, value, src, srcStep, dst, dstStep, width,
                width, height, scale);
  return STATUS_OK;
}

QeliStatus owni_Sub_8u_C1RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale) {
  const AddSubKernels &k = ActiveAddSubKernels();
  WalkTwoSources(k.sub_c1_row, k.sub_c1_sr, k.sub_c1_sl, src1, src1Step, src2, src2Step, dst,
                 dstStep, width, height, scale);
  return STATUS_OK;
}

QeliStatus owni_SubC_8u_C3RSfs(const uint8_t *value, const uint8_t *src, int32_t srcStep,
                               uint8_t *dst, int32_t dstStep, int32_t width, int32_t height,
                               int32_t scale) {
  alignas(8) uint8_t pattern[kPatternBytes];
  BuildPattern(value, pattern);
  const AddSubKernels &k = ActiveAddSubKernels();
  WalkOneSource(k.subc_c3_row, k.subc_c3_sr, k.subc_c3_sl, static_cast<const uint8_t *>(pattern),
                src, srcStep, dst, dstStep, width, 3 * width, height, scale);
  return STATUS_OK;
}

// Both images share the layout and every byte is treated alike, so a
// three-channel row is a one-channel row three times as long.
QeliStatus owni_Sub_8u_C3RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale) {
  const AddSubKernels &k = ActiveAddSubKernels();
  // Rows whose byte length does not fit the kernels' length go in strips of
  // whole pixels.
  constexpr int32_t kStrip = INT32_MAX / 3;
  for (int32_t x = 0; x < width; x += kStrip) {
    const int32_t w = width - x < kStrip ? width - x : kStrip;
    const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
    WalkTwoSources(k.sub_c1_row, k.sub_c1_sr, k.sub_c1_sl, src1 + at, src1Step, src2 + at, src2Step,
                   dst + at, dstStep, 3 * w, height, scale);
    if (width - x <= kStrip) break;
  }
  return STATUS_OK;
}

}  // namespace imageprim
