// iWMMXt filter kernels for narrow jobs (every partial sum fits 16 bits):
// eight outputs per block in two registers of four 16-bit lanes, one
// multiply and one add per tap and register, one aligned 64-bit store.
//
// Lead-in: single bytes until the destination is 8-aligned; body: blocks of
// eight; tail: the remaining bytes singly.  Sources are read only as aligned
// 64-bit words that hold at least one byte of some window, so no load
// reaches a page the caller did not give.
//
// Row jobs of 3, 5 or 9 taps widen the block's span once (two to four
// aligned words, each realigned once) and cut every tap's window out of the
// widened lanes; columns of 3, 5 or 9 taps are unrolled; other jobs loop
// over the taps, each window from the aligned words around it.
//
// QEMU's pxa270 model wraps in the saturating packs, so sums are clamped
// before they are packed.  The reciprocal form needs the 32 x 32 -> 64
// product only for its upper half: with the sum clamped to 0..recipLimit
// and mult = mh * 2^16 + ml (ml signed), the stored byte is
// (sum * mh + hi16(sum * ml) + 2^15) >> 16, exactly.
#include <mmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "fir_kernels.h"
#include "pifir.h"

namespace imageprim {
namespace fir {
namespace {

typedef uint64_t __attribute__((may_alias)) Bytes8;

// Loads and stores written out: GCC otherwise moves the words through ARM
// registers and the stack.
inline __m64 LoadQuad(const uint8_t *p) {
  __m64 v;
  __asm__("wldrd %0, [%1]" : "=y"(v) : "r"(p), "m"(*reinterpret_cast<const Bytes8 *>(p)));
  return v;
}

// The store's type is the vector's own: GCC then knows it cannot change
// the job or the constants, which it would otherwise reload every block.
inline void StoreQuad(uint8_t *p, __m64 v) { *reinterpret_cast<__m64 *>(p) = v; }

// Byte offset of walignrN.  Offsets of 4 and more come from registers:
// QEMU's waligni reads only two bits of its immediate.  Its walignr returns
// the second operand for an offset of 0, which the callers therefore avoid.
inline void SetAlignment(int n, int offset) { _mm_setwcx(offset, 8 + n); }

inline const uint8_t *AlignDown(const uint8_t *p) {
  return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{7});
}

// A count GCC cannot see as a constant stays in a register; a constant one
// becomes a move into a control register before every shift.
inline int Opaque(int v) {
  __asm__("" : "+r"(v));
  return v;
}

// How sums become bytes: divisor 1, a power of two above 1, or any other.
// A choice fixed per kernel keeps its test and its unused constants out of
// every block.
enum class OutForm { kClamp, kShift, kRecip };

// Turns two registers of four 16-bit sums into eight stored bytes.
template <OutForm kForm>
class Output {
 public:
  explicit Output(const Job &job) {
    if (kForm == OutForm::kRecip) {
      const int32_t ml = static_cast<int16_t>(job.mult & 0xffff);
      const int32_t mh = (job.mult - ml) >> 16;
      low_ = _mm_set1_pi16(static_cast<int16_t>(ml));
      highPair_ = _mm_set_pi16(1, static_cast<int16_t>(mh), 1, static_cast<int16_t>(mh));
      limit_ = _mm_set1_pi16(static_cast<int16_t>(job.recipLimit));
      half_ = _mm_set_pi32(1 << 15, 1 << 15);
      sixteen_ = _mm_cvtsi32_si64(Opaque(16));
    } else if (kForm == OutForm::kShift) {
      // ((s >> (shift-1)) + 1) >> 1 rounds half up without overflowing 16
      // bits; beyond 16 every 16-bit sum gives 0 either way.
      preShift_ = _mm_cvtsi32_si64(job.shift > 16 ? 15 : job.shift - 1);
    }
  }

