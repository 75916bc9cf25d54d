/* 8-bit image primitives: saturating scaled add and subtract, separable row
 * and column filters.
 *
 * Every image is passed as the address of the first byte of its region of
 * interest and a step in bytes between rows; one ImageSize gives the region's
 * size for every image of a call.  The library keeps no state, allocates
 * nothing and only touches memory inside the regions it is given (the
 * filters also rewrite the caller's kernel array while they run and restore
 * it before they return).
 *
 * Scale factors (the Sfs functions): the exact result v is scaled by 2^-scale,
 * rounded to nearest with halves up, and saturated to 0..255.  Any scale
 * factor is accepted.  Beyond -255..256 the kernels use the low eight bits of
 * the shift count (of scale - 1 for right scaling, of -scale for left
 * scaling), the same on every target: scale 257 gives the output of scale 1,
 * scale -256 that of scale 0, scale 0x7fffffff that of scale 255 (all zero),
 * scale -257 that of scale -1.
 */
#ifndef IMAGEPRIM_H
#define IMAGEPRIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IMAGEPRIM_API __attribute__((visibility("default")))
#else
#define IMAGEPRIM_API
#endif

typedef struct ImageSize {
  int32_t width;  /* pixels per row */
  int32_t height; /* rows */
} ImageSize;

/* Every function returns one of these; there are no positive values. */
typedef int32_t QeliStatus;

enum {
  STATUS_OK = 0,
  STATUS_BAD_SIZE = -6,
  STATUS_BAD_KERNEL_VALUE = -7,
  STATUS_NULL_POINTER = -8,
  STATUS_BAD_DIVISOR = -13,
  STATUS_BAD_STEP = -14,
  STATUS_BAD_ANCHOR = -34
};

/* Saturating add and subtract.  The image subtraction computes src2 - src1;
 * the constant subtraction computes src - value. */
IMAGEPRIM_API QeliStatus qeliAddC_8u_C1RSfs(const uint8_t *src, int32_t srcStep, uint8_t value,
                                            uint8_t *dst, int32_t dstStep, ImageSize roi,
                                            int32_t scale);
IMAGEPRIM_API QeliStatus qeliAdd_8u_C1RSfs(const uint8_t *src1, int32_t src1Step,
                                           const uint8_t *src2, int32_t src2Step, uint8_t *dst,
                                           int32_t dstStep, ImageSize roi, int32_t scale);
IMAGEPRIM_API QeliStatus qeliAddC_8u_C3RSfs(const uint8_t *src, int32_t srcStep,
                                            const uint8_t value[3], uint8_t *dst, int32_t dstStep,
                                            ImageSize roi, int32_t scale);
IMAGEPRIM_API QeliStatus qeliAdd_8u_C3RSfs(const uint8_t *src1, int32_t src1Step,
                                           const uint8_t *src2, int32_t src2Step, uint8_t *dst,
                                           int32_t dstStep, ImageSize roi, int32_t scale);
IMAGEPRIM_API QeliStatus qeliSubC_8u_C1RSfs(const uint8_t *src, int32_t srcStep, uint8_t value,
                                            uint8_t *dst, int32_t dstStep, ImageSize roi,
                                            int32_t scale);
IMAGEPRIM_API QeliStatus qeliSub_8u_C1RSfs(const uint8_t *src1, int32_t src1Step,
                                           const uint8_t *src2, int32_t src2Step, uint8_t *dst,
                                           int32_t dstStep, ImageSize roi, int32_t scale);
IMAGEPRIM_API QeliStatus qeliSubC_8u_C3RSfs(const uint8_t *src, int32_t srcStep,
                                            const uint8_t value[3], uint8_t *dst, int32_t dstStep,
                                            ImageSize roi, int32_t scale);
IMAGEPRIM_API QeliStatus qeliSub_8u_C3RSfs(const uint8_t *src1, int32_t src1Step,
                                           const uint8_t *src2, int32_t src2Step, uint8_t *dst,
                                           int32_t dstStep, ImageSize roi, int32_t scale);

/* Separable filters: every output is the convolution of kernelSize source
 * samples with the kernel (anchor is the tap that lines up with the output),
 * divided by divisor with rounding and saturated to 0..255.  The kernel
 * array must be writable: it holds the working kernel during the call and
 * its entry values again when the call returns. */
IMAGEPRIM_API QeliStatus qeliFilterRow_8u_C1R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                                              int32_t dstStep, ImageSize roi, int32_t *kernel,
                                              int32_t kernelSize, int32_t anchor, int32_t divisor);
IMAGEPRIM_API QeliStatus qeliFilterRow_8u_C3R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                                              int32_t dstStep, ImageSize roi, int32_t *kernel,
                                              int32_t kernelSize, int32_t anchor, int32_t divisor);
IMAGEPRIM_API QeliStatus qeliFilterColumn_8u_C1R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                                                 int32_t dstStep, ImageSize roi, int32_t *kernel,
                                                 int32_t kernelSize, int32_t anchor,
                                                 int32_t divisor);
IMAGEPRIM_API QeliStatus qeliFilterColumn_8u_C3R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                                                 int32_t dstStep, ImageSize roi, int32_t *kernel,
                                                 int32_t kernelSize, int32_t anchor,
                                                 int32_t divisor);

#ifdef __cplusplus
}
#endif

#endif /* IMAGEPRIM_H */
