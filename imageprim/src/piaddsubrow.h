// Row kernels of the saturating add and subtract, written once over a small
// set of lane operations.  Each instruction-set file supplies its lanes (a
// struct with the vector type and the operations below) and instantiates
// these templates with a type private to that file, so code compiled with one
// file's instruction-set flags can never be picked by the linker for another.
//
// Lane operations a lanes struct L provides (V is the vector type, every
// operation works on unsigned bytes):
//   Splat(b), LoadA(p) (aligned), LoadU(p), StoreA(p, v), Zero(),
//   Add, Sub, Min, And, Or, Xor, Not, CmpGtU (0xFF where a > b),
//   SatAdd(a, b) and SatSub(b, a) (unsigned saturation, b - a for subtract),
//   AvgUp ((a + b + 1) >> 1), Shr/Shl (shift 16-bit lanes by a Count and mask
//   every byte, dropping the bits that crossed from the neighbouring byte),
//   MakeCount(int), FromWords(w[3], k) (vector k of the cyclic 24-byte
//   sequence w0 w1 w2 w0 ..., starting at byte k * sizeof(V)), and for
//   8-byte lanes Align(lo, hi, m) (bytes m..7 of lo then 0..m-1 of hi).
#ifndef IMAGEPRIM_PIADDSUBROW_H
#define IMAGEPRIM_PIADDSUBROW_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "piaddsub.h"

