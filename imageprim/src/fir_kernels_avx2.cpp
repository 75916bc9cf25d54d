// AVX2 filter kernel: 16 output bytes per block.
#include "fir_kernels_x86.h"

namespace imageprim {
namespace fir {
namespace {

struct Avx2 {
  typedef __m256i Words;
  typedef __m256i Sums;
  static constexpr int32_t kLanes = 16;
  static constexpr bool kHasMasks = false;

  template <bool kMasked>
  static inline Words Load(const uint8_t *p, int32_t) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  static inline Words ZeroWords() { return _mm256_setzero_si256(); }
  static inline Sums ZeroSums() { return _mm256_setzero_si256(); }
  static inline Sums Set1(int32_t v) { return _mm256_set1_epi32(v); }
  static inline Sums Madd(Words a, Sums c) { return _mm256_madd_epi16(a, c); }
  static inline Words UnpackLo(Words a, Words b) { return _mm256_unpacklo_epi16(a, b); }
  static inline Words UnpackHi(Words a, Words b) { return _mm256_unpackhi_epi16(a, b); }
  static inline Sums Add(Sums a, Sums b) { return _mm256_add_epi32(a, b); }
  static inline Sums Srai(Sums a, int32_t n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
  // Upper half of s * mult + 2^31; a sum at or below zero gives at most 0,
  // so it is clamped first and the unsigned multiply suffices.
  static inline Sums RecipHigh(Sums s, int32_t mult) {
    const __m256i m = _mm256_set1_epi32(mult);
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 31);
    s = _mm256_max_epi32(s, _mm256_setzero_si256());
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(s, m), half);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), m), half);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa);
  }
  static inline Words Srli32(Words a, int n) { return _mm256_srli_epi32(a, n); }
  static inline Words PackSigned(Sums lo, Sums hi) { return _mm256_packs_epi32(lo, hi); }
  static inline Words PackUs(Sums lo, Sums hi) { return _mm256_packus_epi32(lo, hi); }
  // Upper half of s * mult + 2^31 for 16-bit s, from 16-bit products: see
  // kRecip16.  With mult = m1 * 2^16 + m0 it is
  //   hi(s * m1) + (hi(s * m0) >> 15) + carry(lo(s * m1) + (hi(s * m0) ^ 0x8000)).
  static inline Words Recip16(Words s, int32_t mult) {
    const __m256i m0 = _mm256_set1_epi16(static_cast<int16_t>(mult & 0xffff));
    const __m256i m1 = _mm256_set1_epi16(static_cast<int16_t>(mult >> 16));
    const __m256i qhi = _mm256_mulhi_epu16(s, m0);
    const __m256i plo = _mm256_mullo_epi16(s, m1);
    const __m256i sum = _mm256_add_epi16(plo, _mm256_xor_si256(qhi, _mm256_set1_epi16(-32768)));
    // All ones where the addition did not carry.
    const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, plo), sum);
    const __m256i v = _mm256_add_epi16(_mm256_mulhi_epu16(s, m1), _mm256_srli_epi16(qhi, 15));
    return _mm256_add_epi16(v, _mm256_add_epi16(noCarry, _mm256_set1_epi16(1)));
  }
  // Signed words to saturated bytes; even/odd results are first put in
  // output order inside each 128-bit lane.
  template <bool kMasked, bool kEvenOdd>
  static inline void StoreWords(uint8_t *dst, Words w, int32_t) {
    if (kEvenOdd) {
      w = _mm256_shuffle_epi8(
          w, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                              3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    }
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), b);
  }

  // Byte-lane kernels (FitsBytes): 32 outputs per block.
  static constexpr int32_t kBytes = 32;
  template <bool kMasked>
  static inline Words LoadBytes(const uint8_t *p, int32_t) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  static inline Words UnpackLo8(Words a, Words b) { return _mm256_unpacklo_epi8(a, b); }
  static inline Words UnpackHi8(Words a, Words b) { return _mm256_unpackhi_epi8(a, b); }
  static inline Words Maddubs(Words pixels, Words c) { return _mm256_maddubs_epi16(pixels, c); }
  static inline Words Add16(Words a, Words b) { return _mm256_add_epi16(a, b); }
  static inline Words Max16(Words a, Words b) { return _mm256_max_epi16(a, b); }
  static inline Words Set16(int16_t v) { return _mm256_set1_epi16(v); }
  static inline Words Srai16(Words a, int32_t n) {
    return _mm256_sra_epi16(a, _mm_cvtsi32_si128(n));
  }
  static inline Words Srli16(Words a, int n) { return _mm256_srli_epi16(a, n); }
  static inline Words PackUs16(Words lo, Words hi) { return _mm256_packus_epi16(lo, hi); }
  template <bool kMasked, bool kEvenOdd>
  static inline void StoreBytes(uint8_t *dst, Words b, int32_t) {
    if (kEvenOdd) {
      b = _mm256_shuffle_epi8(
          b, _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2,
                              10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), b);
  }
};

}  // namespace

void Avx2Shift(const Job &job) { x86::Run<Avx2, false>(job); }
void Avx2Recip(const Job &job) { x86::Run<Avx2, true>(job); }

}  // namespace fir
}  // namespace imageprim
