// Row kernels written for the compiler's vectoriser: frame lines read as
// little-endian words (one four-byte group each), output stored as 16-bit
// halves.  On x86 each kernel gets a second copy for processors with AVX2.
#ifndef PIXTAKE_VECTOR_KERNEL_H
#define PIXTAKE_VECTOR_KERNEL_H

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "groups are read as little-endian words");

#if defined(__x86_64__) && !defined(__clang__)
#define PIXTAKE_KERNEL __attribute__((target_clones("default", "avx2"), noinline))
#else
#define PIXTAKE_KERNEL
#endif

typedef uint32_t __attribute__((may_alias)) group_word;
typedef uint16_t __attribute__((may_alias)) byte_pair;

inline uint32_t group_byte0(uint32_t w) { return w & 0xff; }
inline uint32_t group_byte1(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t group_byte2(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t group_byte3(uint32_t w) { return w >> 24; }
inline uint16_t byte_pair_of(uint32_t first, uint32_t second) {
  return static_cast<uint16_t>(first | second << 8);
}

#endif  // PIXTAKE_VECTOR_KERNEL_H