namespace imageprim {
namespace addsub {

enum class Op { kAdd, kSub };
enum class Kind { kRow, kRight, kLeft };
// Where the first operand comes from: a one-channel constant, a second
// image, or the 24-byte three-channel constant pattern.
enum class Form { kConst, kImage, kPattern };
// What the vector body computes:
//   kSat  saturated a + b or b - a (scale 0),
//   kAvg  add with right shift count 1: the rounded average,
//   kShr  right scaling by a shift of the 16-bit lanes and a rounded halving,
//   kShl  left scaling with the bytes that overflow set to 255.
enum class Mode { kSat, kAvg, kShr, kShl };

// Everything a row needs, worked out once per row from the kernel's
// arguments.
struct RowCtx {
  Kind kind;
  int32_t shift;       // the kernel's shift count, for the per-sample code
  const uint8_t *a;    // value, src1 or pattern
  const uint8_t *src;  // the second operand's row
  uint8_t *dst;
  size_t len;  // bytes
  Mode mode;
  int count;      // lane shift count of kShr and kShl
  uint8_t mask;   // byte mask after a right shift
  uint8_t limit;  // largest byte that survives a left shift
  uint8_t high;   // byte mask after a left shift
  bool stream;    // store the body past the caches
};

static inline RowCtx MakeCtx(Op op, Kind kind, int32_t shift, const uint8_t *a, const uint8_t *src,
                             uint8_t *dst, size_t len) {
  RowCtx c = {kind, shift, a, src, dst, len, Mode::kSat, 0, 0xFF, 0xFF, 0xFF, false};
  if (kind == Kind::kRight) {
    unsigned r = (static_cast<uint32_t>(shift) - 1u) & 255u;
    if (op == Op::kAdd) {
      // The sum has nine bits: halve it first (floor average), then shift
      // by r - 1 inside the byte.  Nothing is left beyond a shift of 8.
      if (r == 0) {
        c.mode = Mode::kAvg;
      } else {
        c.mode = Mode::kShr;
        c.count = static_cast<int>(r > 9 ? 9 : r) - 1;
      }
    } else {
      c.mode = Mode::kShr;
      c.count = static_cast<int>(r > 8 ? 8 : r);
    }
    c.mask = static_cast<uint8_t>(0xFF >> c.count);
  } else if (kind == Kind::kLeft) {
    unsigned n = static_cast<uint32_t>(shift) & 255u;
    c.mode = Mode::kShl;
    c.count = static_cast<int>(n > 8 ? 8 : n);
    c.limit = static_cast<uint8_t>(0xFF >> c.count);
    c.high = static_cast<uint8_t>(c.limit << c.count);
  }
  return c;
}

template <Form form>
static inline unsigned OperandAt(const uint8_t *a, size_t j) {
  if constexpr (form == Form::kConst) return a[0];
  if constexpr (form == Form::kImage) return a[j];
  return a[j % 3];  // every row starts on a pixel boundary
}

// Bytes [j, end) one at a time, by the per-sample rules.
template <Op op, Form form>
static inline void ScalarSpan(const RowCtx &c, size_t j, size_t end) {
  // Locals, so the stores cannot make the compiler reload them.
  const uint8_t *const first = c.a;
  const uint8_t *const src = c.src;
  uint8_t *const dst = c.dst;
  for (; j < end; ++j) {
    const unsigned a = OperandAt<form>(first, j);
    const unsigned b = src[j];
    const unsigned v = op == Op::kAdd ? AddValue(a, b) : SubValue(a, b);
    uint8_t out;
    if (c.kind == Kind::kRow) {
      out = ScaleNone(v);
    } else if (c.kind == Kind::kRight) {
      out = ScaleRight(v, c.shift);
    } else {
      out = ScaleLeft(v, c.shift);
    }
    dst[j] = out;
  }
}

// The per-row constants of a mode, as vectors.
template <class L>
struct Consts {
  typename L::V zero, one, mask, limit, high;
  typename L::Count count;
  explicit Consts(const RowCtx &c)
      : zero(L::Zero()),
        one(L::Splat(1)),
        mask(L::Splat(c.mask)),
        limit(L::Splat(c.limit)),
        high(L::Splat(c.high)),
        count(L::MakeCount(c.count)) {}
};

// One vector of results; a is the first operand (taken away by subtract).
template <class L, Op op, Mode mode>
static inline typename L::V Compute(typename L::V a, typename L::V b, const Consts<L> &k) {
  using V = typename L::V;
  if constexpr (mode == Mode::kAvg) {
    return L::AvgUp(a, b);  // add only
  } else if constexpr (mode == Mode::kShr) {
    V t;
    if constexpr (op == Op::kAdd) {
      // floor((a + b) / 2), which loses only the bit the shift drops anyway
      const V floor = L::Sub(L::AvgUp(a, b), L::And(L::Xor(a, b), k.one));
      t = L::Shr(floor, k.count, k.mask);
    } else {
      t = L::Shr(L::SatSub(b, a), k.count, k.mask);
    }
    return L::AvgUp(t, k.zero);
  } else {
    const V x = op == Op::kAdd ? L::SatAdd(a, b) : L::SatSub(b, a);
    if constexpr (mode == Mode::kSat) {
      return x;
    } else {
      const V over = L::CmpGtU(x, k.limit);
      return L::Or(L::Shl(x, k.count, k.high), over);
    }
  }
}

// The 24-byte pattern rotated left by phase (0..2) bytes, as three words.
static inline void RotatedPattern(const uint8_t *pattern, size_t phase, uint64_t w[3]) {
  uint64_t p[3];
  memcpy(p, __builtin_assume_aligned(pattern, 8), sizeof p);
  if (phase == 0) {
    w[0] = p[0];
    w[1] = p[1];
    w[2] = p[2];
    return;
  }
  // Byte order is little-endian on both targets.
  const unsigned lo = 8 * static_cast<unsigned>(phase), hi = 64 - lo;
  w[0] = (p[0] >> lo) | (p[1] << hi);
  w[1] = (p[1] >> lo) | (p[2] << hi);
  w[2] = (p[2] >> lo) | (p[0] << hi);
}

// ---- Wide vectors (host) ------------------------------------------------------
// Bytes [j, end) with vectors of N bytes: a head of narrower vectors until the
// destination is N-aligned, a body of aligned stores and unaligned loads, and
// a tail of narrower vectors.  No load or store leaves [j, end), and every
// piece is loaded before it is stored, so in-place calls work.

template <class L>
static inline void Store(const RowCtx &c, uint8_t *p, typename L::V v) {
  if (c.stream) {
    L::StoreStream(p, v);
  } else {
    L::StoreA(p, v);
  }
}

template <template <int> class Lanes, int N, Op op, Mode mode, Form form>
void WideSpan(const RowCtx &c, size_t j, size_t end) {
  if constexpr (N < 8) {
    ScalarSpan<op, form>(c, j, end);
  } else {
    using L = Lanes<N>;
    using V = typename L::V;
    size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(c.dst + j)) & (N - 1);
    if (head > end - j) head = end - j;
    if (head != 0) {
      WideSpan<Lanes, N / 2, op, mode, form>(c, j, j + head);
      j += head;
    }
    if (end - j >= N) {
      const Consts<L> k(c);
      // Locals, so the stores cannot make the compiler reload them.
      const uint8_t *const src = c.src;
      const uint8_t *const first = c.a;
      uint8_t *const dst = c.dst;
      if constexpr (form == Form::kPattern) {
        static_assert(3 * N + 2 <= kPatternBytes, "pattern too short for the vectors");
        const uint8_t *pattern = first + j % 3;
        const V p0 = L::LoadU(pattern), p1 = L::LoadU(pattern + N), p2 = L::LoadU(pattern + 2 * N);
        for (; end - j >= 3 * N; j += 3 * N) {
          const uint8_t *s = src + j;
          uint8_t *d = dst + j;
          const V r0 = Compute<L, op, mode>(p0, L::LoadU(s), k);
          const V r1 = Compute<L, op, mode>(p1, L::LoadU(s + N), k);
          const V r2 = Compute<L, op, mode>(p2, L::LoadU(s + 2 * N), k);
          Store<L>(c, d, r0);
          Store<L>(c, d + N, r1);
          Store<L>(c, d + 2 * N, r2);
        }
      } else if constexpr (form == Form::kConst) {
        const V a = L::Splat(first[0]);
        for (; end - j >= N; j += N) {
          Store<L>(c, dst + j, Compute<L, op, mode>(a, L::LoadU(src + j), k));
        }
      } else {
        for (; end - j >= N; j += N) {
          Store<L>(c, dst + j, Compute<L, op, mode>(L::LoadU(first + j), L::LoadU(src + j), k));
        }
      }
    }
    if (j < end) WideSpan<Lanes, N / 2, op, mode, form>(c, j, end);
  }
}

// Calls that touch this many bytes (sources and destination; a gap-free
// image runs as one row) write their destination past the caches: the data
// would not stay cached anyway, and streaming saves reading every
// destination line before it is written.  About half the last-level cache of
// current x86 parts; smaller calls gain more from cached stores.
constexpr size_t kStreamBytes = size_t{16} << 20;

template <template <int> class Lanes, int N>
struct WideDriver {
  template <Op op, Form form>
  static void Run(Kind kind, int32_t shift, const uint8_t *a, const uint8_t *src, uint8_t *dst,
                  size_t len) {
    RowCtx c = MakeCtx(op, kind, shift, a, src, dst, len);
    c.stream = len * (form == Form::kImage ? 3 : 2) >= kStreamBytes;
    Dispatch<op, form>(c);
    if (c.stream) Lanes<N>::StreamFence();
  }
  template <Op op, Form form>
  static void Dispatch(const RowCtx &c) {
    const size_t len = c.len;
    switch (c.mode) {
      case Mode::kSat:
        WideSpan<Lanes, N, op, Mode::kSat, form>(c, 0, len);
        break;
      case Mode::kAvg:
        if constexpr (op == Op::kAdd) WideSpan<Lanes, N, op, Mode::kAvg, form>(c, 0, len);
        break;
      case Mode::kShr:
        WideSpan<Lanes, N, op, Mode::kShr, form>(c, 0, len);
        break;
      case Mode::kShl:
        WideSpan<Lanes, N, op, Mode::kShl, form>(c, 0, len);
        break;
    }
  }
};

// ---- 64-bit words (board) -------------------------------------------------------
// The board's structure: single bytes until the destination is 8-aligned,
// blocks of B words with aligned 64-bit stores, single bytes for the rest.
// A misaligned source is read as the aligned words around it and realigned;
// every word read holds at least one byte of the row.

template <class L, bool kAligned>
struct WordStream {
  using V = typename L::V;
  const uint8_t *p;  // next aligned word to load
  unsigned m;
  V prev;
  explicit WordStream(const uint8_t *s) {
    m = static_cast<unsigned>(reinterpret_cast<uintptr_t>(s) & 7);
    p = s - m;
    if constexpr (!kAligned) {
      prev = L::LoadA(p);
      p += 8;
    }
  }
  V Next() {
    const V word = L::LoadA(p);
    p += 8;
    if constexpr (kAligned) {
      return word;
    } else {
      const V out = L::Align(prev, word, m);
      prev = word;
      return out;
    }
  }
};

template <Form form, Mode mode>
constexpr int WordsPerBlock() {
  if constexpr (form == Form::kPattern) return 3;
  if constexpr (form == Form::kConst) return mode == Mode::kSat ? 4 : 2;
  return mode == Mode::kSat ? 2 : 1;
}

// Called with at least one full block left.
template <class L, Op op, Mode mode, Form form, bool kAlignedA, bool kAlignedB>
void WordBody(const RowCtx &c, size_t &j) {
  using V = typename L::V;
  constexpr int B = WordsPerBlock<form, mode>();
  const Consts<L> k(c);
  V pat[3] = {};
  V a = L::Zero();
  if constexpr (form == Form::kPattern) {
    uint64_t w[3];
    RotatedPattern(c.a, j % 3, w);
    for (int i = 0; i < 3; ++i) pat[i] = L::FromWords(w, i);
  } else if constexpr (form == Form::kConst) {
    a = L::Splat(c.a[0]);
  }
  WordStream<L, kAlignedA> sa(form == Form::kImage ? c.a + j : c.src + j);
  WordStream<L, kAlignedB> sb(c.src + j);
  const uint8_t *const src = c.src;
  const uint8_t *const first = c.a;
  uint8_t *const dst = c.dst;
  const size_t len = c.len;
  // Software-pipelined: the words of the next block are loaded before the
  // results of this one are stored, and only when a next block exists.  The
  // two never overlap, so in-place calls still see their inputs unchanged.
  // The unroll pragmas let the block's words live in registers.
  V in_a[B], in_b[B], out[B];
  size_t at = j;
  auto load = [&] {
#pragma GCC unroll 4
    for (int i = 0; i < B; ++i) {
      if constexpr (form == Form::kImage) in_a[i] = sa.Next();
      in_b[i] = sb.Next();
    }
  };
  auto compute = [&] {
    __builtin_prefetch(src + at + 32);
    __builtin_prefetch(dst + at + 32, 1);
    if constexpr (form == Form::kImage) __builtin_prefetch(first + at + 32);
#pragma GCC unroll 4
    for (int i = 0; i < B; ++i) {
      V ai;
      if constexpr (form == Form::kImage) {
        ai = in_a[i];
      } else if constexpr (form == Form::kPattern) {
        ai = pat[i];
      } else {
        ai = a;
      }
      out[i] = Compute<L, op, mode>(ai, in_b[i], k);
    }
  };
  auto store = [&] {
#pragma GCC unroll 4
    for (int i = 0; i < B; ++i) L::StoreA(dst + at + 8 * i, out[i]);
  };
  load();
  for (; len - at >= 16 * B; at += 8 * B) {
    compute();
    load();
    store();
  }
  compute();
  store();
  j = at + 8 * B;
}

template <class L, Op op, Mode mode, Form form>
void WordRow(const RowCtx &c) {
  constexpr size_t kBlock = 8 * WordsPerBlock<form, mode>();
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(c.dst)) & 7;
  if (head > c.len) head = c.len;
  ScalarSpan<op, form>(c, 0, head);
  size_t j = head;
  if (c.len - j >= kBlock) {
    const bool alignedB = (reinterpret_cast<uintptr_t>(c.src + j) & 7) == 0;
    if constexpr (form == Form::kImage) {
      const bool alignedA = (reinterpret_cast<uintptr_t>(c.a + j) & 7) == 0;
      if (alignedA && alignedB) {
        WordBody<L, op, mode, form, true, true>(c, j);
      } else if (alignedA) {
        WordBody<L, op, mode, form, true, false>(c, j);
      } else if (alignedB) {
        WordBody<L, op, mode, form, false, true>(c, j);
      } else {
        WordBody<L, op, mode, form, false, false>(c, j);
      }
    } else if (alignedB) {
      WordBody<L, op, mode, form, true, true>(c, j);
    } else {
      WordBody<L, op, mode, form, true, false>(c, j);
    }
  }
  ScalarSpan<op, form>(c, j, c.len);
}

