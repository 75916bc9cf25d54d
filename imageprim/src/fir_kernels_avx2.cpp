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
  template <bool kMasked>
  static inline void Store(uint8_t *dst, Sums lo, Sums hi, int32_t) {
    const __m256i w = _mm256_packs_epi32(lo, hi);
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), b);
  }
};

}  // namespace

void Avx2Shift(const Job &job) { x86::Run<Avx2, false>(job); }
void Avx2Recip(const Job &job) { x86::Run<Avx2, true>(job); }

}  // namespace fir
}  // namespace imageprim
