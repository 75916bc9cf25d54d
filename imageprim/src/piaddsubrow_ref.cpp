// The plain per-sample form of the add and subtract row kernels: the
// reference every vector path is tested against, and a path of its own.
#include <stddef.h>

#include "piaddsub.h"

namespace imageprim {
namespace ref {

// Computes one row of byte samples at a time, each output from the inputs at the same index.
// AddValue or SubValue forms an unsigned intermediate from two operands. ScaleNone, ScaleRight or
// ScaleLeft then turns it into the stored byte, the last two using the caller's shift. The second
// operand is a single constant, a second row, or a three-byte pattern cycled across interleaved
// three-channel pixels. The eighteen functions differ only in that operand, the operation and the
// scaling, and kAddSubKernels gathers them into one table.
void owni_AddC_8u_C1Row(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len) {
  // A len of zero or less writes nothing. Each dst[i] is written only after src[i] is read, and no
  // other index is touched, so dst may be the same buffer as src.
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = AddValue(value, src[i]);
    dst[i] = ScaleNone(v);
  }
}

void owni_Add_8u_C1Row(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = AddValue(src1[i], src2[i]);
    dst[i] = ScaleNone(v);
  }
}

void owni_AddC_8u_C3Row(const uint8_t *pattern, const uint8_t *src, uint8_t *dst, int32_t width) {
  // width counts pixels, so the loop covers 3 * width bytes. Widening to size_t first keeps the
  // product from overflowing int32_t: a width of 800,000,000 gives 2,400,000,000 bytes, which
  // would not fit.
  const size_t n = 3 * static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    // i % 3 picks the pattern byte for the sample's channel. With width 2, i runs 0..5 and uses
    // pattern[0], [1], [2], [0], [1], [2], so every pixel gets the same three per-channel
    // constants.
    const unsigned v = AddValue(pattern[i % 3], src[i]);
    dst[i] = ScaleNone(v);
  }
}

void owni_AddC_8u_C1SRRow(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,
                          int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = AddValue(value, src[i]);
    // shift is passed on without any check here, so its accepted range is whatever ScaleRight
    // handles.
    dst[i] = ScaleRight(v, shift);
  }
}

void owni_Add_8u_C1SRRow(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len,
                         int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = AddValue(src1[i], src2[i]);
    dst[i] = ScaleRight(v, shift);
  }
}

void owni_AddC_8u_C3SRRow(const uint8_t *pattern, const uint8_t *src, uint8_t *dst, int32_t width,
                          int32_t shift) {
  const size_t n = 3 * static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = AddValue(pattern[i % 3], src[i]);
    dst[i] = ScaleRight(v, shift);
  }
}

void owni_AddC_8u_C1SLRow(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,
                          int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = AddValue(value, src[i]);
    dst[i] = ScaleLeft(v, shift);
  }
}

void owni_Add_8u_C1SLRow(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len,
                         int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = AddValue(src1[i], src2[i]);
    dst[i] = ScaleLeft(v, shift);
  }
}

void owni_AddC_8u_C3SLRow(const uint8_t *pattern, const uint8_t *src, uint8_t *dst, int32_t width,
                          int32_t shift) {
  const size_t n = 3 * static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = AddValue(pattern[i % 3], src[i]);
    dst[i] = ScaleLeft(v, shift);
  }
}

void owni_SubC_8u_C1Row(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    // The constant goes first and the sample second, matching the src1, src2 order of the two-row
    // form. Swapping them changes the result because SubValue is not assumed symmetric.
    const unsigned v = SubValue(value, src[i]);
    dst[i] = ScaleNone(v);
  }
}

void owni_Sub_8u_C1Row(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = SubValue(src1[i], src2[i]);
    dst[i] = ScaleNone(v);
  }
}

void owni_SubC_8u_C3Row(const uint8_t *pattern, const uint8_t *src, uint8_t *dst, int32_t width) {
  const size_t n = 3 * static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = SubValue(pattern[i % 3], src[i]);
    dst[i] = ScaleNone(v);
  }
}

void owni_SubC_8u_C1SRRow(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,
                          int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = SubValue(value, src[i]);
    dst[i] = ScaleRight(v, shift);
  }
}

void owni_Sub_8u_C1SRRow(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len,
                         int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = SubValue(src1[i], src2[i]);
    dst[i] = ScaleRight(v, shift);
  }
}

void owni_SubC_8u_C3SRRow(const uint8_t *pattern, const uint8_t *src, uint8_t *dst, int32_t width,
                          int32_t shift) {
  const size_t n = 3 * static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    // Same per-channel cycling as the unscaled three-channel form, with the shift applied after
    // SubValue.
    const unsigned v = SubValue(pattern[i % 3], src[i]);
    dst[i] = ScaleRight(v, shift);
  }
}

void owni_SubC_8u_C1SLRow(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,
                          int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = SubValue(value, src[i]);
    dst[i] = ScaleLeft(v, shift);
  }
}

void owni_Sub_8u_C1SLRow(const uint8_t *src1, const uint8_t *src2, uint8_t *dst, int32_t len,
                         int32_t shift) {
  for (int32_t i = 0; i < len; ++i) {
    const unsigned v = SubValue(src1[i], src2[i]);
    dst[i] = ScaleLeft(v, shift);
  }
}

void owni_SubC_8u_C3SLRow(const uint8_t *pattern, const uint8_t *src, uint8_t *dst, int32_t width,
                          int32_t shift) {
  const size_t n = 3 * static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = SubValue(pattern[i % 3], src[i]);
    dst[i] = ScaleLeft(v, shift);
  }
}

// The initializer is positional, so this order must match the member order of AddSubKernels. The
// order is add then subtract; within each, constant C1, two-row C1, then constant C3, each as
// unscaled, right-shift and left-shift. A swap between kernels of the same signature, such as an
// add and its matching subtract, still compiles but routes calls to the wrong kernel.
const AddSubKernels kAddSubKernels = {
    owni_AddC_8u_C1Row,   owni_AddC_8u_C1SRRow, owni_AddC_8u_C1SLRow, owni_Add_8u_C1Row,
    owni_Add_8u_C1SRRow,  owni_Add_8u_C1SLRow,  owni_AddC_8u_C3Row,   owni_AddC_8u_C3SRRow,
    owni_AddC_8u_C3SLRow, owni_SubC_8u_C1Row,   owni_SubC_8u_C1SRRow, owni_SubC_8u_C1SLRow,
    owni_Sub_8u_C1Row,    owni_Sub_8u_C1SRRow,  owni_Sub_8u_C1SLRow,  owni_SubC_8u_C3Row,
    owni_SubC_8u_C3SRRow, owni_SubC_8u_C3SLRow};

}  // namespace ref
}  // namespace imageprim