template <class L>
struct WordDriver {
  template <Op op, Form form>
  static void Run(Kind kind, int32_t shift, const uint8_t *a, const uint8_t *src, uint8_t *dst,
                  size_t len) {
    const RowCtx c = MakeCtx(op, kind, shift, a, src, dst, len);
    switch (c.mode) {
      case Mode::kSat:
        WordRow<L, op, Mode::kSat, form>(c);
        break;
      case Mode::kAvg:
        if constexpr (op == Op::kAdd) WordRow<L, op, Mode::kAvg, form>(c);
        break;
      case Mode::kShr:
        WordRow<L, op, Mode::kShr, form>(c);
        break;
      case Mode::kShl:
        WordRow<L, op, Mode::kShl, form>(c);
        break;
    }
  }
};

// ---- Hand-scheduled board rows ---------------------------------------------------
// The board's own row files split some modes further, by the shift count,
// where a cheaper instruction sequence gives the same bytes.

// What a word costs beyond its loads and store.
enum class Rule {
  kSat,   // saturated a + b or b - a
  kAvg,   // add, scale 1: the rounded average
  kHalf,  // subtract, scale 1: the clamped difference halved, rounding up
  kShr,   // scale above 1: shift the 16-bit lanes, mask, halve rounding up
  kShl1,  // scale -1: saturated doubling
  kShlN,  // scale below -1: shift left, bytes that overflow set to 255
};

