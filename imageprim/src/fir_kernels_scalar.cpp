// Scalar filter kernels for CPUs without a vector unit the library uses (on
// the board: an XScale without iWMMXt).  The 3-, 5- and 9-tap forms keep the
// coefficients in registers, two to a register where the CPU has 16 x 16
// multiply-accumulate, and sum in 32 bits; other sizes loop over the taps.
#include <stddef.h>
#include <stdint.h>

#if defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#endif

#include "fir_kernels.h"
#include "pifir.h"

namespace imageprim {
namespace fir {
namespace {

inline uint8_t Clamp(int32_t v) {
  if (static_cast<uint32_t>(v) > 255) return v < 0 ? 0 : 255;
  return static_cast<uint8_t>(v);
}

// Two coefficients per word: the even tap in the low half, the odd one in
// the high half, as smlabb and smlatb read them.
class Pairs {
 public:
  Pairs(const int16_t *wk, int taps) {
    for (int k = 0; 2 * k < taps; ++k) {
      const int32_t hi = 2 * k + 1 < taps ? wk[2 * k + 1] : 0;
      pair_[k] = static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                      static_cast<uint16_t>(wk[2 * k]));
    }
  }
  int32_t operator[](int k) const { return pair_[k]; }

 private:
  int32_t pair_[5] = {};
};

inline int32_t MacEven(int32_t pair, int32_t pixel, int32_t sum) {
#if defined(__ARM_FEATURE_DSP)
  return __smlabb(pair, pixel, sum);
#else
  return sum + static_cast<int16_t>(pair & 0xffff) * pixel;
#endif
}

inline int32_t MacOdd(int32_t pair, int32_t pixel, int32_t sum) {
#if defined(__ARM_FEATURE_DSP)
  return __smlatb(pair, pixel, sum);
#else
  return sum + (pair >> 16) * pixel;
#endif
}

// Sums of at most 9 taps stay below 2^27, so the rounding half is added in
// 32 bits.
template <bool kReciprocal>
inline uint8_t Out(int32_t s, int32_t half, int32_t shift, int32_t mult) {
  if (kReciprocal) {
    return Clamp(static_cast<int32_t>((int64_t{s} * mult + (int64_t{1} << 31)) >> 32));
  }
  return Clamp((s + half) >> shift);
}

// kTs: the tap stride when it is known here (rows: 1 or 3 bytes), else 0.
template <bool kReciprocal, int kTaps, int kTs>
void Fixed(const Job &job) {
  const Pairs c(job.wk, kTaps);
  const ptrdiff_t ts = kTs > 0 ? kTs : job.tapStride;
  const int32_t shift = job.shift, mult = job.mult;
  const int32_t half = shift > 0 ? int32_t{1} << (shift - 1) : 0;
  const uint8_t *src = job.base;
  uint8_t *dst = job.dst;
  const int32_t count = job.count;
  for (int32_t q = 0; q < count; ++q) {
    const uint8_t *p = src + q;
    int32_t s = 0;
#pragma GCC unroll 16
    for (int j = 0; j < kTaps; ++j, p += ts) {
      s = j % 2 ? MacOdd(c[j / 2], *p, s) : MacEven(c[j / 2], *p, s);
    }
    dst[q] = Out<kReciprocal>(s, half, shift, mult);
  }
}

template <bool kReciprocal, int kTs>
bool RunSized(const Job &job) {
  switch (job.taps) {
    case 3:
      Fixed<kReciprocal, 3, kTs>(job);
      return true;
    case 5:
      Fixed<kReciprocal, 5, kTs>(job);
      return true;
    case 9:
      Fixed<kReciprocal, 9, kTs>(job);
      return true;
    default:
      return false;
  }
}

template <bool kReciprocal>
void Run(const Job &job) {
  const bool done = job.tapStride == 1   ? RunSized<kReciprocal, 1>(job)
                    : job.tapStride == 3 ? RunSized<kReciprocal, 3>(job)
                                         : RunSized<kReciprocal, 0>(job);
  if (done) return;
  if (kReciprocal) {
    RefRecip(job);
  } else {
    RefShift(job);
  }
}

}  // namespace

void ScalarShift(const Job &job) { Run<false>(job); }
void ScalarRecip(const Job &job) { Run<true>(job); }

}  // namespace fir
}  // namespace imageprim
