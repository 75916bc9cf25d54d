#include "fb_fill.h"

#include <stddef.h>
#include <string.h>

namespace {

// Stores go out in aligned blocks as wide as the machine stores cheaply.
// The board's ARMv5TE core faults on unaligned wide stores, so the head up to
// the first aligned block is written byte by byte, as is the tail after the
// last whole block.
#if defined(__SSE2__)
constexpr size_t kBlock = 32;  // two 16-byte stores per block without AVX
#else
constexpr size_t kBlock = 8;  // STRD on the board
#endif
typedef uint8_t Bytes __attribute__((vector_size(kBlock)));
typedef uint32_t Words __attribute__((vector_size(kBlock)));
constexpr size_t kLanes = kBlock / 4;

size_t HeadBytes(const uint8_t *p, size_t span) {
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(p)) & (kBlock - 1);
  return head < span ? head : span;
}

// Byte `offset` of the counter pass: byte offset % 4 of word offset / 4.
inline uint8_t CounterByte(size_t offset) {
  return static_cast<uint8_t>(static_cast<uint32_t>(offset >> 2) >> (8 * (offset & 3)));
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

void fb_fill_counter(void *start, uint32_t length) {
  uint8_t *p = static_cast<uint8_t *>(start);
  const size_t span = fb_pass_span(length, 4);
  size_t at = HeadBytes(p, span);
  for (size_t i = 0; i < at; ++i) p[i] = CounterByte(i);

  if (span - at >= kBlock) {
    // Each aligned word holds the upper bytes of word k and the lower bytes
    // of word k + 1 when the buffer itself is not word-aligned.
    const unsigned shift = 8 * (at & 3);
    Words k;
    for (size_t j = 0; j < kLanes; ++j) k[j] = static_cast<uint32_t>((at >> 2) + j);
    const size_t blocks = (span - at) / kBlock;
    Words *q = static_cast<Words *>(__builtin_assume_aligned(p + at, kBlock));
    if (shift == 0) {
      for (size_t b = 0; b < blocks; ++b, k += kLanes) q[b] = k;
    } else {
      for (size_t b = 0; b < blocks; ++b, k += kLanes) {
        q[b] = (k >> shift) | ((k + 1) << (32 - shift));
      }
    }
    at += blocks * kBlock;
  }
  for (; at < span; ++at) p[at] = CounterByte(at);
}

void fb_fill_solid(void *start, uint32_t length, uint32_t value) {
  uint8_t *p = static_cast<uint8_t *>(start);
  const size_t span = fb_pass_span(length, 3);
  const uint8_t colour[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16)};
  size_t at = HeadBytes(p, span);
  for (size_t i = 0; i < at; ++i) p[i] = colour[i % 3];

  if (span - at >= kBlock) {
    // Three blocks hold a whole number of 3-byte units; build them once, in
    // the phase the first aligned block starts with.
    uint8_t pattern[3 * kBlock];
    for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = colour[(at + i) % 3];
    Bytes block[3];
    memcpy(block, pattern, sizeof pattern);
    Bytes *q = static_cast<Bytes *>(__builtin_assume_aligned(p + at, kBlock));
    const size_t blocks = (span - at) / kBlock;
    size_t b = 0;
    for (; b + 3 <= blocks; b += 3) {
      q[b] = block[0];
      q[b + 1] = block[1];
      q[b + 2] = block[2];
    }
    for (size_t i = 0; b < blocks; ++b, ++i) q[b] = block[i];
    at += blocks * kBlock;
  }
  for (; at < span; ++at) p[at] = colour[at % 3];
}
