#include "fb_fill.h"

#include <stddef.h>
#include <string.h>

namespace {

// Stores go out in aligned blocks as wide as the machine stores cheaply.
// The board's ARMv5TE core faults on unaligned wide stores, so the head up to
// the first aligned block is written byte by byte, as is the tail after the
// last whole block.  The block routines are inlined into one function per
// instruction set, so each gets the widest vectors that set has.

size_t HeadBytes(const uint8_t *p, size_t span, size_t block) {
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(p)) & (block - 1);
  return head < span ? head : span;
}

// Byte `offset` of the counter pass: byte offset % 4 of word offset / 4.
inline uint8_t CounterByte(size_t offset) {
  return static_cast<uint8_t>(static_cast<uint32_t>(offset >> 2) >> (8 * (offset & 3)));
}

typedef uint32_t Words8 __attribute__((vector_size(8)));
typedef uint32_t Words16 __attribute__((vector_size(16)));
typedef uint32_t Words32 __attribute__((vector_size(32)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));

template <typename Words>
__attribute__((always_inline)) inline void CounterBlocks(uint8_t *p, size_t span) {
  constexpr size_t kBlock = sizeof(Words);
  constexpr uint32_t kLanes = kBlock / 4;
  size_t at = HeadBytes(p, span, kBlock);
  for (size_t i = 0; i < at; ++i) p[i] = CounterByte(i);

  const size_t blocks = (span - at) / kBlock;
  if (blocks != 0) {
    // Each aligned word holds the upper bytes of word k and the lower bytes
    // of word k + 1 when the buffer itself is not word-aligned.
    const unsigned shift = 8 * (at & 3);
    Words k;
    for (uint32_t j = 0; j < kLanes; ++j) k[j] = static_cast<uint32_t>(at >> 2) + j;
    Words *q = static_cast<Words *>(__builtin_assume_aligned(p + at, kBlock));
    if (shift == 0) {
      // Two blocks a round, so the stores need not wait on one add chain.
      Words k2 = k + kLanes;
      size_t b = 0;
      for (; b + 2 <= blocks; b += 2, k += 2 * kLanes, k2 += 2 * kLanes) {
        q[b] = k;
        q[b + 1] = k2;
      }
      if (b < blocks) q[b] = k;
    } else {
      for (size_t b = 0; b < blocks; ++b, k += kLanes) {
        q[b] = (k >> shift) | ((k + 1) << (32 - shift));
      }
    }
    at += blocks * kBlock;
  }
  for (; at < span; ++at) p[at] = CounterByte(at);
}

template <typename Bytes>
__attribute__((always_inline)) inline void SolidBlocks(uint8_t *p, size_t span,
                                                       const uint8_t colour[3]) {
  constexpr size_t kBlock = sizeof(Bytes);
  size_t at = HeadBytes(p, span, kBlock);
  for (size_t i = 0; i < at; ++i) p[i] = colour[i % 3];

  const size_t blocks = (span - at) / kBlock;
  if (blocks != 0) {
    // Three blocks hold a whole number of 3-byte units; build them once, in
    // the phase the first aligned block starts with.
    uint8_t pattern[3 * kBlock];
    for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = colour[(at + i) % 3];
    Bytes b0;
    Bytes b1;
    Bytes b2;
    memcpy(&b0, pattern, kBlock);
    memcpy(&b1, pattern + kBlock, kBlock);
    memcpy(&b2, pattern + 2 * kBlock, kBlock);
    Bytes *q = static_cast<Bytes *>(__builtin_assume_aligned(p + at, kBlock));
    Bytes *const end = q + blocks;
    for (; end - q >= 3; q += 3) {
      q[0] = b0;
      q[1] = b1;
      q[2] = b2;
    }
    if (q < end) *q++ = b0;
    if (q < end) *q = b1;
    at += blocks * kBlock;
  }
  for (; at < span; ++at) p[at] = colour[at % 3];
}

// One function pair per block width, with the pass's own signature.
template <typename Words>
__attribute__((always_inline)) inline void CounterPass(void *start, uint32_t length) {
  CounterBlocks<Words>(static_cast<uint8_t *>(start), fb_pass_span(length, 4));
}
template <typename Bytes>
__attribute__((always_inline)) inline void SolidPass(void *start, uint32_t length, uint32_t value) {
  const uint8_t colour[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16)};
  SolidBlocks<Bytes>(static_cast<uint8_t *>(start), fb_pass_span(length, 3), colour);
}

void Counter8(void *start, uint32_t length) { CounterPass<Words8>(start, length); }
void Solid8(void *start, uint32_t length, uint32_t value) {
  SolidPass<Bytes8>(start, length, value);
}

#if defined(__x86_64__)
void Counter16(void *start, uint32_t length) { CounterPass<Words16>(start, length); }
void Solid16(void *start, uint32_t length, uint32_t value) {
  SolidPass<Bytes16>(start, length, value);
}
__attribute__((target("avx2"))) void Counter32(void *start, uint32_t length) {
  CounterPass<Words32>(start, length);
}
__attribute__((target("avx2"))) void Solid32(void *start, uint32_t length, uint32_t value) {
  SolidPass<Bytes32>(start, length, value);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Widest first: the passes use the first the processor runs.
const fb_fill_path kPaths[] = {
    {"avx2", 32, HasAvx2(), &Counter32, &Solid32},
    {"sse2", 16, true, &Counter16, &Solid16},
    {"words", 8, true, &Counter8, &Solid8},
};
#else
// STRD on the board.
const fb_fill_path kPaths[] = {
    {"words", 8, true, &Counter8, &Solid8},
};
#endif
constexpr unsigned kPathCount = sizeof kPaths / sizeof kPaths[0];

// A walk over at most three entries: cheaper to repeat than a guarded
// static, which would pull the C++ runtime's locking into the tool.
const fb_fill_path &Best() {
  unsigned i = 0;
  while (!kPaths[i].usable) ++i;
  return kPaths[i];
}

}  // namespace

uint32_t fb_pass_span(uint32_t length, uint32_t unit) {
  if (unit == 0 || length <= unit) return 0;
  uint32_t units = (length - 1) / unit;  // units starting below length - unit
  return units * unit;
}

void fb_fill_counter_units(void *start, uint32_t length) {
  uint8_t *base = static_cast<uint8_t *>(start);
  if (length <= 4) return;
  uint32_t k = 0;
  for (uint32_t offset = 0; offset < length - 4; offset += 4, ++k) memcpy(base + offset, &k, 4);
}

void fb_fill_solid_units(void *start, uint32_t length, uint32_t value) {
  uint8_t *base = static_cast<uint8_t *>(start);
  if (length <= 3) return;
  for (uint32_t offset = 0; offset < length - 3; offset += 3) {
    base[offset] = static_cast<uint8_t>(value);
    base[offset + 1] = static_cast<uint8_t>(value >> 8);
    base[offset + 2] = static_cast<uint8_t>(value >> 16);
  }
}

void fb_fill_counter(void *start, uint32_t length) { Best().counter(start, length); }

void fb_fill_solid(void *start, uint32_t length, uint32_t value) {
  Best().solid(start, length, value);
}

unsigned fb_fill_paths(const fb_fill_path **paths) {
  *paths = kPaths;
  return kPathCount;
}
