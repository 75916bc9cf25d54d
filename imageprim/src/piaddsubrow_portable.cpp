// Add and subtract row kernels for any CPU, four bytes per 32-bit register:
// the board's fallback when it has no iWMMXt (ARMv5TE has no byte-lane
// instructions).  Saturation comes from the carry out of each byte, found as
// bit 7 of the per-byte floor average, and spread to a byte mask with one
// reverse subtract (x * 255 = (x << 8) - x).
//
// Structure: single bytes until the destination is 8-aligned, blocks of four
// words (six, two pattern periods, for three channels) stored as 64-bit
// pairs, single words, single bytes.  A source at an 8-byte boundary is read
// in 64-bit pairs; any other is read as the aligned 32-bit words around it and
// realigned with two shifts, every word holding at least one byte of the row.
#include "piaddsubrow.h"

namespace imageprim {
namespace portable {
namespace {

using addsub::Form;
using addsub::Kind;
using addsub::Op;
using addsub::RowCtx;
using addsub::Rule;

constexpr uint32_t kHigh = 0x80808080u;
constexpr uint32_t kLow7 = 0x7F7F7F7Fu;
constexpr uint32_t kOnes = 0x01010101u;

// 0xFF in every byte whose bit 0 is set in g (g holds only bits 0 of bytes).
inline uint32_t Spread(uint32_t g) { return (g << 8) - g; }

// x & ~Spread(g) as reverse subtract and bic: left visible, the compiler
// rewrites the complement into two subtractions and an and.
inline uint32_t ClearSpread(uint32_t x, uint32_t g) {
  uint32_t m = Spread(g);
  __asm__("" : "+r"(m));
  return x & ~m;
}

// Bit 0 of each byte: whether that byte of a + b passed 255.
inline uint32_t CarryOut(uint32_t a, uint32_t b) {
  const uint32_t floor_avg = (a & b) + (kLow7 & ((a ^ b) >> 1));
  return (floor_avg >> 7) & kOnes;
}

inline uint32_t SatAdd(uint32_t a, uint32_t b) {
  const uint32_t g = CarryOut(a, b);
  return (a + b - (g << 8)) | Spread(g);
}

// b - a, or 0 where a > b: the complement of ~b + a saturated.
inline uint32_t SatSub(uint32_t b, uint32_t a) {
  // The half of ~(a ^ b) written so that it is one bic with a shifted operand.
  const uint32_t floor_avg = (a & ~b) + (kLow7 & ~((a ^ b) >> 1));
  const uint32_t g = (floor_avg >> 7) & kOnes;  // bytes where a > b
  return ClearSpread(b - a + (g << 8), g);
}

// b - c with a constant c: c_low is c with bit 7 cleared, c_high its bit 7
// alone.  (b | 0x80) - c_low never borrows across bytes; where b >= c that
// difference less the bias is the result.
template <bool kHighSet>
inline uint32_t SatSubConst(uint32_t b, uint32_t c_low) {
  const uint32_t d = (b | kHigh) - c_low;
  if constexpr (kHighSet) {
    // c >= 128: b >= c only where b and d both have bit 7.
    return (d ^ kHigh) & Spread(((b & d) >> 7) & kOnes);
  } else {
    return (d ^ (~b & kHigh)) & Spread(((b | d) >> 7) & kOnes);
  }
}

inline uint32_t RoundAvg(uint32_t a, uint32_t b) { return (a | b) - (kLow7 & ((a ^ b) >> 1)); }
inline uint32_t FloorAvg(uint32_t a, uint32_t b) { return (a & b) + (kLow7 & ((a ^ b) >> 1)); }
inline uint32_t HalveUp(uint32_t t) { return t - (kLow7 & (t >> 1)); }
// min(2 (a + b), 255) in one pass: with f the per-byte floor average,
// a + b = 2 f + lsb(a ^ b) never carries between bytes, a + b >= 128 is bit 7
// or 6 of f, and below that 4 f + 2 lsb fits the byte (the bits that the
// shift carries over from an overflowing neighbour are masked off).
inline uint32_t AddDouble(uint32_t a, uint32_t b) {
  const uint32_t e = a ^ b;
  const uint32_t f = (a & b) + (kLow7 & (e >> 1));
  const uint32_t over = ((f | (f << 1)) >> 7) & kOnes;
  return ((f << 2) & 0xFCFCFCFCu) | ((e & kOnes) << 1) | Spread(over);
}
inline uint32_t Double(uint32_t x) { return ((x & kLow7) << 1) | Spread((x >> 7) & kOnes); }

struct Consts {
  uint32_t c[3];    // the constant's bytes at word k of a pattern period
  uint32_t aux[3];  // c with bit 7 cleared (subtract), for SatSubConst
  uint32_t mask, limit_not, high;
  unsigned count;
};

// Left scaling of a saturated word by n >= 2.
inline uint32_t ShiftLeft(uint32_t x, const Consts &k) {
  const uint32_t h = x & k.limit_not;  // nonzero where the byte overflows
  const uint32_t over = (((h & kLow7) + kLow7) | h) >> 7 & kOnes;
  return ((x << k.count) & k.high) | Spread(over);
}
inline uint32_t ShiftRightHalve(uint32_t v, const Consts &k) {
  return HalveUp((v >> k.count) & k.mask);
}

// kConstHigh: for the one-channel subtract of a constant, whether the
// constant has bit 7 (chosen per call).
template <Op op, Form form, Rule rule, int slot, int kConstHigh>
inline uint32_t Compute(const Consts &k, uint32_t a, uint32_t b) {
  if constexpr (form != Form::kImage) a = k.c[slot];
  if constexpr (op == Op::kAdd) {
    if constexpr (rule == Rule::kAvg) return RoundAvg(a, b);
    if constexpr (rule == Rule::kShr) return ShiftRightHalve(FloorAvg(a, b), k);
    if constexpr (rule == Rule::kShl1) return AddDouble(a, b);
    const uint32_t sum = SatAdd(a, b);
    if constexpr (rule == Rule::kSat) return sum;
    return ShiftLeft(sum, k);
  } else {
    uint32_t diff;
    if constexpr (kConstHigh == 0) {
      diff = SatSubConst<false>(b, k.aux[slot]);
    } else if constexpr (kConstHigh == 1) {
      diff = SatSubConst<true>(b, k.aux[slot]);
    } else {
      diff = SatSub(b, a);
    }
    if constexpr (rule == Rule::kSat) return diff;
    if constexpr (rule == Rule::kHalf) return HalveUp(diff);
    if constexpr (rule == Rule::kShr) return ShiftRightHalve(diff, k);
    if constexpr (rule == Rule::kShl1) return Double(diff);
    return ShiftLeft(diff, k);
  }
}

// 32-bit words of a source.  kPairs: the source is 8-aligned and read in
// 64-bit pairs.  Otherwise it is read in aligned words and realigned; a
// source on a word boundary takes the shift of a whole word from a previous
// word that is never loaded (zero), so no word outside the row is read.
template <bool kPairs>
struct Stream {
  const uint8_t *p;
  uint32_t prev = 0;
  unsigned right = 31, left = 0;  // prev >> right >> 1 | next << left
  explicit Stream(const uint8_t *s) {
    const unsigned m = static_cast<unsigned>(reinterpret_cast<uintptr_t>(s) & 3);
    p = s - m;
    if (!kPairs && m != 0) {
      right = 8 * m - 1;
      left = 32 - 8 * m;
      prev = Load32(p);
      p += 4;
    }
  }
  static uint32_t Load32(const uint8_t *q) {
    return *static_cast<const uint32_t *>(__builtin_assume_aligned(q, 4));
  }
  void Pair(uint32_t &lo, uint32_t &hi) {
    if constexpr (kPairs) {
      const uint64_t w = *static_cast<const uint64_t *>(__builtin_assume_aligned(p, 8));
      p += 8;
      lo = static_cast<uint32_t>(w);  // little-endian on every target
      hi = static_cast<uint32_t>(w >> 32);
    } else {
      lo = Next();
      hi = Next();
    }
  }
  uint32_t Next() {
    if constexpr (kPairs) {
      // Only single words at the end of a pair-read row: aligned words.
      const uint32_t w = Load32(p);
      p += 4;
      return w;
    } else {
      const uint32_t w = Load32(p);
      p += 4;
      const uint32_t out = ((prev >> right) >> 1) | (w << left);
      prev = w;
      return out;
    }
  }
};

inline void StorePair(uint8_t *d, uint32_t lo, uint32_t hi) {
  *static_cast<uint64_t *>(__builtin_assume_aligned(d, 8)) = lo | static_cast<uint64_t>(hi) << 32;
}
inline void Store32(uint8_t *d, uint32_t w) {
  *static_cast<uint32_t *>(__builtin_assume_aligned(d, 4)) = w;
}

// `words` whole 32-bit words to d, which is 8-aligned.
template <Op op, Form form, Rule rule, int kConstHigh, bool kPairsA, bool kPairsB>
void Body(const Consts &k, const uint8_t *a, const uint8_t *b, uint8_t *d, size_t words) {
  constexpr bool kImage = form == Form::kImage;
  Stream<kPairsA> sa(kImage ? a : b);
  Stream<kPairsB> sb(b);
#define IMAGEPRIM_WORD(slot, av, bv) Compute<op, form, rule, slot, kConstHigh>(k, av, bv)
  if constexpr (form == Form::kPattern) {
    // Two pattern periods (three words each) per iteration.
    for (uint8_t *const end = d + 24 * (words / 6); d != end; d += 24) {
      uint32_t b0, b1;
      sb.Pair(b0, b1);
      StorePair(d, IMAGEPRIM_WORD(0, 0, b0), IMAGEPRIM_WORD(1, 0, b1));
      __asm__ volatile("" ::: "memory");  // as for one channel below
      sb.Pair(b0, b1);
      StorePair(d + 8, IMAGEPRIM_WORD(2, 0, b0), IMAGEPRIM_WORD(0, 0, b1));
      __asm__ volatile("" ::: "memory");
      sb.Pair(b0, b1);
      StorePair(d + 16, IMAGEPRIM_WORD(1, 0, b0), IMAGEPRIM_WORD(2, 0, b1));
    }
    words %= 6;
    if (words >= 3) {
      Store32(d, IMAGEPRIM_WORD(0, 0, sb.Next()));
      Store32(d + 4, IMAGEPRIM_WORD(1, 0, sb.Next()));
      Store32(d + 8, IMAGEPRIM_WORD(2, 0, sb.Next()));
      words -= 3;
      d += 12;
    }
    if (words >= 1) Store32(d, IMAGEPRIM_WORD(0, 0, sb.Next()));
    if (words >= 2) Store32(d + 4, IMAGEPRIM_WORD(1, 0, sb.Next()));
  } else {
    // Ends as an address, not a count: the loop keeps one register fewer.
    for (uint8_t *const end = d + 16 * (words / 4); d != end; d += 16) {
      // Pair by pair: with the compiler barrier between them the two pairs
      // do not compete for registers, which would spill the constants.
      for (int half = 0; half < 2; ++half) {
        uint32_t a0 = 0, a1 = 0, b0, b1;
        if constexpr (kImage) sa.Pair(a0, a1);
        sb.Pair(b0, b1);
        StorePair(d + 8 * half, IMAGEPRIM_WORD(0, a0, b0), IMAGEPRIM_WORD(0, a1, b1));
        __asm__ volatile("" ::: "memory");
      }
    }
    for (words %= 4; words > 0; --words, d += 4) {
      const uint32_t av = kImage ? sa.Next() : 0;
      Store32(d, IMAGEPRIM_WORD(0, av, sb.Next()));
    }
  }
#undef IMAGEPRIM_WORD
}

template <Op op, Form form, Rule rule, int kConstHigh>
void Words(const Consts &k, const uint8_t *a, const uint8_t *b, uint8_t *d, size_t words) {
  const bool pairsB = (reinterpret_cast<uintptr_t>(b) & 7) == 0;
  if constexpr (form == Form::kImage) {
    const bool pairsA = (reinterpret_cast<uintptr_t>(a) & 7) == 0;
    if (pairsA && pairsB) {
      Body<op, form, rule, kConstHigh, true, true>(k, a, b, d, words);
    } else if (pairsA) {
      Body<op, form, rule, kConstHigh, true, false>(k, a, b, d, words);
    } else if (pairsB) {
      Body<op, form, rule, kConstHigh, false, true>(k, a, b, d, words);
    } else {
      Body<op, form, rule, kConstHigh, false, false>(k, a, b, d, words);
    }
  } else if (pairsB) {
    Body<op, form, rule, kConstHigh, true, true>(k, a, b, d, words);
  } else {
    Body<op, form, rule, kConstHigh, true, false>(k, a, b, d, words);
  }
}

template <Op op, Form form, Rule rule>
void Row(const RowCtx &c) {
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(c.dst)) & 7;
  if (head > c.len) head = c.len;
  addsub::ScalarSpan<op, form>(c, 0, head);
  const size_t words = (c.len - head) / 4;
  if (words != 0) {
    Consts k;
    uint64_t w[3];
    if constexpr (form == Form::kPattern) {
      addsub::RotatedPattern(c.a, head % 3, w);
    } else if constexpr (form == Form::kConst) {
      w[0] = 0x0101010101010101ull * c.a[0];
    } else {
      w[0] = 0;
    }
    // Word k of a 12-byte period: bytes 4k..4k+3 of the 24-byte pattern.
    for (int i = 0; i < 3; ++i) {
      const uint64_t word = form == Form::kPattern ? w[i / 2] >> (32 * (i % 2)) : w[0];
      k.c[i] = static_cast<uint32_t>(word);
      k.aux[i] = k.c[i] & kLow7;
    }
    k.mask = kOnes * c.mask;
    k.limit_not = kOnes * static_cast<uint8_t>(~c.limit);
    k.high = kOnes * c.high;
    k.count = static_cast<unsigned>(c.count);
    const uint8_t *a = c.a + head;
    const uint8_t *b = c.src + head;
    uint8_t *d = c.dst + head;
    if constexpr (op == Op::kSub && form == Form::kConst) {
      if (c.a[0] & 0x80) {
        Words<op, form, rule, 1>(k, a, b, d, words);
      } else {
        Words<op, form, rule, 0>(k, a, b, d, words);
      }
    } else {
      Words<op, form, rule, 2>(k, a, b, d, words);
    }
  }
  addsub::ScalarSpan<op, form>(c, head + 4 * words, c.len);
}

template <Op op, Form form, Rule rule>
struct RowOf {
  static void Run(const RowCtx &c) { Row<op, form, rule>(c); }
};

using Driver = addsub::RuleDriver<RowOf>;

}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace portable
}  // namespace imageprim
