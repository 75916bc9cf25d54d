// The row kernels behind saving and Bayer conversion, one set per
// instruction set, chosen once from the processor's capabilities.  Frame
// lines are read as 32-bit words, one four-byte group each.
#ifndef PIXTAKE_IMAGE_KERNELS_H
#define PIXTAKE_IMAGE_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "pixel_formats.h"

// `count` groups into two bytes each of `full` and one each of `to_file1`
// and `to_file2`.
typedef void (*split_fn)(const uint32_t *groups, unsigned char *full, unsigned char *to_file1,
                         unsigned char *to_file2, size_t count, group_split split);

// Demosaic algorithm 0 of one row pair: the even mosaic row of cell line `l`
// into `top`, the odd row (which also reads cell line `n`) into `bottom`,
// `pairs` pixel pairs of 6 bytes each.  Reads groups 0 to pairs of both lines.
typedef void (*window_rows_fn)(const uint32_t *l, const uint32_t *n, unsigned char *top,
                               unsigned char *bottom, size_t pairs);

// False colour of one cell line: `groups` groups, 6 bytes each to the even
// row and to the odd row.
typedef void (*false_colour_fn)(const uint32_t *l, unsigned char *even, unsigned char *odd,
                                size_t groups);

// The same from the plane lines of a planar frame: G line `g` (2 samples a
// group), B and R lines `b` and `r` (one each).
typedef void (*false_colour_planes_fn)(const unsigned char *g, const unsigned char *b,
                                       const unsigned char *r, unsigned char *even,
                                       unsigned char *odd, size_t groups);

struct image_kernel_set {
  const char *name;
  split_fn split_groups;
  window_rows_fn window_rows;
  false_colour_fn false_colour;
  false_colour_planes_fn false_colour_planes;
};

extern const image_kernel_set kPortableKernels;
#if defined(__arm__)
extern const image_kernel_set kIwmmxtKernels;
#endif

// The set in use: the best one this processor runs.
const image_kernel_set &image_kernels();
// Every set this processor runs, for tests and benchmarks; null past the end.
const image_kernel_set *runnable_kernel_set(int index);
void use_image_kernels(const image_kernel_set &set);

// Output pointers handed to kernels may be written up to this many bytes
// past the end of what they are asked for.
constexpr size_t kKernelSlack = 48;

#endif  // PIXTAKE_IMAGE_KERNELS_H