  __m64 operator()(__m64 lo, __m64 hi) const {
    const __m64 zero = _mm_setzero_si64();
    if (kForm == OutForm::kRecip) {
      lo = _mm_min_pi16(_mm_max_pi16(lo, zero), limit_);
      hi = _mm_min_pi16(_mm_max_pi16(hi, zero), limit_);
      return _mm_packs_pu16(Divide(lo), Divide(hi));
    }
    const __m64 top = _mm_set1_pi16(255);
    if (kForm == OutForm::kShift) {
      // A negative sum stores 0 however it rounds, so the last halving is
      // the unsigned rounding average with 0.
      lo = _mm_max_pi16(_mm_sra_pi16(lo, preShift_), zero);
      hi = _mm_max_pi16(_mm_sra_pi16(hi, preShift_), zero);
      return _mm_packs_pu16(_mm_min_pi16(_mm_avg_pu16(lo, zero), top),
                            _mm_min_pi16(_mm_avg_pu16(hi, zero), top));
    }
    lo = _mm_min_pi16(_mm_max_pi16(lo, zero), top);
    hi = _mm_min_pi16(_mm_max_pi16(hi, zero), top);
    return _mm_packs_pu16(lo, hi);
  }

 private:
  // Four clamped sums to four results in 0..255, as 16-bit lanes.
  __m64 Divide(__m64 s) const {
    const __m64 x = _mm_mulhi_pi16(s, low_);
    const __m64 a = _mm_madd_pi16(_mm_unpacklo_pi16(s, x), highPair_);
    const __m64 b = _mm_madd_pi16(_mm_unpackhi_pi16(s, x), highPair_);
    return _mm_packs_pi32(_mm_sra_pi32(_mm_add_pi32(a, half_), sixteen_),
                          _mm_sra_pi32(_mm_add_pi32(b, half_), sixteen_));
  }

