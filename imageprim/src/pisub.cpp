// Public entry points of the saturating sub: check the arguments in the
// library's order, then hand over to the worker.
#include "imageprim.h"
#include "piaddsub.h"

using imageprim::CheckOneSource;
using imageprim::CheckTwoSources;
using imageprim::owni_Sub_8u_C1RSfs;
using imageprim::owni_Sub_8u_C3RSfs;
using imageprim::owni_SubC_8u_C1RSfs;
using imageprim::owni_SubC_8u_C3RSfs;

extern "C" {

// The arguments are checked first, and any status other than STATUS_OK returns before the worker
// writes a pixel; the one-channel constant is a plain byte, so src goes in the check's third slot,
// where the three-channel call passes its value array.
QeliStatus qeliSubC_8u_C1RSfs(const uint8_t *src, int32_t srcStep, uint8_t value, uint8_t *dst,
                              int32_t dstStep, ImageSize roi, int32_t scale) {
  const QeliStatus status = CheckOneSource(src, srcStep, src, dst, dstStep, roi);
  if (status != STATUS_OK) return status;
  // The worker takes the constant first and gets the ROI as separate width and height; scale
  // reaches it with no check here.
  return owni_SubC_8u_C1RSfs(value, src, srcStep, dst, dstStep, roi.width, roi.height, scale);
}

QeliStatus qeliSub_8u_C1RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                             int32_t src2Step, uint8_t *dst, int32_t dstStep, ImageSize roi,
                             int32_t scale) {
  // Both sources and the destination are checked in a single call.
  const QeliStatus status = CheckTwoSources(src1, src1Step, src2, src2Step, dst, dstStep, roi);
  if (status != STATUS_OK) return status;
  return owni_Sub_8u_C1RSfs(src1, src1Step, src2, src2Step, dst, dstStep, roi.width, roi.height,
                            scale);
}

QeliStatus qeliSubC_8u_C3RSfs(const uint8_t *src, int32_t srcStep, const uint8_t value[3],
                              uint8_t *dst, int32_t dstStep, ImageSize roi, int32_t scale) {
  // value points at three bytes, one per channel, and goes to the check along with the images.
  const QeliStatus status = CheckOneSource(src, srcStep, value, dst, dstStep, roi);
  if (status != STATUS_OK) return status;
  return owni_SubC_8u_C3RSfs(value, src, srcStep, dst, dstStep, roi.width, roi.height, scale);
}

QeliStatus qeliSub_8u_C3RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                             int32_t src2Step, uint8_t *dst, int32_t dstStep, ImageSize roi,
                             int32_t scale) {
  // This uses the same check as the one-channel sub; only the worker differs.
  const QeliStatus status = CheckTwoSources(src1, src1Step, src2, src2Step, dst, dstStep, roi);
  if (status != STATUS_OK) return status;
  return owni_Sub_8u_C3RSfs(src1, src1Step, src2, src2Step, dst, dstStep, roi.width, roi.height,
                            scale);
}

}  // extern "C"