// Picks the rule of a row.  RowOf<op, form, rule>::Run(c) is the file's row;
// RowOf lives in that file's unnamed namespace, so every path keeps its own
// inlined copy of this choice.
template <template <Op, Form, Rule> class RowOf>
struct RuleDriver {
  template <Op op, Form form>
  static void Run(Kind kind, int32_t shift, const uint8_t *a, const uint8_t *src, uint8_t *dst,
                  size_t len) {
    const RowCtx c = MakeCtx(op, kind, shift, a, src, dst, len);
    switch (c.mode) {
      case Mode::kSat:
        RowOf<op, form, Rule::kSat>::Run(c);
        return;
      case Mode::kAvg:
        if constexpr (op == Op::kAdd) RowOf<op, form, Rule::kAvg>::Run(c);
        return;
      case Mode::kShr:
        if (op == Op::kSub && c.count == 0) {
          RowOf<op, form, Rule::kHalf>::Run(c);
        } else {
          RowOf<op, form, Rule::kShr>::Run(c);
        }
        return;
      case Mode::kShl:
        if (c.count == 1) {
          RowOf<op, form, Rule::kShl1>::Run(c);
        } else {
          RowOf<op, form, Rule::kShlN>::Run(c);
        }
        return;
    }
  }
};

}  // namespace addsub
}  // namespace imageprim

