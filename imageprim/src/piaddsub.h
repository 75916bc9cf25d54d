// Internals shared by the saturating add and subtract: the per-sample rules,
// the row-kernel table each code path fills in, and the row-walking workers.
#ifndef IMAGEPRIM_PIADDSUB_H
#define IMAGEPRIM_PIADDSUB_H

#include <stddef.h>
#include <stdint.h>

#include "cpu_features.h"
#include "imageprim.h"

namespace imageprim {

// ---- Per-sample rules ------------------------------------------------------
// a is the operand taken away by subtraction (src1 or the constant), b the
// one it is taken from.

static inline unsigned AddValue(unsigned a, unsigned b) { return a + b; }
static inline unsigned SubValue(unsigned a, unsigned b) { return b > a ? b - a : 0; }

// Scale 0.
static inline uint8_t ScaleNone(unsigned v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

// Scale s above 0: ((v >> (s - 1)) + 1) >> 1, with only the low eight bits of
// s - 1 used so that any s gives the same result on every target.
static inline uint8_t ScaleRight(unsigned v, int32_t s) {
  unsigned r = (static_cast<uint32_t>(s) - 1u) & 255u;
  if (r > 15) r = 15;  // v < 2^9, so every larger shift gives 0 as well
  return static_cast<uint8_t>(((v >> r) + 1) >> 1);
}

// Scale -n below 0: min(v << n, 255), with only the low eight bits of n used.
static inline uint8_t ScaleLeft(unsigned v, int32_t n) {
  unsigned k = static_cast<uint32_t>(n) & 255u;
  if (k > 8) k = 8;  // any non-zero v already saturates at 8
  v <<= k;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// ---- Row kernels -------------------------------------------------------------
// One table per code path; the names in each path's namespace follow
// owni_<Op>_8u_<Layout><Kind>.  Lengths are bytes for C1 rows (also used for
// three-channel images) and pixels for the three-channel constant rows, whose
// first argument is the constant pattern (kPatternBytes, 8-byte aligned).

using ConstRowFn = void (*)(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len);
using ConstRowSFn = void (*)(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,
                             int32_t shift);
using ImageRowFn = void (*)(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len);
using ImageRowSFn = void (*)(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len,
                             int32_t shift);
using PatternRowFn = void (*)(const uint8_t *pattern, const uint8_t *src, uint8_t *dst,
                              int32_t width);
using PatternRowSFn = void (*)(const uint8_t *pattern, const uint8_t *src, uint8_t *dst,
                               int32_t width, int32_t shift);

struct AddSubKernels {
  ConstRowFn addc_c1_row;
  ConstRowSFn addc_c1_sr;
  ConstRowSFn addc_c1_sl;
  ImageRowFn add_c1_row;
  ImageRowSFn add_c1_sr;
  ImageRowSFn add_c1_sl;
  PatternRowFn addc_c3_row;
  PatternRowSFn addc_c3_sr;
  PatternRowSFn addc_c3_sl;
  ConstRowFn subc_c1_row;
  ConstRowSFn subc_c1_sr;
  ConstRowSFn subc_c1_sl;
  ImageRowFn sub_c1_row;
  ImageRowSFn sub_c1_sr;
  ImageRowSFn sub_c1_sl;
  PatternRowFn subc_c3_row;
  PatternRowSFn subc_c3_sr;
  PatternRowSFn subc_c3_sl;
};

// The kernels of one path, or null when this build does not contain it.
const AddSubKernels *AddSubKernelsFor(SimdPath path);
// The kernels of ActivePath(): the single place a call picks its kernels.
const AddSubKernels &ActiveAddSubKernels();

// Each path's table, defined beside its kernels.
namespace ref {
extern const AddSubKernels kAddSubKernels;
}
namespace portable {
extern const AddSubKernels kAddSubKernels;
}
#if defined(__x86_64__)
namespace sse2 {
extern const AddSubKernels kAddSubKernels;
}
namespace avx2 {
extern const AddSubKernels kAddSubKernels;
}
namespace avx512 {
extern const AddSubKernels kAddSubKernels;
}
#endif
#if defined(__arm__)
namespace iwmmxt {
extern const AddSubKernels kAddSubKernels;
}
#endif

// ---- Workers -----------------------------------------------------------------
// Called after the argument checks; they walk the rows and always return 0.

QeliStatus owni_AddC_8u_C1RSfs(uint8_t value, const uint8_t *src, int32_t srcStep, uint8_t *dst,
                               int32_t dstStep, int32_t width, int32_t height, int32_t scale);
QeliStatus owni_Add_8u_C1RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale);
QeliStatus owni_AddC_8u_C3RSfs(const uint8_t *value, const uint8_t *src, int32_t srcStep,
                               uint8_t *dst, int32_t dstStep, int32_t width, int32_t height,
                               int32_t scale);
QeliStatus owni_Add_8u_C3RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale);
QeliStatus owni_SubC_8u_C1RSfs(uint8_t value, const uint8_t *src, int32_t srcStep, uint8_t *dst,
                               int32_t dstStep, int32_t width, int32_t height, int32_t scale);
QeliStatus owni_Sub_8u_C1RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale);
QeliStatus owni_SubC_8u_C3RSfs(const uint8_t *value, const uint8_t *src, int32_t srcStep,
                               uint8_t *dst, int32_t dstStep, int32_t width, int32_t height,
                               int32_t scale);
QeliStatus owni_Sub_8u_C3RSfs(const uint8_t *src1, int32_t src1Step, const uint8_t *src2,
                              int32_t src2Step, uint8_t *dst, int32_t dstStep, int32_t width,
                              int32_t height, int32_t scale);