  __m64 preShift_ = 0;
  __m64 low_ = 0, highPair_ = 0, limit_ = 0, half_ = 0, sixteen_ = 0;
};

// Row of kTaps taps kTs bytes apart.  Block n reads the bytes from b0 + 8n
// to b0 + 8n + kSpan - 1, held as 16-bit quads (four lanes each) cut from
// aligned words realigned by the source offset.
template <OutForm kForm, int kTaps, int kTs, bool kAligned>
void RowBlocksAt(const Job &job, int32_t q, int32_t blocks, const __m64 *coef) {
  constexpr int kSpan = 8 + (kTaps - 1) * kTs;
  constexpr int kWords = (kSpan + 7) / 8;
  constexpr int kQuads = 2 * kWords;
  const Output<kForm> output(job);
  const uint8_t *b0 = job.base + q;
  const int off = static_cast<int>(reinterpret_cast<uintptr_t>(b0) & 7);
  const uint8_t *w = AlignDown(b0);
  // The last word holding a byte of the last block's span: a block's word
  // past it (only the last block's, and only when unneeded) is read from it
  // instead, a clamp cheaper than a test of the block number.
  const uint8_t *lastWord = AlignDown(b0 + 8 * (blocks - 1) + kSpan - 1);
  SetAlignment(0, off);
  uint8_t *d = job.dst + q;
  // Each block starts afresh from memory: state carried between blocks
  // makes GCC shuttle it through ARM registers.
  for (int32_t n = 0; n < blocks; ++n, w += 8, d += 8) {
    // pld never faults, so prefetching past the row's end is harmless.
    __builtin_prefetch(w + 32);
    __builtin_prefetch(d + 32, 1);
    __m64 quads[kQuads];
    __m64 word = LoadQuad(w);
#pragma GCC unroll 4
    for (int i = 0; i < kWords; ++i) {
      __m64 a = word;
      if (!kAligned) {
        const uint8_t *next = w + 8 * (i + 1);
        if (i + 1 == kWords && next > lastWord) next = lastWord;
        word = LoadQuad(next);
        a = _mm_alignr0_si64(a, word);
      } else if (i + 1 < kWords) {
        word = LoadQuad(w + 8 * (i + 1));
      }
      quads[2 * i] = _mm_unpackel_pu8(a);
      quads[2 * i + 1] = _mm_unpackeh_pu8(a);
    }
    __m64 lo, hi;
#pragma GCC unroll 16
    for (int j = 0; j < kTaps; ++j) {
      const int lane = j * kTs;
      const int qi = lane / 4;
      __m64 wlo, whi;
      switch (lane % 4) {
        case 0:
          wlo = quads[qi];
          whi = quads[qi + 1];
          break;
        case 1:
          wlo = _mm_align_si64(quads[qi], quads[qi + 1], 2);
          whi = _mm_align_si64(quads[qi + 1], quads[qi + 2], 2);
          break;
        case 2:
          wlo = _mm_alignr1_si64(quads[qi], quads[qi + 1]);
          whi = _mm_alignr1_si64(quads[qi + 1], quads[qi + 2]);
          break;
        default:
          wlo = _mm_alignr2_si64(quads[qi], quads[qi + 1]);
          whi = _mm_alignr2_si64(quads[qi + 1], quads[qi + 2]);
          break;
      }
      const __m64 c = LoadQuad(reinterpret_cast<const uint8_t *>(coef + j));
      lo = j == 0 ? _mm_mullo_pi16(wlo, c) : _mm_add_pi16(lo, _mm_mullo_pi16(wlo, c));
      hi = j == 0 ? _mm_mullo_pi16(whi, c) : _mm_add_pi16(hi, _mm_mullo_pi16(whi, c));
    }
    StoreQuad(d, output(lo, hi));
  }
}

// QEMU's walignr returns its second operand for an offset of 0.
template <OutForm kForm, int kTaps, int kTs>
void RowBlocks(const Job &job, int32_t q, int32_t blocks, const __m64 *coef) {
  if ((reinterpret_cast<uintptr_t>(job.base + q) & 7) == 0) {
    RowBlocksAt<kForm, kTaps, kTs, true>(job, q, blocks, coef);
  } else {
    RowBlocksAt<kForm, kTaps, kTs, false>(job, q, blocks, coef);
  }
}

// Any job: each tap's eight bytes from the one or two aligned words that
// hold them.  When the tap stride is a multiple of 8 every window of a block
// has the same offset.
// How a strided job gets the eight bytes at p: kWhole when every window is
// 8-aligned, kShared when all have the offset in wCGR0, kEach otherwise.
enum class Windows { kWhole, kShared, kEach };

template <Windows kWindows>
inline __m64 WindowAt(const uint8_t *p) {
  if (kWindows == Windows::kWhole) return LoadQuad(p);
  const uint8_t *a = AlignDown(p);
  if (kWindows == Windows::kShared) return _mm_alignr0_si64(LoadQuad(a), LoadQuad(a + 8));
  const int o = static_cast<int>(p - a);
  if (o == 0) return LoadQuad(a);
  SetAlignment(0, o);
  return _mm_alignr0_si64(LoadQuad(a), LoadQuad(a + 8));
}

// kTaps 0: any number, in a loop; 3, 5, 9: unrolled.
template <OutForm kForm, Windows kWindows, int kTaps>
void StridedBlocks(const Job &job, int32_t q, int32_t blocks, const __m64 *coef) {
  const Output<kForm> output(job);
  const ptrdiff_t ts = job.tapStride;
  if (kWindows == Windows::kShared)
    SetAlignment(0, static_cast<int>(reinterpret_cast<uintptr_t>(job.base + q) & 7));
  const uint8_t *c0 = reinterpret_cast<const uint8_t *>(coef);
  const uint8_t *cEnd = c0 + 8 * job.taps;
  uint8_t *d = job.dst + q;
  for (int32_t n = 0; n < blocks; ++n, d += 8) {
    const uint8_t *p = job.base + q + 8 * n;
    __builtin_prefetch(p + 32);
    __builtin_prefetch(d + 32, 1);
    __m64 window = WindowAt<kWindows>(p);
    __m64 c = LoadQuad(c0);
    __m64 lo = _mm_mullo_pi16(_mm_unpackel_pu8(window), c);
    __m64 hi = _mm_mullo_pi16(_mm_unpackeh_pu8(window), c);
    if (kTaps > 0) {
#pragma GCC unroll 16
      for (int j = 1; j < kTaps; ++j) {
        window = WindowAt<kWindows>(p + j * ts);
        c = LoadQuad(c0 + 8 * j);
        lo = _mm_add_pi16(lo, _mm_mullo_pi16(_mm_unpackel_pu8(window), c));
        hi = _mm_add_pi16(hi, _mm_mullo_pi16(_mm_unpackeh_pu8(window), c));
      }
    } else {
      for (const uint8_t *cp = c0 + 8; cp != cEnd; cp += 8) {
        p += ts;
        window = WindowAt<kWindows>(p);
        c = LoadQuad(cp);
        lo = _mm_add_pi16(lo, _mm_mullo_pi16(_mm_unpackel_pu8(window), c));
        hi = _mm_add_pi16(hi, _mm_mullo_pi16(_mm_unpackeh_pu8(window), c));
      }
    }
    StoreQuad(d, output(lo, hi));
  }
}

template <OutForm kForm, Windows kWindows>
void SizedBlocks(const Job &job, int32_t q, int32_t blocks, const __m64 *coef) {
  switch (job.taps) {
    case 3:
      return StridedBlocks<kForm, kWindows, 3>(job, q, blocks, coef);
    case 5:
      return StridedBlocks<kForm, kWindows, 5>(job, q, blocks, coef);
    case 9:
      return StridedBlocks<kForm, kWindows, 9>(job, q, blocks, coef);
    default:
      return StridedBlocks<kForm, kWindows, 0>(job, q, blocks, coef);
  }
}

template <OutForm kForm>
void BlocksFor(const Job &job, int32_t q, int32_t blocks, const __m64 *coef) {
  if (job.tapStride == 1 || job.tapStride == 3) {
    const bool one = job.tapStride == 1;
    switch (job.taps) {
      case 3:
        return one ? RowBlocks<kForm, 3, 1>(job, q, blocks, coef)
                   : RowBlocks<kForm, 3, 3>(job, q, blocks, coef);
      case 5:
        return one ? RowBlocks<kForm, 5, 1>(job, q, blocks, coef)
                   : RowBlocks<kForm, 5, 3>(job, q, blocks, coef);
      case 9:
        return one ? RowBlocks<kForm, 9, 1>(job, q, blocks, coef)
                   : RowBlocks<kForm, 9, 3>(job, q, blocks, coef);
      default:
        break;
    }
  }
  if (job.tapStride % 8 != 0) {
    StridedBlocks<kForm, Windows::kEach, 0>(job, q, blocks, coef);
  } else if ((reinterpret_cast<uintptr_t>(job.base + q) & 7) == 0) {
    SizedBlocks<kForm, Windows::kWhole>(job, q, blocks, coef);
  } else {
    SizedBlocks<kForm, Windows::kShared>(job, q, blocks, coef);
  }
}

template <OutForm kForm>
void Run(const Job &job) {
  const int32_t lead = static_cast<int32_t>((8 - (reinterpret_cast<uintptr_t>(job.dst) & 7)) & 7);
  if (job.count < lead + 8) {
    if (kForm == OutForm::kRecip) {
      RefRecipRange(job, 0, job.count);
    } else {
      RefShiftRange(job, 0, job.count);
    }
    return;
  }
  SetAlignment(1, 4);  // two 16-bit lanes
  SetAlignment(2, 6);  // three
  __m64 coef[FIR_MAX_32BIT_TAPS];
  for (int32_t j = 0; j < job.taps; ++j) coef[j] = _mm_set1_pi16(job.wk[j]);
  const int32_t blocks = (job.count - lead) / 8;
  const int32_t end = lead + 8 * blocks;
  BlocksFor<kForm>(job, lead, blocks, coef);
  if (kForm == OutForm::kRecip) {
    RefRecipRange(job, 0, lead);
    RefRecipRange(job, end, job.count);
  } else {
    RefShiftRange(job, 0, lead);
    RefShiftRange(job, end, job.count);
  }
}

}  // namespace

void IwmmxtNarrowShift(const Job &job) {
  if (job.shift > 0) {
    Run<OutForm::kShift>(job);
  } else {
    Run<OutForm::kClamp>(job);
  }
}

void IwmmxtNarrowRecip(const Job &job) { Run<OutForm::kRecip>(job); }

}  // namespace fir
}  // namespace imageprim