// Defines the eighteen row kernels of one code path in the current namespace,
// on top of Driver::Run, and the path's table kAddSubKernels.
#define IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)                                               \
  using imageprim::addsub::Form;                                                              \
  using imageprim::addsub::Kind;                                                              \
  using imageprim::addsub::Op;                                                                \
  IMAGEPRIM_ADDSUB_OP(Add, Op::kAdd, Driver)                                                  \
  IMAGEPRIM_ADDSUB_OP(Sub, Op::kSub, Driver)                                                  \
  const imageprim::AddSubKernels kAddSubKernels = {                                           \
      owni_AddC_8u_C1Row,   owni_AddC_8u_C1SRRow, owni_AddC_8u_C1SLRow, owni_Add_8u_C1Row,    \
      owni_Add_8u_C1SRRow,  owni_Add_8u_C1SLRow,  owni_AddC_8u_C3Row,   owni_AddC_8u_C3SRRow, \
      owni_AddC_8u_C3SLRow, owni_SubC_8u_C1Row,   owni_SubC_8u_C1SRRow, owni_SubC_8u_C1SLRow, \
      owni_Sub_8u_C1Row,    owni_Sub_8u_C1SRRow,  owni_Sub_8u_C1SLRow,  owni_SubC_8u_C3Row,   \
      owni_SubC_8u_C3SRRow, owni_SubC_8u_C3SLRow};

