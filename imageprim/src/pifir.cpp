// Filter entry points, their argument check, the working kernel and the
// routine tables.
#include "pifir.h"

#include <stddef.h>
#include <stdint.h>

#include "fir_kernels.h"

// The working kernel lives in the storage of the caller's int32_t array.
typedef int16_t __attribute__((may_alias)) AliasInt16;
typedef int32_t __attribute__((may_alias)) AliasInt32;

const RowFirFn RowFirTable[18] = {
    RFir3_8u_C1S_Sfs, RFir5_8u_C1S_Sfs, RFirN_8u_C1S_Sfs, RFirN_8u_C3S_Sfs, RFirN_8u_C3S_Sfs,
    RFirN_8u_C3S_Sfs, RFir3_8u_C1S_Sns, RFir5_8u_C1S_Sns, RFirN_8u_C1S_Sns, RFirN_8u_C3S_Sns,
    RFirN_8u_C3S_Sns, RFirN_8u_C3S_Sns, RFir3_8u_C1S,     RFir5_8u_C1S,     RFirN_8u_C1S,
    RFirN_8u_C3S,     RFirN_8u_C3S,     RFirN_8u_C3S,
};

const ColFirFn ColFirTable[6] = {
    CFirN_8u_C1S_Sfs, CFirN_8u_C1S_Sfs, CFirN_8u_C1S_Sns,
    CFirN_8u_C1S_Sns, CFirN_8u_C1S,     CFirN_8u_C1S,
};

QeliStatus CheckFilter(const int32_t *kernel, int32_t kernelSize) {
  for (int32_t i = 0; i < kernelSize; ++i) {
    if (kernel[i] < INT16_MIN || kernel[i] > INT16_MAX) return STATUS_BAD_KERNEL_VALUE;
  }
  return STATUS_OK;
}

QeliStatus RCFilterParametersCheck(const uint8_t *src, int32_t srcStep, const uint8_t *dst,
                                   int32_t dstStep, int32_t width, int32_t height, int32_t minWidth,
                                   int32_t minHeight, const int32_t *kernel, int32_t kernelSize,
                                   int32_t anchor, int32_t divisor) {
  if (src == nullptr || dst == nullptr || kernel == nullptr) return STATUS_NULL_POINTER;
  if (srcStep <= 0 || dstStep <= 0) return STATUS_BAD_STEP;
  if (width < minWidth || height < minHeight || kernelSize < 2) return STATUS_BAD_SIZE;
  if (anchor < 0 || anchor >= kernelSize) return STATUS_BAD_ANCHOR;
  if (divisor <= 0) return STATUS_BAD_DIVISOR;
  return CheckFilter(kernel, kernelSize);
}

namespace {

// Bytes from the array's start to the working kernel: the first multiple of 8.
inline uintptr_t WorkingKernelOffset(const int32_t *kernel) {
  return (8 - (reinterpret_cast<uintptr_t>(kernel) & 7)) & 7;
}

// Whether the padded working kernel fits inside the caller's array.  Only a
// two-tap array that starts 4 past a multiple of 8 has too little room.
inline bool WorkingKernelFits(const int32_t *kernel, int32_t kernelSize) {
  const uint64_t need = WorkingKernelOffset(kernel) + 2u * imageprim::FirPaddedTaps(kernelSize);
  return need <= 4u * static_cast<uint64_t>(kernelSize);
}

// Writes the reversed 16-bit working kernel at wk.  wk may overlap kernel at
// an offset of 0 or 4 bytes: entry i overwrites at most kernel[i / 2 + 1],
// so reading one coefficient ahead keeps every coefficient intact.
void BuildWorkingKernel(const AliasInt32 *kernel, int32_t kernelSize, AliasInt16 *wk) {
  int32_t next = kernel[0];
  for (int32_t i = 0; i < kernelSize; ++i) {
    const int32_t value = next;
    if (i + 1 < kernelSize) next = kernel[i + 1];
    wk[i] = static_cast<int16_t>(value);
  }
  for (int32_t i = kernelSize; i < imageprim::FirPaddedTaps(kernelSize); ++i) wk[i] = 0;
  for (int32_t lo = 0, hi = kernelSize - 1; lo < hi; ++lo, --hi) {
    const int16_t t = wk[lo];
    wk[lo] = wk[hi];
    wk[hi] = t;
  }
}

}  // namespace

int16_t *ReverseKernel_32s16s(int32_t *kernel, int32_t kernelSize) {
  AliasInt16 *wk = reinterpret_cast<AliasInt16 *>(reinterpret_cast<uint8_t *>(kernel) +
                                                  WorkingKernelOffset(kernel));
  BuildWorkingKernel(kernel, kernelSize, wk);
  return const_cast<int16_t *>(wk);
}

int32_t *ReverseKernel_16s32s(int16_t *wk, int32_t *kernel, int32_t kernelSize) {
  AliasInt16 *w = wk;
  AliasInt32 *k = kernel;
  for (int32_t lo = 0, hi = kernelSize - 1; lo < hi; ++lo, --hi) {
    const int16_t t = w[lo];
    w[lo] = w[hi];
    w[hi] = t;
  }
  // Widening from the top down: kernel[i] overwrites entries 2i-2 and 2i-1
  // (offset 4) or 2i and 2i+1 (offset 0), all already consumed, except that
  // kernel[1] covers entry 0 at offset 4, which is therefore read first.
  const int16_t first = w[0];
  for (int32_t i = kernelSize - 1; i > 0; --i) k[i] = w[i];
  k[0] = first;
  return kernel;
}

