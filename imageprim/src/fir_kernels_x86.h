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

// One row for a block kernel: full blocks of kBlock outputs, then the tail
// as one masked block where the unit has masks, else through the reference.
// The common short kernels get a compile-time tap count so the tap loop
// unrolls and the coefficients stay in registers.
template <class Kernel, int32_t kBlock, bool kHasMasks, bool kReciprocal>
struct RowWalker {
  __attribute__((always_inline)) static inline void Row(const Job &job, int32_t taps) {
    int32_t q = 0;
    if (job.tapStride == 1) {
      for (; q + kBlock <= job.count; q += kBlock) Kernel::BlockEvenOdd(job, q, taps);
    } else {
      for (; q + kBlock <= job.count; q += kBlock) {
        Kernel::template Block<false>(job, q, kBlock, taps);
      }
    }
    if (q < job.count) {
      if constexpr (kHasMasks) {
        Kernel::template Block<true>(job, q, job.count - q, taps);
      } else if (kReciprocal) {
        RefRecipRange(job, q, job.count);
      } else {
        RefShiftRange(job, q, job.count);
      }
    }
  }

  static void Taps(const Job &job) {
    switch (job.taps) {
      case 2:
        return Row(job, 2);
      case 3:
        return Row(job, 3);
      case 4:
        return Row(job, 4);
      case 5:
        return Row(job, 5);
      case 7:
        return Row(job, 7);
      case 9:
        return Row(job, 9);
      default:
        return Row(job, job.taps);
    }
  }
};

// How the sums become bytes.  kRecip16 is the reciprocal form on 16-bit
// lanes: sums saturated to 0..65535 change no output when 65535 already
// gives 255 or more (divisors up to about 256), and the upper half of
// s * mult + 2^31 then needs only 16-bit multiplies.
enum Form { kShift, kRecip32, kRecip16 };

template <class V, Form kForm>
struct Body {
  typedef typename V::Words Words;
  typedef typename V::Sums Sums;

  // Division and rounding of 32-bit sums; the pack that follows saturates.
  static inline Sums Finish(Sums s, const Job &job) {
    if (kForm == kRecip32) return V::RecipHigh(s, job.mult);
    // (s + 2^(shift-1)) >> shift without the overflow of the addition:
    // ((s >> (shift-1)) + 1) >> 1.
    if (job.shift == 0) return s;
    return V::Srai(V::Add(V::Srai(s, job.shift - 1), V::Set1(1)), 1);
  }

  // Sums of outputs in the order the per-lane interleave left them (see
  // the file comment) to bytes.
  template <bool kMasked, bool kEvenOdd>
  static inline void Emit(const Job &job, uint8_t *dst, Sums lo, Sums hi, int32_t n) {
    if (kForm == kRecip16) {
      const Words v = V::Recip16(V::PackUs(lo, hi), job.mult);
      V::template StoreWords<kMasked, kEvenOdd>(dst, v, n);
    } else {
      V::template StoreWords<kMasked, kEvenOdd>(dst,
                                                V::PackSigned(Finish(lo, job), Finish(hi, job)), n);
    }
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
    Emit<kMasked, false>(job, job.dst + q, lo, hi, n);
  }

  // One-channel rows: neighbouring taps are neighbouring bytes, so the
  // widened bytes at a + j already hold the pairs of taps (j, j+1) of the
  // even outputs, and those at a + j + 1 the pairs of the odd outputs; no
  // interleave is needed, the even and odd results are merged at the end.
  __attribute__((always_inline)) static inline void BlockEvenOdd(const Job &job, int32_t q,
                                                                 int32_t taps) {
    const uint8_t *a = job.base + q;
    Sums even = V::ZeroSums(), odd = V::ZeroSums();
    int32_t j = 0;
    for (; j + 1 < taps; j += 2) {
      const Sums c = V::Set1(TapPair(job.wk, j));
      even = V::Add(even, V::Madd(V::template Load<false>(a + j, 0), c));
      odd = V::Add(odd, V::Madd(V::template Load<false>(a + j + 1, 0), c));
    }
    if (j < taps) {
      // The pair partner is the zero padding of the working kernel; the odd
      // outputs take the upper word of the even load instead of loading one
      // byte past the window.
      const Sums c = V::Set1(static_cast<uint16_t>(job.wk[j]));
      const Words x = V::template Load<false>(a + j, 0);
      even = V::Add(even, V::Madd(x, c));
      odd = V::Add(odd, V::Madd(V::Srli32(x, 16), c));
    }
    Emit<false, true>(job, job.dst + q, even, odd, V::kLanes);
  }

  static void Taps(const Job &job) {
    RowWalker<Body, V::kLanes, V::kHasMasks, kForm != kShift>::Taps(job);
  }
};

