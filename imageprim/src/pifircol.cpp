// Column-filter routine: one destination row, the byte job of fir_kernels.h
// with one source row between taps.  Three interleaved channels arrive as a
// row three times as wide.
#include "fir_kernels.h"
#include "pifir.h"

extern "C" {

void CFirN_8u_C1S_Sfs(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t width,
                      const int16_t *wk, int32_t kernelSize, int32_t mult, int32_t shift) {
  imageprim::fir::Job job = {src, srcStep, dst, width, wk, kernelSize, mult, shift};
  imageprim::fir::Prepare(job);
  imageprim::fir::Select(false, kernelSize)(job);
}
void CFirN_8u_C1S_Sns(const uint8_t *, int32_t, uint8_t *, int32_t, const int16_t *, int32_t,
                      int32_t, int32_t) __attribute__((alias("CFirN_8u_C1S_Sfs")));

void CFirN_8u_C1S(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t width,
                  const int16_t *wk, int32_t kernelSize, int32_t mult, int32_t shift) {
  imageprim::fir::Job job = {src, srcStep, dst, width, wk, kernelSize, mult, shift};
  imageprim::fir::Prepare(job);
  imageprim::fir::Select(true, kernelSize)(job);
}

}  // extern "C"
