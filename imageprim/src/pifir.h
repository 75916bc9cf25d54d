// Shared machinery of the row and column filters: argument check, working
// kernel, divisor modes, routine tables and the per-sample output rule.
#ifndef IMAGEPRIM_PIFIR_H
#define IMAGEPRIM_PIFIR_H

#include <stdint.h>

#include "imageprim.h"

// Kernels longer than this could overflow a signed 32-bit sum
// (255 * 32768 * 257 < 2^31); longer ones are summed in 64 bits.
#define FIR_MAX_32BIT_TAPS 257

extern "C" {

// One row of the row filter: src is the first source pixel of the first
// output's window, width counts pixels.
typedef void (*RowFirFn)(const uint8_t *src, uint8_t *dst, int32_t width, const int16_t *wk,
                         int32_t kernelSize, int32_t mult, int32_t shift);
// One destination row of the column filter: src is the top pixel of the first
// output's window, width counts bytes.
typedef void (*ColFirFn)(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t width,
                         const int16_t *wk, int32_t kernelSize, int32_t mult, int32_t shift);

// Indexed by 6 * mode + shape + (3 for three channels).
extern const RowFirFn RowFirTable[18];
// Indexed by 2 * mode + (1 for three channels).
extern const ColFirFn ColFirTable[6];

QeliStatus RCFilterParametersCheck(const uint8_t *src, int32_t srcStep, const uint8_t *dst,
                                   int32_t dstStep, int32_t width, int32_t height, int32_t minWidth,
                                   int32_t minHeight, const int32_t *kernel, int32_t kernelSize,
                                   int32_t anchor, int32_t divisor);
QeliStatus CheckFilter(const int32_t *kernel, int32_t kernelSize);
int16_t *ReverseKernel_32s16s(int32_t *kernel, int32_t kernelSize);
int32_t *ReverseKernel_16s32s(int16_t *wk, int32_t *kernel, int32_t kernelSize);
int32_t *ReverseKernel(int32_t *array, int32_t count);

void RFir3_8u_C1S_Sfs(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFir3_8u_C1S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFir3_8u_C1S(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t, int32_t);
void RFir5_8u_C1S_Sfs(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFir5_8u_C1S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFir5_8u_C1S(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t, int32_t);
void RFirN_8u_C1S_Sfs(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFirN_8u_C1S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFirN_8u_C1S(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t, int32_t);
void RFirN_8u_C3S_Sfs(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFirN_8u_C3S_Sns(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                      int32_t);
void RFirN_8u_C3S(const uint8_t *, uint8_t *, int32_t, const int16_t *, int32_t, int32_t, int32_t);
void CFirN_8u_C1S_Sfs(const uint8_t *, int32_t, uint8_t *, int32_t, const int16_t *, int32_t,
                      int32_t, int32_t);
void CFirN_8u_C1S_Sns(const uint8_t *, int32_t, uint8_t *, int32_t, const int16_t *, int32_t,
                      int32_t, int32_t);
void CFirN_8u_C1S(const uint8_t *, int32_t, uint8_t *, int32_t, const int16_t *, int32_t, int32_t,
                  int32_t);

}  // extern "C"

namespace imageprim {

// The divisor as the routines use it: mode 0 (1), 1 (2^n) or 2 (other).
struct FirDivisor {
  int32_t mode;
  int32_t mult;
  int32_t shift;
};
FirDivisor FirDivisorFor(int32_t divisor);

// Number of working-kernel entries: the taps rounded up to a multiple of 4.
inline int32_t FirPaddedTaps(int32_t kernelSize) { return (kernelSize + 3) & ~3; }

}  // namespace imageprim

#endif  // IMAGEPRIM_PIFIR_H
