// iWMMXt filter kernel for wide jobs (sums that need 32 bits; narrow jobs go
// to fir_narrow_iwmmxt.cpp): four output bytes per block in 64-bit registers
// of four 16-bit lanes.
//
// Lead-in: single bytes until the destination is 4-aligned; body: blocks of
// four outputs stored with one aligned 32-bit store; tail: the remaining one
// to three bytes singly.  For each pair of taps the four source bytes of
// both taps are interleaved and widened, and wmadd weighs both taps at once
// (16 x 16 -> 32-bit products), giving two 32-bit sums per register.
//
// Two quirks of the targets shape the code.  QEMU's pxa270 model wraps
// instead of saturating in the saturating packs, so values are clamped to
// 0..255 before they are packed.  GCC may turn a 32-bit lane multiply into
// wmulwl, which only iWMMXt2 has, so the reciprocal form's 32 x 32 -> 64
// multiply is done on the ARM core.
#include <mmintrin.h>
#include <string.h>

#include "fir_kernels.h"
#include "pifir.h"

namespace imageprim {
namespace fir {
namespace {

typedef uint32_t __attribute__((may_alias, aligned(4))) AlignedWord;

// Bytes p[0..3] from the aligned words holding p[0] and p[3]: two ordinary
// word loads, never a word without a wanted byte in it.
inline uint32_t Load4(const uint8_t *p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uint32_t shift = (a & 3) * 8;
  const uint32_t lo = *reinterpret_cast<const AlignedWord *>(a & ~uintptr_t{3});
  const uint32_t hi = *reinterpret_cast<const AlignedWord *>((a + 3) & ~uintptr_t{3});
  // Split shift: a shift of 32 would be undefined when p is aligned.
  return (lo >> shift) | ((hi << (31 - shift)) << 1);
}

inline __m64 Word(uint32_t v) { return _mm_cvtsi32_si64(static_cast<int>(v)); }

template <bool kReciprocal>
void Run(const Job &job) {
  int32_t q = 0;
  const int32_t lead = static_cast<int32_t>((4 - (reinterpret_cast<uintptr_t>(job.dst) & 3)) & 3);
  const int32_t leadEnd = lead < job.count ? lead : job.count;
  if (kReciprocal) {
    RefRecipRange(job, 0, leadEnd);
  } else {
    RefShiftRange(job, 0, leadEnd);
  }
  q = leadEnd;

  // Both entries of a tap pair in both halves: (w[j], w[j+1], w[j], w[j+1]).
  // The working kernel is zero-padded, so an odd last tap pairs with 0.
  __m64 coef[(FIR_MAX_32BIT_TAPS + 1) / 2];
  const int32_t pairs = (job.taps + 1) / 2;
  for (int32_t p = 0; p < pairs; ++p) {
    int32_t v;
    memcpy(&v, job.wk + 2 * p, sizeof v);
    coef[p] = _mm_set_pi32(v, v);
  }
  const bool oddTap = (job.taps & 1) != 0;
  const int32_t fullPairs = job.taps / 2;
  const ptrdiff_t ts = job.tapStride;
  const __m64 zero = _mm_setzero_si64();
  const __m64 top = _mm_set_pi32(255, 255);
  const __m64 preShift = Word(job.shift > 0 ? job.shift - 1 : 0);
  const __m64 one = _mm_set_pi32(1, 1);

  for (; q + 4 <= job.count; q += 4) {
    const uint8_t *a = job.base + q;
    // pld never faults, so prefetching past the row's end is harmless.
    __builtin_prefetch(a + 32);
    __builtin_prefetch(job.dst + q + 32, 1);
    __m64 s01 = zero, s23 = zero;
    for (int32_t p = 0; p < fullPairs; ++p, a += 2 * ts) {
      const __m64 ab = _mm_unpacklo_pi8(Word(Load4(a)), Word(Load4(a + ts)));
      s01 = _mm_add_pi32(s01, _mm_madd_pi16(_mm_unpackel_pu8(ab), coef[p]));
      s23 = _mm_add_pi32(s23, _mm_madd_pi16(_mm_unpackeh_pu8(ab), coef[p]));
    }
    if (oddTap) {
      const __m64 ab = _mm_unpacklo_pi8(Word(Load4(a)), zero);
      s01 = _mm_add_pi32(s01, _mm_madd_pi16(_mm_unpackel_pu8(ab), coef[fullPairs]));
      s23 = _mm_add_pi32(s23, _mm_madd_pi16(_mm_unpackeh_pu8(ab), coef[fullPairs]));
    }
    uint32_t out;
    if (kReciprocal) {
      int32_t s[4];
      s[0] = _mm_cvtsi64_si32(s01);
      s[1] = _mm_cvtsi64_si32(_mm_srli_si64(s01, 32));
      s[2] = _mm_cvtsi64_si32(s23);
      s[3] = _mm_cvtsi64_si32(_mm_srli_si64(s23, 32));
      out = 0;
      for (int i = 0; i < 4; ++i) out |= uint32_t{RecipOut(s[i], job.mult)} << (8 * i);
    } else {
      // ((s >> (shift-1)) + 1) >> 1 rounds half up without overflowing.
      if (job.shift > 0) {
        s01 = _mm_srai_pi32(_mm_add_pi32(_mm_sra_pi32(s01, preShift), one), 1);
        s23 = _mm_srai_pi32(_mm_add_pi32(_mm_sra_pi32(s23, preShift), one), 1);
      }
      s01 = _mm_min_pi32(_mm_max_pi32(s01, zero), top);
      s23 = _mm_min_pi32(_mm_max_pi32(s23, zero), top);
      const __m64 words = _mm_packs_pi32(s01, s23);
      out = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(words, words)));
    }
    *reinterpret_cast<AlignedWord *>(job.dst + q) = out;
  }

  if (kReciprocal) {
    RefRecipRange(job, q, job.count);
  } else {
    RefShiftRange(job, q, job.count);
  }
}

}  // namespace

void IwmmxtShift(const Job &job) {
  if (job.narrow) {
    IwmmxtNarrowShift(job);
  } else {
    Run<false>(job);
  }
}

void IwmmxtRecip(const Job &job) {
  if (job.narrow) {
    IwmmxtNarrowRecip(job);
  } else {
    Run<true>(job);
  }
}

}  // namespace fir
}  // namespace imageprim
