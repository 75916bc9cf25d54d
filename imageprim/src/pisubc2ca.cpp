// Row-walking workers of the saturating sub: pick the row kernel once per call
// from the sign of the scale factor and the active code path, then run it on
// every row.
#include <stddef.h>
#include <stdint.h>

#include "piaddsub.h"

namespace imageprim {

// The kernel set is read once per call, not once per row; for one channel the byte width given to
// the walk equals the pixel width.
QeliStatus owni_SubC_8u_C1RSfs(uint8_t value, const uint8_t *src, int32_t srcStep, uint8_t *dst,
                               int32_t dstStep, int32_t width, int32_t height, int32_t scale) {
  const AddSubKernels &k = ActiveAddSubKernels();
  WalkOneSource(k.subc_c1_row, k.subc_c1_sr, k.subc_c1_sl, value, src, srcStep, dst, dstStep, width,
                width, height, scale);
  // Each worker returns STATUS_OK, because the public entry points do the argument checks before
  // calling it.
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
  // The three channel values are expanded into a stack buffer that lasts only for this call, and
  // the walk hands it to the kernels instead of a single value.
  alignas(8) uint8_t pattern[kPatternBytes];
  BuildPattern(value, pattern);
  const AddSubKernels &k = ActiveAddSubKernels();
  WalkOneSource(k.subc_c3_row, k.subc_c3_sr, k.subc_c3_sl, static_cast<const uint8_t *>(pattern),
                src, srcStep, dst, dstStep, width, 3 * int64_t{width}, height, scale);
  return STATUS_OK;
}

QeliStatus owni_Sub_8u_C3RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale) {
  const AddSubKernels &k = ActiveAddSubKernels();
  // Saturating byte subtraction does not depend on channel layout, so the one-channel row kernels
  // serve here.
  WalkThreeChannelImages(k.sub_c1_row, k.sub_c1_sr, k.sub_c1_sl, src1, src1Step, src2, src2Step,
                         dst, dstStep, width, height, scale);
  return STATUS_OK;
}

}  // namespace imageprim
