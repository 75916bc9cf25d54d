// Add and subtract row kernels on the board's 64-bit iWMMXt unit.
//
// The emulated pxa270 wraps instead of saturating in waddbus, wsubbus and
// wpackhus, so no saturating instruction is used: every saturation is a
// clamp with wminub/wmaxub before a plain byte add or subtract, chosen per
// scale kind so that each word costs as few operations as the rule allows.
//
// Body: four words per iteration (six, two pattern periods, for three
// channels), each iteration loading all its words before its first store, then
// single words, then single bytes.  The larger blocks halve the loop overhead
// per byte against the two-word blocks of a scalar schedule.
#include <mmintrin.h>

#include "piaddsubrow.h"

namespace imageprim {
namespace iwmmxt {
namespace {

using addsub::Form;
using addsub::Kind;
using addsub::Op;
using addsub::RowCtx;
using addsub::Rule;
using V = __m64;

inline V Load(const uint8_t *p) { return *static_cast<const V *>(__builtin_assume_aligned(p, 8)); }
inline void Store(uint8_t *p, V v) { *static_cast<V *>(__builtin_assume_aligned(p, 8)) = v; }
inline V Splat(unsigned b) { return _mm_set1_pi8(static_cast<char>(b)); }
// x + y saturated, given ~x: y is clamped so the plain add cannot wrap.
inline V AddClamped(V x, V y, V not_x) { return _mm_add_pi8(x, _mm_min_pu8(y, not_x)); }

// The per-call constants.  c[k] and x[k] are the operand (constant forms) and
// a value derived from it for word k of a three-word pattern period; the
// one-channel forms use slot 0 only.
struct Consts {
  V c[3], x[3];
  V ones, zero, mask, limit, high, c127;
  V count;
};

template <Op op, Form form, Rule rule>
Consts MakeConsts(const RowCtx &ctx, size_t phase) {
  Consts k;
  k.ones = Splat(0xFF);
  k.zero = _mm_setzero_si64();
  k.c127 = Splat(127);
  k.mask = Splat(ctx.mask);
  k.limit = Splat(ctx.limit);
  k.high = Splat(ctx.high);
  k.count = _mm_cvtsi32_si64(ctx.count);
  if constexpr (form == Form::kImage) {
    for (int i = 0; i < 3; ++i) k.c[i] = k.x[i] = k.zero;
  } else {
    uint64_t w[3];
    if constexpr (form == Form::kPattern) {
      addsub::RotatedPattern(ctx.a, phase, w);
    } else {
      w[0] = w[1] = w[2] = 0x0101010101010101ull * ctx.a[0];
    }
    for (int i = 0; i < 3; ++i) {
      const V c = static_cast<V>(w[i]);
      k.c[i] = c;
      k.x[i] = _mm_xor_si64(c, k.ones);
      if constexpr (op == Op::kAdd && rule == Rule::kShl1) {
        // min(2 (b + c), 255) = w + min(w, 127) with w = min(b, 128 - c') + c',
        // c' = min(c, 128): w never exceeds 128, so nothing wraps.
        const V c128 = Splat(128);
        const V cc = _mm_min_pu8(c, c128);
        k.c[i] = cc;
        k.x[i] = _mm_sub_pi8(c128, cc);
      }
    }
  }
  return k;
}

// Left scaling of a saturated byte x by n >= 2: bytes above 0xFF >> n become
// 255, the others shift (the 16-bit shift's crossed bits are masked off).
inline V ShiftLeft(V x, const Consts &k) {
  return _mm_or_si64(_mm_and_si64(_mm_sll_pi16(x, k.count), k.high), _mm_cmpgt_pu8(x, k.limit));
}
inline V ShiftRightHalve(V v, const Consts &k) {
  return _mm_avg_pu8(_mm_and_si64(_mm_srl_pi16(v, k.count), k.mask), k.zero);
}
inline V Double(V v, const Consts &k) { return AddClamped(v, v, _mm_xor_si64(v, k.ones)); }

// One word of results; a is the first operand's word (image forms), b the
// word it is added to or taken from, slot the pattern word.
template <Op op, Form form, Rule rule, int slot>
inline V Compute(const Consts &k, V a, V b) {
  if constexpr (form != Form::kImage) a = k.c[slot];
  if constexpr (op == Op::kAdd) {
    if constexpr (rule == Rule::kAvg) {
      return _mm_avg_pu8(a, b);
    } else if constexpr (rule == Rule::kShr) {
      // floor((a + b) / 2) loses only the bit the shift drops anyway.
      return ShiftRightHalve(_mm_avg2_pu8(a, b), k);
    } else if constexpr (form != Form::kImage && rule == Rule::kShl1) {
      const V w = _mm_add_pi8(_mm_min_pu8(b, k.x[slot]), a);
      return _mm_add_pi8(w, _mm_min_pu8(w, k.c127));
    } else {
      const V sum = form == Form::kImage ? AddClamped(a, b, _mm_xor_si64(a, k.ones))
                                         : AddClamped(a, b, k.x[slot]);
      if constexpr (rule == Rule::kSat) return sum;
      if constexpr (rule == Rule::kShl1) return Double(sum, k);
      return ShiftLeft(sum, k);
    }
  } else {
    const V diff = _mm_sub_pi8(_mm_max_pu8(b, a), a);
    if constexpr (rule == Rule::kSat) return diff;
    if constexpr (rule == Rule::kHalf) return _mm_avg_pu8(diff, k.zero);
    if constexpr (rule == Rule::kShr) return ShiftRightHalve(diff, k);
    if constexpr (rule == Rule::kShl1) return Double(diff, k);
    return ShiftLeft(diff, k);
  }
}

// Aligned 64-bit words of a source from a byte address: a misaligned source
// is read as the aligned words around it and realigned, every word holding at
// least one byte of the row.
template <bool kAligned>
struct Stream {
  const uint8_t *p;
  unsigned m;
  V prev;
  explicit Stream(const uint8_t *s) : m(static_cast<unsigned>(reinterpret_cast<uintptr_t>(s) & 7)) {
    p = s - m;
    if constexpr (!kAligned) {
      prev = Load(p);
      p += 8;
    } else {
      prev = _mm_setzero_si64();
    }
  }
  V Next() {
    const V word = Load(p);
    p += 8;
    if constexpr (kAligned) return word;
    const V out = _mm_align_si64(prev, word, m);
    prev = word;
    return out;
  }
};

// `words` whole words from the streams to d, which is 8-aligned.
template <Op op, Form form, Rule rule, bool kAlignedA, bool kAlignedB>
void Body(const Consts &k, const uint8_t *a, const uint8_t *b, uint8_t *d, size_t words) {
  constexpr bool kImage = form == Form::kImage;
  Stream<kAlignedA> sa(kImage ? a : b);
  Stream<kAlignedB> sb(b);
  auto one = [&]<int slot>(uint8_t *out) {
    const V av = kImage ? sa.Next() : k.zero;
    Store(out, Compute<op, form, rule, slot>(k, av, sb.Next()));
  };
  if constexpr (form == Form::kPattern) {
    // Two pattern periods per iteration.  A count down to zero keeps the
    // loop's own cost at two pointer steps, subs and a branch.
    for (size_t n = words / 6; n != 0; --n, d += 48) {
      __builtin_prefetch(sb.p + 48);
      __builtin_prefetch(d + 48, 1);
      const V b0 = sb.Next(), b1 = sb.Next(), b2 = sb.Next();
      const V b3 = sb.Next(), b4 = sb.Next(), b5 = sb.Next();
      Store(d, Compute<op, form, rule, 0>(k, k.zero, b0));
      Store(d + 8, Compute<op, form, rule, 1>(k, k.zero, b1));
      Store(d + 16, Compute<op, form, rule, 2>(k, k.zero, b2));
      Store(d + 24, Compute<op, form, rule, 0>(k, k.zero, b3));
      Store(d + 32, Compute<op, form, rule, 1>(k, k.zero, b4));
      Store(d + 40, Compute<op, form, rule, 2>(k, k.zero, b5));
    }
    words %= 6;
    if (words >= 3) {
      one.template operator()<0>(d);
      one.template operator()<1>(d + 8);
      one.template operator()<2>(d + 16);
      words -= 3;
      d += 24;
    }
    if (words >= 1) one.template operator()<0>(d);
    if (words >= 2) one.template operator()<1>(d + 8);
  } else {
    for (size_t n = words / 4; n != 0; --n, d += 32) {
      __builtin_prefetch(sb.p + 64);
      if constexpr (kImage) __builtin_prefetch(sa.p + 64);
      __builtin_prefetch(d + 64, 1);
      V a0 = k.zero, a1 = k.zero, a2 = k.zero, a3 = k.zero;
      if constexpr (kImage) {
        a0 = sa.Next();
        a1 = sa.Next();
        a2 = sa.Next();
        a3 = sa.Next();
      }
      const V b0 = sb.Next(), b1 = sb.Next(), b2 = sb.Next(), b3 = sb.Next();
      const V r0 = Compute<op, form, rule, 0>(k, a0, b0);
      const V r1 = Compute<op, form, rule, 0>(k, a1, b1);
      const V r2 = Compute<op, form, rule, 0>(k, a2, b2);
      const V r3 = Compute<op, form, rule, 0>(k, a3, b3);
      Store(d, r0);
      Store(d + 8, r1);
      Store(d + 16, r2);
      Store(d + 24, r3);
    }
    for (words %= 4; words > 0; --words, d += 8) one.template operator()<0>(d);
  }
}

template <Op op, Form form, Rule rule>
void Row(const RowCtx &c) {
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(c.dst)) & 7;
  if (head > c.len) head = c.len;
  addsub::ScalarSpan<op, form>(c, 0, head);
  const size_t words = (c.len - head) / 8;
  if (words != 0) {
    const Consts k = MakeConsts<op, form, rule>(c, head % 3);
    const uint8_t *a = c.a + head;
    const uint8_t *b = c.src + head;
    uint8_t *d = c.dst + head;
    const bool alignedB = (reinterpret_cast<uintptr_t>(b) & 7) == 0;
    if constexpr (form == Form::kImage) {
      const bool alignedA = (reinterpret_cast<uintptr_t>(a) & 7) == 0;
      if (alignedA && alignedB) {
        Body<op, form, rule, true, true>(k, a, b, d, words);
      } else if (alignedA) {
        Body<op, form, rule, true, false>(k, a, b, d, words);
      } else if (alignedB) {
        Body<op, form, rule, false, true>(k, a, b, d, words);
      } else {
        Body<op, form, rule, false, false>(k, a, b, d, words);
      }
    } else if (alignedB) {
      Body<op, form, rule, true, true>(k, a, b, d, words);
    } else {
      Body<op, form, rule, true, false>(k, a, b, d, words);
    }
  }
  addsub::ScalarSpan<op, form>(c, head + 8 * words, c.len);
}

template <Op op, Form form, Rule rule>
struct RowOf {
  static void Run(const RowCtx &c) { Row<op, form, rule>(c); }
};

using Driver = addsub::RuleDriver<RowOf>;

}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace iwmmxt
}  // namespace imageprim
