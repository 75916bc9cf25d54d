// AVX-512 filter kernel: 32 output bytes per block, masked loads and stores
// for the last bytes of a row.
// GCC 12's AVX-512 headers start conversions from _mm512_undefined_*, which
// -Wmaybe-uninitialized reports once the intrinsics are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "fir_kernels_x86.h"

namespace imageprim {
namespace fir {
namespace {

struct Avx512 {
  typedef __m512i Words;
  typedef __m512i Sums;
  static constexpr int32_t kLanes = 32;
  static constexpr bool kHasMasks = true;

  static inline __mmask32 Mask(int32_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

  template <bool kMasked>
  static inline Words Load(const uint8_t *p, int32_t n) {
    // Masked-off bytes are never touched, so a tail cannot read past its row.
    const __m256i b = kMasked ? _mm256_maskz_loadu_epi8(Mask(n), p)
                              : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    return _mm512_cvtepu8_epi16(b);
  }
  static inline Words ZeroWords() { return _mm512_setzero_si512(); }
  static inline Sums ZeroSums() { return _mm512_setzero_si512(); }
  static inline Sums Set1(int32_t v) { return _mm512_set1_epi32(v); }
  static inline Sums Madd(Words a, Sums c) { return _mm512_madd_epi16(a, c); }
  static inline Words UnpackLo(Words a, Words b) { return _mm512_unpacklo_epi16(a, b); }
  static inline Words UnpackHi(Words a, Words b) { return _mm512_unpackhi_epi16(a, b); }
  static inline Sums Add(Sums a, Sums b) { return _mm512_add_epi32(a, b); }
  static inline Sums Srai(Sums a, int32_t n) { return _mm512_sra_epi32(a, _mm_cvtsi32_si128(n)); }
  // See the AVX2 kernel: clamp at zero, then an unsigned 32x32->64 multiply.
  static inline Sums RecipHigh(Sums s, int32_t mult) {
    const __m512i m = _mm512_set1_epi32(mult);
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 31);
    s = _mm512_max_epi32(s, _mm512_setzero_si512());
    const __m512i even = _mm512_add_epi64(_mm512_mul_epu32(s, m), half);
    const __m512i odd = _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(s, 32), m), half);
    return _mm512_mask_blend_epi32(0xaaaa, _mm512_srli_epi64(even, 32), odd);
  }
  static inline Words Srli32(Words a, int n) { return _mm512_srli_epi32(a, n); }
  static inline Words PackSigned(Sums lo, Sums hi) { return _mm512_packs_epi32(lo, hi); }
  static inline Words PackUs(Sums lo, Sums hi) { return _mm512_packus_epi32(lo, hi); }
  // See the AVX2 kernel; the carry is an unsigned compare into a mask.
  static inline Words Recip16(Words s, int32_t mult) {
    const __m512i m0 = _mm512_set1_epi16(static_cast<int16_t>(mult & 0xffff));
    const __m512i m1 = _mm512_set1_epi16(static_cast<int16_t>(mult >> 16));
    const __m512i qhi = _mm512_mulhi_epu16(s, m0);
    const __m512i plo = _mm512_mullo_epi16(s, m1);
    // plo + (qhi ^ 0x8000) carries when plo > ~(qhi ^ 0x8000) = qhi ^ 0x7fff.
    const __mmask32 carry =
        _mm512_cmpgt_epu16_mask(plo, _mm512_xor_si512(qhi, _mm512_set1_epi16(0x7fff)));
    const __m512i v = _mm512_add_epi16(_mm512_mulhi_epu16(s, m1), _mm512_srli_epi16(qhi, 15));
    return _mm512_mask_add_epi16(v, carry, v, _mm512_set1_epi16(1));
  }
  // Signed words to saturated bytes: negatives to 0, then the unsigned
  // narrowing saturates the rest at 255.  Even/odd results are first put in
  // output order inside each 128-bit lane.
  template <bool kMasked, bool kEvenOdd>
  static inline void StoreWords(uint8_t *dst, Words w, int32_t n) {
    if (kEvenOdd) {
      const __m512i order = _mm512_broadcast_i32x4(
          _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
      w = _mm512_shuffle_epi8(w, order);
    }
    w = _mm512_max_epi16(w, _mm512_setzero_si512());
    if (kMasked) {
      _mm512_mask_cvtusepi16_storeu_epi8(dst, Mask(n), w);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm512_cvtusepi16_epi8(w));
    }
  }

  // Byte-lane kernels (FitsBytes): 64 outputs per block.
  static constexpr int32_t kBytes = 64;
  static inline __mmask64 Mask64(int32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }
  template <bool kMasked>
  static inline Words LoadBytes(const uint8_t *p, int32_t n) {
    return kMasked ? _mm512_maskz_loadu_epi8(Mask64(n), p) : _mm512_loadu_si512(p);
  }
  static inline Words UnpackLo8(Words a, Words b) { return _mm512_unpacklo_epi8(a, b); }
  static inline Words UnpackHi8(Words a, Words b) { return _mm512_unpackhi_epi8(a, b); }
  static inline Words Maddubs(Words pixels, Words c) { return _mm512_maddubs_epi16(pixels, c); }
  static inline Words Add16(Words a, Words b) { return _mm512_add_epi16(a, b); }
  static inline Words Max16(Words a, Words b) { return _mm512_max_epi16(a, b); }
  static inline Words Set16(int16_t v) { return _mm512_set1_epi16(v); }
  static inline Words Srai16(Words a, int32_t n) {
    return _mm512_sra_epi16(a, _mm_cvtsi32_si128(n));
  }
  static inline Words Srli16(Words a, int n) { return _mm512_srli_epi16(a, n); }
  static inline Words PackUs16(Words lo, Words hi) { return _mm512_packus_epi16(lo, hi); }
  // Even/odd results arrive as eight even then eight odd bytes per 128-bit
  // lane.
  template <bool kMasked, bool kEvenOdd>
  static inline void StoreBytes(uint8_t *dst, Words b, int32_t n) {
    if (kEvenOdd) {
      const __m512i order = _mm512_broadcast_i32x4(
          _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
      b = _mm512_shuffle_epi8(b, order);
    }
    if (kMasked) {
      _mm512_mask_storeu_epi8(dst, Mask64(n), b);
    } else {
      _mm512_storeu_si512(dst, b);
    }
  }
};

}  // namespace

void Avx512Shift(const Job &job) { x86::Run<Avx512, false>(job); }
void Avx512Recip(const Job &job) { x86::Run<Avx512, true>(job); }

}  // namespace fir
}  // namespace imageprim
