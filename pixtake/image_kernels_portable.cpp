// Row kernels in plain C++, written for the compiler's vectoriser (and the
// board's ARMv5TE core when it has no iWMMXt unit).  Each pixel pair goes out
// as three byte pairs (R0 G0, B0 R1, G1 B1).
#include "image_kernels.h"
#include "vector_kernel.h"

namespace {

typedef group_word word;
typedef byte_pair half;

inline uint32_t b0(uint32_t w) { return group_byte0(w); }
inline uint32_t b1(uint32_t w) { return group_byte1(w); }
inline uint32_t b2(uint32_t w) { return group_byte2(w); }
inline uint32_t b3(uint32_t w) { return group_byte3(w); }
inline uint16_t pack(uint32_t lo, uint32_t hi) { return byte_pair_of(lo, hi); }
inline uint32_t group_byte(uint32_t w, int k) { return (w >> (8 * k)) & 0xff; }

PIXTAKE_KERNEL void split_groups(const uint32_t *groups, unsigned char *full_bytes,
                                 unsigned char *__restrict a, unsigned char *__restrict b,
                                 size_t count, group_split split) {
  const word *__restrict g = groups;
  half *__restrict full = reinterpret_cast<half *>(full_bytes);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t w = g[i];
    full[i] = pack(group_byte(w, split.full0), group_byte(w, split.full1));
    a[i] = static_cast<unsigned char>(group_byte(w, split.to_file1));
    b[i] = static_cast<unsigned char>(group_byte(w, split.to_file2));
  }
}

// 2x2 window, even mosaic row of cell line `l`: pair k from groups k, k+1.
PIXTAKE_KERNEL void window_top(const word *__restrict l, half *__restrict o, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t g = l[k], h = l[k + 1];
    o[3 * k] = pack(b2(g), (b1(g) + b3(g)) >> 1);
    o[3 * k + 1] = pack(b0(g), b2(g));
    o[3 * k + 2] = pack((b3(g) + b1(h)) >> 1, b0(h));
  }
}

// 2x2 window, odd mosaic row: cell line `l` and the next cell line `n`.
PIXTAKE_KERNEL void window_bottom(const word *__restrict l, const word *__restrict n,
                                  half *__restrict o, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t g = l[k], h = l[k + 1], m = n[k], p = n[k + 1];
    o[3 * k] = pack(b2(g), (b1(g) + b3(m)) >> 1);
    o[3 * k + 1] = pack(b0(m), b2(g));
    o[3 * k + 2] = pack((b3(m) + b1(h)) >> 1, b0(p));
  }
}

void window_rows(const uint32_t *l, const uint32_t *n, unsigned char *top, unsigned char *bottom,
                 size_t pairs) {
  // Either row may be left out (null).
  if (top != nullptr) window_top(l, reinterpret_cast<half *>(top), pairs);
  if (bottom != nullptr) window_bottom(l, n, reinterpret_cast<half *>(bottom), pairs);
}

// Pixels (0, 0, B) (0, G, 0) for the even row, (0, G, 0) (R, 0, 0) for the
// odd row.
PIXTAKE_KERNEL void false_colour_even(const word *__restrict l, half *__restrict o, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t g = l[k];
    o[3 * k] = 0;
    o[3 * k + 1] = static_cast<uint16_t>(b0(g));
    o[3 * k + 2] = static_cast<uint16_t>(b3(g));
  }
}

PIXTAKE_KERNEL void false_colour_odd(const word *__restrict l, half *__restrict o, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t g = l[k];
    o[3 * k] = pack(0, b1(g));
    o[3 * k + 1] = pack(0, b2(g));
    o[3 * k + 2] = 0;
  }
}

void false_colour(const uint32_t *l, unsigned char *even, unsigned char *odd, size_t groups) {
  false_colour_even(l, reinterpret_cast<half *>(even), groups);
  false_colour_odd(l, reinterpret_cast<half *>(odd), groups);
}

PIXTAKE_KERNEL void false_colour_planes(const unsigned char *__restrict g,
                                        const unsigned char *__restrict b,
                                        const unsigned char *__restrict r, unsigned char *even,
                                        unsigned char *odd, size_t groups) {
  half *__restrict e = reinterpret_cast<half *>(even);
  half *__restrict o = reinterpret_cast<half *>(odd);
  for (size_t k = 0; k < groups; ++k) {
    e[3 * k] = 0;
    e[3 * k + 1] = b[k];
    e[3 * k + 2] = g[2 * k + 1];
    o[3 * k] = pack(0, g[2 * k]);
    o[3 * k + 1] = pack(0, r[k]);
    o[3 * k + 2] = 0;
  }
}

}  // namespace

const image_kernel_set kPortableKernels = {"portable", split_groups, window_rows, false_colour,
                                           false_colour_planes};
