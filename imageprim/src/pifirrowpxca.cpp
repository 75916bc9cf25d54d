// Row-filter routines: one row each, by the kernel of the active path.  The
// row is the byte job of fir_kernels.h with one pixel (1 or 3 bytes) between
// taps; the dedicated 3- and 5-tap routines reach kernels that hold the whole
// working kernel in registers.
#include "fir_kernels.h"
#include "pifir.h"

namespace {

// Builds the byte job with a tap stride of kChannels bytes and has RunRowPieces run it over width
// * kChannels bytes, so output byte q sums wk[j] * src[q + j * kChannels]. src must point at the
// first tap of the first output and carry (kernelSize - 1) * kChannels bytes past the row: width
// 4, three taps and one channel read src[0] to src[5].
template <bool kReciprocal, int kChannels>
inline void RowRoutine(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                       int32_t kernelSize, int32_t mult, int32_t shift) {
  // count stays 0 here because RunRowPieces sets it for each piece; Prepare has to run before any
  // kernel does, since it sets the narrow flag and, when mult > 1, the reciprocal limit that the
  // kernels read.
  imageprim::fir::Job job = {src, kChannels, dst, 0, wk, kernelSize, mult, shift};
  imageprim::fir::Prepare(job);
  // The byte count is formed in 64 bits, so width * 3 cannot overflow, and a zero or negative
  // width yields no pieces and writes nothing.
  imageprim::fir::RunRowPieces(imageprim::fir::Select(kReciprocal, kernelSize), job,
                               int64_t{width} * kChannels);
}

}  // namespace

extern "C" {

// The 3- and 5-tap entry points use the same RowRoutine as RFirN, so their kernel also comes from
// Select on kernelSize and the active path.
void RFir3_8u_C1S_Sfs(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                      int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<false, 1>(src, dst, width, wk, kernelSize, mult, shift);
}
// Sns is an alias of Sfs: the same code under a second name.
void RFir3_8u_C1S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t) __attribute__((alias("RFir3_8u_C1S_Sfs")));

void RFir3_8u_C1S(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                  int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<true, 1>(src, dst, width, wk, kernelSize, mult, shift);
}

void RFir5_8u_C1S_Sfs(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                      int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<false, 1>(src, dst, width, wk, kernelSize, mult, shift);
}
void RFir5_8u_C1S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t) __attribute__((alias("RFir5_8u_C1S_Sfs")));

void RFir5_8u_C1S(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                  int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<true, 1>(src, dst, width, wk, kernelSize, mult, shift);
}

void RFirN_8u_C1S_Sfs(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                      int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<false, 1>(src, dst, width, wk, kernelSize, mult, shift);
}
void RFirN_8u_C1S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t) __attribute__((alias("RFirN_8u_C1S_Sfs")));

void RFirN_8u_C1S(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                  int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<true, 1>(src, dst, width, wk, kernelSize, mult, shift);
}

// With a tap stride of 3 bytes, each channel's sums use only that channel's own samples.
void RFirN_8u_C3S_Sfs(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                      int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<false, 3>(src, dst, width, wk, kernelSize, mult, shift);
}
void RFirN_8u_C3S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t) __attribute__((alias("RFirN_8u_C3S_Sfs")));

void RFirN_8u_C3S(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                  int32_t kernelSize, int32_t mult, int32_t shift) {
  RowRoutine<true, 3>(src, dst, width, wk, kernelSize, mult, shift);
}

}  // extern "C"
