// AVX-512 filter kernel: 32 output bytes per block, masked loads and stores
// for the last bytes of a row.
// GCC 12's AVX-512 headers start conversions from _mm512_undefined_*, which
// -Wmaybe-uninitialized reports once the intrinsics are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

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
  template <bool kMasked>
  static inline void Store(uint8_t *dst, Sums lo, Sums hi, int32_t n) {
    // Signed pack to 16 bits, then negatives to 0 and the unsigned narrowing
    // saturates the rest at 255.
    const __m512i w = _mm512_max_epi16(_mm512_packs_epi32(lo, hi), _mm512_setzero_si512());
    if (kMasked) {
      _mm512_mask_cvtusepi16_storeu_epi8(dst, Mask(n), w);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm512_cvtusepi16_epi8(w));
    }
  }
};

}  // namespace

void Avx512Shift(const Job &job) { x86::Run<Avx512, false>(job); }
void Avx512Recip(const Job &job) { x86::Run<Avx512, true>(job); }

}  // namespace fir
}  // namespace imageprim