#define IMAGEPRIM_ADDSUB_OP(Name, op, Driver)                                                      \
  void owni_##Name##C_8u_C1Row(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len) {     \
    Driver::Run<op, Form::kConst>(Kind::kRow, 0, &value, src, dst, static_cast<size_t>(len));      \
  }                                                                                                \
  void owni_##Name##C_8u_C1SRRow(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,     \
                                 int32_t shift) {                                                  \
    Driver::Run<op, Form::kConst>(Kind::kRight, shift, &value, src, dst,                           \
                                  static_cast<size_t>(len));                                       \
  }                                                                                                \
  void owni_##Name##C_8u_C1SLRow(uint8_t value, const uint8_t *src, uint8_t *dst, int32_t len,     \
                                 int32_t shift) {                                                  \
    Driver::Run<op, Form::kConst>(Kind::kLeft, shift, &value, src, dst, static_cast<size_t>(len)); \
  }                                                                                                \
  void owni_##Name##_8u_C1Row(const uint8_t *src1, const uint8_t *src2, uint8_t *dst,              \
                              int32_t len) {                                                       \
    Driver::Run<op, Form::kImage>(Kind::kRow, 0, src1, src2, dst, static_cast<size_t>(len));       \
  }                                                                                                \
  void owni_##Name##_8u_C1SRRow(const uint8_t *src1, const uint8_t *src2, uint8_t *dst,            \
                                int32_t len, int32_t shift) {                                      \
    Driver::Run<op, Form::kImage>(Kind::kRight, shift, src1, src2, dst, static_cast<size_t>(len)); \
  }                                                                                                \
  void owni_##Name##_8u_C1SLRow(const uint8_t *src1, const uint8_t *src2, uint8_t *dst,            \
                                int32_t len, int32_t shift) {                                      \
    Driver::Run<op, Form::kImage>(Kind::kLeft, shift, src1, src2, dst, static_cast<size_t>(len));  \
  }                                                                                                \
  void owni_##Name##C_8u_C3Row(const uint8_t *pattern, const uint8_t *src, uint8_t *dst,           \
                               int32_t width) {                                                    \
    Driver::Run<op, Form::kPattern>(Kind::kRow, 0, pattern, src, dst,                              \
                                    3 * static_cast<size_t>(width));                               \
  }                                                                                                \
  void owni_##Name##C_8u_C3SRRow(const uint8_t *pattern, const uint8_t *src, uint8_t *dst,         \
                                 int32_t width, int32_t shift) {                                   \
    Driver::Run<op, Form::kPattern>(Kind::kRight, shift, pattern, src, dst,                        \
                                    3 * static_cast<size_t>(width));                               \
  }                                                                                                \
  void owni_##Name##C_8u_C3SLRow(const uint8_t *pattern, const uint8_t *src, uint8_t *dst,         \
                                 int32_t width, int32_t shift) {                                   \
    Driver::Run<op, Form::kPattern>(Kind::kLeft, shift, pattern, src, dst,                         \
                                    3 * static_cast<size_t>(width));                               \
  }

#endif  // IMAGEPRIM_PIADDSUBROW_H
