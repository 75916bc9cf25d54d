// The x86 filter kernel, written once over a vector-width traits class and
// instantiated by the per-ISA files (each compiled with its own flags).
//
// Outputs are formed kLanes at a time: the source bytes of two neighbouring
// taps are widened to 16 bits and interleaved, so one 16-bit multiply-add
// weighs both taps at once and leaves 32-bit sums.  The interleave works per
// 128-bit lane and the final signed 32->16 pack undoes it, so the bytes come
// out in order.  Only the bytes of the taps are loaded: an odd last tap is
// paired with zeros instead of the byte below or beside it.
#ifndef IMAGEPRIM_FIR_KERNELS_X86_H
#define IMAGEPRIM_FIR_KERNELS_X86_H

#include <immintrin.h>
#include <string.h>

#include "fir_kernels.h"

namespace imageprim {
namespace fir {
namespace x86 {

// Two neighbouring working-kernel entries as one 32-bit pattern.
inline int32_t TapPair(const int16_t *wk, int32_t j) {
  int32_t v;
  memcpy(&v, wk + j, sizeof v);
  return v;
}

template <class V, bool kReciprocal>
struct Body {
  typedef typename V::Words Words;
  typedef typename V::Sums Sums;

  // Division and rounding of 32-bit sums; the pack that follows saturates.
  static inline Sums Finish(Sums s, const Job &job) {
    if (kReciprocal) return V::RecipHigh(s, job.mult);
    // (s + 2^(shift-1)) >> shift without the overflow of the addition:
    // ((s >> (shift-1)) + 1) >> 1.
    if (job.shift == 0) return s;
    return V::Srai(V::Add(V::Srai(s, job.shift - 1), V::Set1(1)), 1);
  }

  // One block of outputs starting at q; n < kLanes limits loads and stores
  // to the first n bytes (tails).
  template <bool kMasked>
  __attribute__((always_inline)) static inline void Block(const Job &job, int32_t q, int32_t n,
                                                          int32_t taps) {
    const uint8_t *a = job.base + q;
    const ptrdiff_t ts = job.tapStride;
    Sums lo = V::ZeroSums(), hi = V::ZeroSums();
    int32_t j = 0;
    for (; j + 1 < taps; j += 2) {
      const Words x = V::template Load<kMasked>(a + j * ts, n);
      const Words y = V::template Load<kMasked>(a + (j + 1) * ts, n);
      const Sums c = V::Set1(TapPair(job.wk, j));
      lo = V::Add(lo, V::Madd(V::UnpackLo(x, y), c));
      hi = V::Add(hi, V::Madd(V::UnpackHi(x, y), c));
    }
    if (j < taps) {
      const Words x = V::template Load<kMasked>(a + j * ts, n);
      const Words z = V::ZeroWords();
      const Sums c = V::Set1(static_cast<uint16_t>(job.wk[j]));
      lo = V::Add(lo, V::Madd(V::UnpackLo(x, z), c));
      hi = V::Add(hi, V::Madd(V::UnpackHi(x, z), c));
    }
    V::template Store<kMasked>(job.dst + q, Finish(lo, job), Finish(hi, job), n);
  }

  __attribute__((always_inline)) static inline void Row(const Job &job, int32_t taps) {
    int32_t q = 0;
    for (; q + V::kLanes <= job.count; q += V::kLanes) Block<false>(job, q, V::kLanes, taps);
    if (q < job.count) {
      if (V::kHasMasks) {
        Block<true>(job, q, job.count - q, taps);
      } else if (kReciprocal) {
        RefRecipRange(job, q, job.count);
      } else {
        RefShiftRange(job, q, job.count);
      }
    }
  }
};

// Whole job; the common short kernels get a compile-time tap count so the
// tap loop unrolls and the coefficients stay in registers.
template <class V, bool kReciprocal>
void Run(const Job &job) {
  typedef Body<V, kReciprocal> B;
  switch (job.taps) {
    case 2:
      return B::Row(job, 2);
    case 3:
      return B::Row(job, 3);
    case 4:
      return B::Row(job, 4);
    case 5:
      return B::Row(job, 5);
    case 7:
      return B::Row(job, 7);
    case 9:
      return B::Row(job, 9);
    default:
      return B::Row(job, job.taps);
  }
}

}  // namespace x86
}  // namespace fir
}  // namespace imageprim

#endif  // IMAGEPRIM_FIR_KERNELS_X86_H