// Small kernels (every coefficient a signed byte, 255 * sum of |coefficient|
// at most 32767) never leave 16 bits: bytes are multiplied as they are,
// unsigned pixel by signed coefficient, two taps per 16-bit lane
// (pmaddubsw, which cannot saturate under that bound), and the sums, the
// rounding and the reciprocal form all stay in 16-bit lanes: twice the
// outputs per register and no widening.
inline bool FitsBytes(const Job &job) {
  int32_t total = 0;
  for (int32_t j = 0; j < job.taps; ++j) {
    const int32_t c = job.wk[j];
    if (c < -128 || c > 127) return false;
    total += c < 0 ? -c : c;
  }
  return total * 255 <= 32767;
}

// Two working-kernel entries as the byte pattern (c[j], c[j+1]) of one lane.
inline int16_t BytePair(const int16_t *wk, int32_t j, bool second) {
  const uint32_t lo = static_cast<uint8_t>(wk[j]);
  const uint32_t hi = second ? static_cast<uint8_t>(wk[j + 1]) : 0;
  return static_cast<int16_t>(lo | hi << 8);
}

template <class V, bool kReciprocal>
struct Body8 {
  typedef typename V::Words Words;

  static inline Words Finish(Words s, const Job &job) {
    // A sum at or below zero stores 0 in both forms.
    if (kReciprocal) return V::Recip16(V::Max16(s, V::ZeroWords()), job.mult);
    if (job.shift == 0) return s;
    return V::Srai16(V::Add16(V::Srai16(s, job.shift - 1), V::Set16(1)), 1);
  }

  template <bool kMasked>
  __attribute__((always_inline)) static inline void Block(const Job &job, int32_t q, int32_t n,
                                                          int32_t taps) {
    const uint8_t *a = job.base + q;
    const ptrdiff_t ts = job.tapStride;
    Words lo = V::ZeroWords(), hi = V::ZeroWords();
    int32_t j = 0;
    for (; j + 1 < taps; j += 2) {
      const Words x = V::template LoadBytes<kMasked>(a + j * ts, n);
      const Words y = V::template LoadBytes<kMasked>(a + (j + 1) * ts, n);
      const Words c = V::Set16(BytePair(job.wk, j, true));
      lo = V::Add16(lo, V::Maddubs(V::UnpackLo8(x, y), c));
      hi = V::Add16(hi, V::Maddubs(V::UnpackHi8(x, y), c));
    }
    if (j < taps) {
      const Words x = V::template LoadBytes<kMasked>(a + j * ts, n);
      const Words c = V::Set16(BytePair(job.wk, j, false));
      lo = V::Add16(lo, V::Maddubs(V::UnpackLo8(x, V::ZeroWords()), c));
      hi = V::Add16(hi, V::Maddubs(V::UnpackHi8(x, V::ZeroWords()), c));
    }
    V::template StoreBytes<kMasked, false>(job.dst + q,
                                           V::PackUs16(Finish(lo, job), Finish(hi, job)), n);
  }

  // One-channel rows: the bytes at a + j are already the (j, j+1) pairs of
  // the even outputs, those at a + j + 1 of the odd ones.
  __attribute__((always_inline)) static inline void BlockEvenOdd(const Job &job, int32_t q,
                                                                 int32_t taps) {
    const uint8_t *a = job.base + q;
    Words even = V::ZeroWords(), odd = V::ZeroWords();
    int32_t j = 0;
    for (; j + 1 < taps; j += 2) {
      const Words c = V::Set16(BytePair(job.wk, j, true));
      even = V::Add16(even, V::Maddubs(V::template LoadBytes<false>(a + j, 0), c));
      odd = V::Add16(odd, V::Maddubs(V::template LoadBytes<false>(a + j + 1, 0), c));
    }
    if (j < taps) {
      // The odd outputs take the upper byte of the even load rather than
      // loading one byte past the window.
      const Words c = V::Set16(BytePair(job.wk, j, false));
      const Words x = V::template LoadBytes<false>(a + j, 0);
      even = V::Add16(even, V::Maddubs(x, c));
      odd = V::Add16(odd, V::Maddubs(V::Srli16(x, 8), c));
    }
    V::template StoreBytes<false, true>(
        job.dst + q, V::PackUs16(Finish(even, job), Finish(odd, job)), V::kBytes);
  }

  static void Taps(const Job &job) {
    RowWalker<Body8, V::kBytes, V::kHasMasks, kReciprocal>::Taps(job);
  }
};

// Whether a sum saturated to 65535 still stores 255 under this multiplier.
inline bool Recip16Exact(int32_t mult) {
  return ((int64_t{65535} * mult + (int64_t{1} << 31)) >> 32) >= 255;
}

template <class V, bool kReciprocal>
void Run(const Job &job) {
  if (FitsBytes(job)) return Body8<V, kReciprocal>::Taps(job);
  if (!kReciprocal) return Body<V, kShift>::Taps(job);
  if (Recip16Exact(job.mult)) return Body<V, kRecip16>::Taps(job);
  return Body<V, kRecip32>::Taps(job);
}

}  // namespace x86
}  // namespace fir
}  // namespace imageprim

#endif  // IMAGEPRIM_FIR_KERNELS_X86_H