int32_t *ReverseKernel(int32_t *array, int32_t count) {
  for (int32_t lo = 0, hi = count - 1; lo < hi; ++lo, --hi) {
    const int32_t t = array[lo];
    array[lo] = array[hi];
    array[hi] = t;
  }
  return array;
}

namespace imageprim {

FirDivisor FirDivisorFor(int32_t divisor) {
  if (divisor == 1) return {0, 1, 0};
  if (((divisor - 1) & divisor) == 0) {
    int32_t n = 0;
    for (int32_t d = divisor; d > 1; d >>= 1) ++n;
    return {1, 1, n};
  }
  const uint64_t d = static_cast<uint64_t>(divisor);
  const uint64_t q = (uint64_t{1} << 32) / d;
  const uint64_t r = (uint64_t{1} << 32) % d;
  return {2, static_cast<int32_t>(2 * r > d ? q + 1 : q), 32};
}

}  // namespace imageprim

namespace {

// Working kernel of one call: in the caller's array where it fits, otherwise
// (two taps at 4 past a multiple of 8) in the call's own frame, leaving the
// caller's array untouched.
class WorkingKernel {
 public:
  WorkingKernel(int32_t *kernel, int32_t kernelSize)
      : kernel_(kernel), size_(kernelSize), in_array_(WorkingKernelFits(kernel, kernelSize)) {
    if (in_array_) {
      wk_ = ReverseKernel_32s16s(kernel, kernelSize);
    } else {
      BuildWorkingKernel(kernel, kernelSize, local_);
      wk_ = const_cast<int16_t *>(local_);
    }
  }
  ~WorkingKernel() {
    if (in_array_) ReverseKernel_16s32s(wk_, kernel_, size_);
  }
  WorkingKernel(const WorkingKernel &) = delete;
  WorkingKernel &operator=(const WorkingKernel &) = delete;
  const int16_t *get() const { return wk_; }

 private:
  int32_t *kernel_;
  int32_t size_;
  bool in_array_;
  int16_t *wk_ = nullptr;
  // Big enough for any kernel that can miss its array: 5 taps or fewer.
  alignas(8) AliasInt16 local_[8] = {};
};

// Rows of one call: the kernel chosen and the job prepared once, then one
// kernel run per row over its byte jobs.
void FilterRows(const uint8_t *first, ptrdiff_t tapStride, int32_t srcStep, uint8_t *dst,
                int32_t dstStep, ImageSize roi, int32_t channels, const int16_t *wk,
                int32_t kernelSize, const imageprim::FirDivisor &div) {
  namespace fir = imageprim::fir;
  const fir::Kernel kernel = fir::Select(div.mode == 2, kernelSize);
  fir::Job job = {first, tapStride, dst, 0, wk, kernelSize, div.mult, div.shift};
  fir::Prepare(job);
  const int64_t rowBytes = int64_t{roi.width} * channels;
  for (int32_t y = 0; y < roi.height; ++y) {
    fir::RunRowPieces(kernel, job, rowBytes);
    job.base += srcStep;
    job.dst += dstStep;
  }
}

QeliStatus FilterRow(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep,
                     ImageSize roi, int32_t *kernel, int32_t kernelSize, int32_t anchor,
                     int32_t divisor, int32_t channels) {
  const QeliStatus status = RCFilterParametersCheck(
      src, srcStep, dst, dstStep, roi.width, roi.height, 1, 1, kernel, kernelSize, anchor, divisor);
  if (status != STATUS_OK) return status;
  const imageprim::FirDivisor div = imageprim::FirDivisorFor(divisor);
  const WorkingKernel wk(kernel, kernelSize);
  const uint8_t *s = src + static_cast<ptrdiff_t>(anchor - kernelSize + 1) * channels;
  FilterRows(s, channels, srcStep, dst, dstStep, roi, channels, wk.get(), kernelSize, div);
  return STATUS_OK;
}

QeliStatus FilterColumn(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep,
                        ImageSize roi, int32_t *kernel, int32_t kernelSize, int32_t anchor,
                        int32_t divisor, int32_t channels) {
  const QeliStatus status = RCFilterParametersCheck(
      src, srcStep, dst, dstStep, roi.width, roi.height, 1, 1, kernel, kernelSize, anchor, divisor);
  if (status != STATUS_OK) return status;
  const imageprim::FirDivisor div = imageprim::FirDivisorFor(divisor);
  const WorkingKernel wk(kernel, kernelSize);
  const uint8_t *top = src - static_cast<ptrdiff_t>(srcStep) * (kernelSize - 1 - anchor);
  // Three interleaved channels never mix across columns: one row 3x as wide.
  FilterRows(top, srcStep, srcStep, dst, dstStep, roi, channels, wk.get(), kernelSize, div);
  return STATUS_OK;
}

}  // namespace

extern "C" {

QeliStatus qeliFilterRow_8u_C1R(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep,
                                ImageSize roi, int32_t *kernel, int32_t kernelSize, int32_t anchor,
                                int32_t divisor) {
  return FilterRow(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor, 1);
}

QeliStatus qeliFilterRow_8u_C3R(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep,
                                ImageSize roi, int32_t *kernel, int32_t kernelSize, int32_t anchor,
                                int32_t divisor) {
  return FilterRow(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor, 3);
}

QeliStatus qeliFilterColumn_8u_C1R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                                   int32_t dstStep, ImageSize roi, int32_t *kernel,
                                   int32_t kernelSize, int32_t anchor, int32_t divisor) {
  return FilterColumn(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor, 1);
}

QeliStatus qeliFilterColumn_8u_C3R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                                   int32_t dstStep, ImageSize roi, int32_t *kernel,
                                   int32_t kernelSize, int32_t anchor, int32_t divisor) {
  return FilterColumn(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor, 3);
}

}  // extern "C"
