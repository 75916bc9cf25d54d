// Byte-level filter kernels behind the row and column routines.  Every
// routine reduces to the same job: count output bytes, output q being the
// taps source bytes base[q + j * tapStride] weighted by the working kernel.
// The row filter steps one pixel between taps (1 or 3 bytes), the column
// filter one row (srcStep bytes).
#ifndef IMAGEPRIM_FIR_KERNELS_H
#define IMAGEPRIM_FIR_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace imageprim {
namespace fir {

struct Job {
  const uint8_t *base;  // first source byte of output 0's window
  ptrdiff_t tapStride;  // bytes between the source bytes of neighbouring taps
  uint8_t *dst;
  int32_t count;      // output bytes
  const int16_t *wk;  // working kernel, padded with zeros to a multiple of 4
  int32_t taps;
  int32_t mult;
  int32_t shift;
  // Facts of the whole call, filled in by Prepare: whether every partial sum
  // fits 16 bits (sum of |coefficient| * 255 below 2^15), and for the
  // reciprocal form the smallest sum that stores 255 (at most 32767).
  bool narrow = false;
  int32_t recipLimit = 32767;
};

typedef void (*Kernel)(const Job &job);

void Prepare(Job &job);

// Largest piece of a row one job takes: a multiple of 8, so every piece
// starts at the alignment of the row.
const int32_t kMaxPieceBytes = int32_t{1} << 30;

// Runs kernel over the bytes of one row (job.count ignored) in pieces that
// int32_t counts: three channels of more than 715,827,882 pixels need more.
void RunRowPieces(Kernel kernel, Job job, int64_t bytes);

inline uint8_t Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

// Division by 2^shift rounded half up.  Computed in 64 bits so that a sum
// near the 32-bit limit cannot wrap when the half is added.
inline uint8_t ShiftOut(int64_t s, int32_t shift) {
  const int64_t half = shift > 0 ? int64_t{1} << (shift - 1) : 0;
  return Clamp255((s + half) >> shift);
}

// Upper 32 bits of s * mult + 2^31.  A sum that does not fit 32 bits (only
// kernels beyond FIR_MAX_32BIT_TAPS) is split so the product cannot overflow;
// a sum at or below zero always gives 0 (mult is positive and below 2^31).
inline uint8_t RecipOut(int64_t s, int32_t mult) {
  if (s >= INT32_MIN && s <= INT32_MAX) return Clamp255((s * mult + (int64_t{1} << 31)) >> 32);
  if (s <= 0) return 0;
  const uint64_t us = static_cast<uint64_t>(s);
  const uint64_t high = (us >> 32) * static_cast<uint32_t>(mult);
  if (high > 255) return 255;
  const uint64_t low =
      ((us & 0xffffffffu) * static_cast<uint32_t>(mult) + (uint64_t{1} << 31)) >> 32;
  return Clamp255(static_cast<int64_t>(high + low));
}

// Plain per-byte kernels: the fallback, the tails of the vector kernels and
// the oracle the vector kernels are tested against.
void RefShift(const Job &job);
void RefRecip(const Job &job);
// Output bytes [from, to) of a job, per byte (tails and lead-ins).
void RefShiftRange(const Job &job, int32_t from, int32_t to);
void RefRecipRange(const Job &job, int32_t from, int32_t to);

#if defined(__x86_64__)
void Avx2Shift(const Job &job);
void Avx2Recip(const Job &job);
void Avx512Shift(const Job &job);
void Avx512Recip(const Job &job);
#endif
// Per-size scalar kernels for CPUs without a vector unit the library uses.
void ScalarShift(const Job &job);
void ScalarRecip(const Job &job);

#if defined(__arm__)
void IwmmxtShift(const Job &job);
void IwmmxtRecip(const Job &job);
// 16-bit lane kernels for narrow jobs; the callers above choose them.
void IwmmxtNarrowShift(const Job &job);
void IwmmxtNarrowRecip(const Job &job);
#endif

// The kernel of the active path for one form; kernels too long for 32-bit
// sums always get the reference.
Kernel Select(bool reciprocal, int32_t taps);

}  // namespace fir
}  // namespace imageprim

#endif  // IMAGEPRIM_FIR_KERNELS_H
