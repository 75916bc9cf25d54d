// Lane operations on GCC vector extensions of N bytes, for the host's vector
// units and for the portable path.  Tag is a type private to the including
// file (see piaddsubrow.h).
#ifndef IMAGEPRIM_PIADDSUBROW_VEC_H
#define IMAGEPRIM_PIADDSUBROW_VEC_H

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace imageprim {
namespace addsub {

template <int N, class Tag>
struct VecLanes {
  typedef uint8_t V __attribute__((vector_size(N)));
  typedef uint16_t W __attribute__((vector_size(N)));
  using Count = int;

  static V Splat(uint8_t b) { return V{} + b; }
  static V Zero() { return V{}; }
  static V LoadA(const uint8_t *p) {
    return *static_cast<const V *>(__builtin_assume_aligned(p, N));
  }
  static V LoadU(const uint8_t *p) {
    V v;
    memcpy(&v, p, N);
    return v;
  }
  static void StoreA(uint8_t *p, V v) { *static_cast<V *>(__builtin_assume_aligned(p, N)) = v; }
  // Aligned store that bypasses the caches, for destinations too large to
  // stay in them: it saves reading each destination line before writing it.
  static void StoreStream(uint8_t *p, V v) {
#if defined(__x86_64__)
    if constexpr (N == 16) {
      _mm_stream_si128(static_cast<__m128i *>(__builtin_assume_aligned(p, N)),
                       reinterpret_cast<__m128i>(v));
      return;
    }
#if defined(__AVX2__)
    if constexpr (N == 32) {
      _mm256_stream_si256(static_cast<__m256i *>(__builtin_assume_aligned(p, N)),
                          reinterpret_cast<__m256i>(v));
      return;
    }
#endif
#if defined(__AVX512F__)
    if constexpr (N == 64) {
      _mm512_stream_si512(static_cast<__m512i *>(__builtin_assume_aligned(p, N)),
                          reinterpret_cast<__m512i>(v));
      return;
    }
#endif
#endif
    StoreA(p, v);
  }
  // Orders the streaming stores before whatever the caller does next.
  static void StreamFence() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
  }
  static V Add(V a, V b) { return a + b; }
  static V Sub(V a, V b) { return a - b; }
  static V Min(V a, V b) { return a < b ? a : b; }
  static V And(V a, V b) { return a & b; }
  static V Or(V a, V b) { return a | b; }
  static V Xor(V a, V b) { return a ^ b; }
  static V Not(V a) { return ~a; }
  static V CmpGtU(V a, V b) { return reinterpret_cast<V>(a > b); }
  static Count MakeCount(int c) { return c; }
  static V Shr(V x, Count c, V mask) {
    return reinterpret_cast<V>(reinterpret_cast<W>(x) >> c) & mask;
  }
  static V Shl(V x, Count c, V mask) {
    return reinterpret_cast<V>(reinterpret_cast<W>(x) << c) & mask;
  }
  // Native unsigned saturation where the unit has it (x86 does, and saturates
  // for real); otherwise clamp b so that the plain byte operation cannot wrap.
  static V SatAdd(V a, V b) {
#if defined(__x86_64__)
    if constexpr (N == 16)
      return reinterpret_cast<V>(
          _mm_adds_epu8(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#if defined(__AVX2__)
    if constexpr (N == 32)
      return reinterpret_cast<V>(
          _mm256_adds_epu8(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
#endif
#if defined(__AVX512BW__)
    if constexpr (N == 64)
      return reinterpret_cast<V>(
          _mm512_adds_epu8(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
#endif
#endif
    return a + Min(b, ~a);
  }
  // b - a, or 0 where a > b.
  static V SatSub(V b, V a) {
#if defined(__x86_64__)
    if constexpr (N == 16)
      return reinterpret_cast<V>(
          _mm_subs_epu8(reinterpret_cast<__m128i>(b), reinterpret_cast<__m128i>(a)));
#if defined(__AVX2__)
    if constexpr (N == 32)
      return reinterpret_cast<V>(
          _mm256_subs_epu8(reinterpret_cast<__m256i>(b), reinterpret_cast<__m256i>(a)));
#endif
#if defined(__AVX512BW__)
    if constexpr (N == 64)
      return reinterpret_cast<V>(
          _mm512_subs_epu8(reinterpret_cast<__m512i>(b), reinterpret_cast<__m512i>(a)));
#endif
#endif
    return b - Min(a, b);
  }
  static V AvgUp(V a, V b) {
#if defined(__x86_64__)
    if constexpr (N == 16)
      return reinterpret_cast<V>(
          _mm_avg_epu8(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#if defined(__AVX2__)
    if constexpr (N == 32)
      return reinterpret_cast<V>(
          _mm256_avg_epu8(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
#endif
#if defined(__AVX512BW__)
    if constexpr (N == 64)
      return reinterpret_cast<V>(
          _mm512_avg_epu8(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
#endif
#endif
    return (a | b) - (reinterpret_cast<V>(reinterpret_cast<W>(a ^ b) >> 1) & 0x7F);
  }
  static V FromWords(const uint64_t w[3], int k) {
    uint64_t q[N / 8];
    for (int i = 0; i < N / 8; ++i) q[i] = w[(k * (N / 8) + i) % 3];
    V v;
    memcpy(&v, q, N);
    return v;
  }
  // Little-endian: byte m of lo becomes byte 0.
  static V Align(V lo, V hi, unsigned m) {
    static_assert(N == 8, "realigning is for 64-bit words");
    uint64_t l, h;
    memcpy(&l, &lo, 8);
    memcpy(&h, &hi, 8);
    l = (l >> (8 * m)) | (h << (64 - 8 * m));
    V v;
    memcpy(&v, &l, 8);
    return v;
  }
};

}  // namespace addsub
}  // namespace imageprim

#endif  // IMAGEPRIM_PIADDSUBROW_VEC_H
