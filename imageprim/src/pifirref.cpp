// Per-byte reference of the filter kernels and the choice of kernel.
#include "cpu_features.h"
#include "fir_kernels.h"
#include "pifir.h"
#include "simd_paths.h"

namespace imageprim {
namespace fir {
namespace {

// Sum is int32_t up to FIR_MAX_32BIT_TAPS taps (the sum the vector kernels
// form), int64_t beyond.
template <typename Sum>
inline Sum Window(const Job &job, int32_t q) {
  const uint8_t *p = job.base + q;
  Sum s = 0;
  for (int32_t j = 0; j < job.taps; ++j, p += job.tapStride) s += Sum{job.wk[j]} * Sum{*p};
  return s;
}

template <bool kReciprocal, typename Sum>
void Range(const Job &job, int32_t from, int32_t to) {
  for (int32_t q = from; q < to; ++q) {
    const Sum s = Window<Sum>(job, q);
    job.dst[q] = kReciprocal ? RecipOut(s, job.mult) : ShiftOut(s, job.shift);
  }
}

}  // namespace

void RefShiftRange(const Job &job, int32_t from, int32_t to) {
  if (job.taps <= FIR_MAX_32BIT_TAPS)
    Range<false, int32_t>(job, from, to);
  else
    Range<false, int64_t>(job, from, to);
}

void RefRecipRange(const Job &job, int32_t from, int32_t to) {
  if (job.taps <= FIR_MAX_32BIT_TAPS)
    Range<true, int32_t>(job, from, to);
  else
    Range<true, int64_t>(job, from, to);
}

void RefShift(const Job &job) { RefShiftRange(job, 0, job.count); }
void RefRecip(const Job &job) { RefRecipRange(job, 0, job.count); }

void RunRowPieces(Kernel kernel, Job job, int64_t bytes) {
  while (bytes > 0) {
    job.count = bytes > kMaxPieceBytes ? kMaxPieceBytes : static_cast<int32_t>(bytes);
    kernel(job);
    job.base += job.count;
    job.dst += job.count;
    bytes -= job.count;
  }
}

void Prepare(Job &job) {
  int32_t magnitude = 0;
  for (int32_t j = 0; j < job.taps && magnitude <= 128; ++j)
    magnitude += job.wk[j] < 0 ? -job.wk[j] : job.wk[j];
  job.narrow = magnitude * 255 < 32768;
  if (job.mult <= 1) return;  // shift form
  // The reciprocal form rises by at most 1 per unit of sum (mult < 2^32),
  // so the first sum that stores 255 is the last one worth telling apart.
  int64_t limit = ((int64_t{255} << 32) - (int64_t{1} << 31) + job.mult - 1) / job.mult;
  if (limit > 32767) limit = 32767;
  while (limit > 1 && RecipOut(limit - 1, job.mult) == 255) --limit;
  while (limit < 32767 && RecipOut(limit, job.mult) < 255) ++limit;
  job.recipLimit = static_cast<int32_t>(limit);
}

Kernel Select(bool reciprocal, int32_t taps) {
  if (taps <= FIR_MAX_32BIT_TAPS) {
    const FirKernels &k = ActivePathEntry().fir;
    const Kernel kernel = reciprocal ? k.recip : k.shift;
    if (kernel != nullptr) return kernel;
  }
  return reciprocal ? RefRecip : RefShift;
}

}  // namespace fir
}  // namespace imageprim