// ---- Argument checks, in the library's order --------------------------------

static inline QeliStatus CheckOneSource(const void *src, int32_t srcStep, const void *extra,
                                        const void *dst, int32_t dstStep, ImageSize roi) {
  if (src == nullptr || extra == nullptr || dst == nullptr) return STATUS_NULL_POINTER;
  if (srcStep <= 0 || dstStep <= 0) return STATUS_BAD_STEP;
  if (roi.width <= 0 || roi.height <= 0) return STATUS_BAD_SIZE;
  return STATUS_OK;
}

static inline QeliStatus CheckTwoSources(const void *src1, int32_t src1Step, const void *src2,
                                         int32_t src2Step, const void *dst, int32_t dstStep,
                                         ImageSize roi) {
  if (src1 == nullptr || src2 == nullptr || dst == nullptr) return STATUS_NULL_POINTER;
  if (src1Step <= 0 || src2Step <= 0 || dstStep <= 0) return STATUS_BAD_STEP;
  if (roi.width <= 0 || roi.height <= 0) return STATUS_BAD_SIZE;
  return STATUS_OK;
}

// The shift count an SLRow kernel gets for a negative scale, without the
// overflow of -INT32_MIN.
static inline int32_t LeftShiftCount(int32_t scale) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(scale));
}

// The three-channel constant pattern: the 24-byte run of eight copies of
// value[0..2], repeated nine times.  The 64-bit kernels read the first run
// only; the wide host kernels load three vectors of up to 64 bytes at any
// channel phase straight from it instead of assembling them on every row.
constexpr int kPatternBytes = 9 * 24;

static inline void BuildPattern(const uint8_t *value, uint8_t *pattern) {
  for (int i = 0; i < kPatternBytes; ++i) pattern[i] = value[i % 3];
}

// ---- Row walking shared by the workers ------------------------------------------
// The kernel is chosen once from the sign of the scale factor, then called
// once per row, top to bottom.

// When every image is stored without gaps between rows, the rows form one
// long row with the same bytes in the same places, and the kernel runs once
// for all of them.  The three-channel constant rows stay in phase because a
// row is a whole number of pixels.
static inline void JoinRows(int64_t row_bytes, bool contiguous, int32_t &len, int32_t &height) {
  if (contiguous && height > 1 && row_bytes * height <= INT32_MAX) {
    len *= height;
    height = 1;
  }
}

// row_bytes is wide: three channels of more than 715,827,882 pixels need
// more than 32 bits.
template <class A, class RowFn, class RowSFn>
void WalkOneSource(RowFn row, RowSFn right, RowSFn left, A operand, const uint8_t *src,
                   int32_t srcStep, uint8_t *dst, int32_t dstStep, int32_t len, int64_t row_bytes,
                   int32_t height, int32_t scale) {
  JoinRows(row_bytes, srcStep == row_bytes && dstStep == row_bytes, len, height);
  if (scale > 0) {
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
      right(operand, src, dst, len, scale);
      if (y + 1 == height) break;  // no address past the last row is formed
    }
  } else if (scale < 0) {
    const int32_t n = LeftShiftCount(scale);
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
      left(operand, src, dst, len, n);
      if (y + 1 == height) break;
    }
  } else {
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
      row(operand, src, dst, len);
      if (y + 1 == height) break;
    }
  }
}

template <class RowFn, class RowSFn>
void WalkTwoSources(RowFn row, RowSFn right, RowSFn left, const uint8_t *src1, int32_t src1Step,
                    const uint8_t *src2, int32_t src2Step, uint8_t *dst, int32_t dstStep,
                    int32_t len, int32_t height, int32_t scale) {
  JoinRows(len, src1Step == len && src2Step == len && dstStep == len, len, height);
  if (scale > 0) {
    for (int32_t y = 0; y < height; ++y, src1 += src1Step, src2 += src2Step, dst += dstStep) {
      right(src1, src2, dst, len, scale);
      if (y + 1 == height) break;
    }
  } else if (scale < 0) {
    const int32_t n = LeftShiftCount(scale);
    for (int32_t y = 0; y < height; ++y, src1 += src1Step, src2 += src2Step, dst += dstStep) {
      left(src1, src2, dst, len, n);
      if (y + 1 == height) break;
    }
  } else {
    for (int32_t y = 0; y < height; ++y, src1 += src1Step, src2 += src2Step, dst += dstStep) {
      row(src1, src2, dst, len);
      if (y + 1 == height) break;
    }
  }
}

// Both images of a three-channel call share the layout and every byte is
// treated alike, so a three-channel row is a one-channel row three times as
// long.  Rows whose byte length does not fit the kernels' length go in
// strips of whole pixels.
template <class RowFn, class RowSFn>
void WalkThreeChannelImages(RowFn row, RowSFn right, RowSFn left, const uint8_t *src1,
                            int32_t src1Step, const uint8_t *src2, int32_t src2Step, uint8_t *dst,
                            int32_t dstStep, int32_t width, int32_t height, int32_t scale) {
  constexpr int32_t kStrip = INT32_MAX / 3;
  for (int32_t x = 0; x < width; x += kStrip) {
    const int32_t w = width - x < kStrip ? width - x : kStrip;
    const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
    WalkTwoSources(row, right, left, src1 + at, src1Step, src2 + at, src2Step, dst + at, dstStep,
                   3 * w, height, scale);
    if (width - x <= kStrip) break;
  }
}

}  // namespace imageprim

#endif  // IMAGEPRIM_PIADDSUB_H
