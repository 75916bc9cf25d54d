// Add and subtract row kernels on the board's 64-bit iWMMXt unit.
//
// The emulated pxa270 wraps instead of saturating in waddbus, wsubbus and
// wpackhus, so no saturating instruction is used: operands are clamped with
// wminub before a plain byte add or subtract.
#include <mmintrin.h>

#include "piaddsubrow.h"

namespace imageprim {
namespace iwmmxt {
namespace {

struct Lanes {
  using V = __m64;
  using Count = __m64;

  static V Splat(uint8_t b) { return _mm_set1_pi8(static_cast<char>(b)); }
  static V Zero() { return _mm_setzero_si64(); }
  static V LoadA(const uint8_t *p) {
    return *static_cast<const V *>(__builtin_assume_aligned(p, 8));
  }
  static void StoreA(uint8_t *p, V v) { *static_cast<V *>(__builtin_assume_aligned(p, 8)) = v; }
  static V Add(V a, V b) { return _mm_add_pi8(a, b); }
  static V Sub(V a, V b) { return _mm_sub_pi8(a, b); }
  static V Min(V a, V b) { return _mm_min_pu8(a, b); }
  static V And(V a, V b) { return _mm_and_si64(a, b); }
  static V Or(V a, V b) { return _mm_or_si64(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si64(a, b); }
  static V Not(V a) { return _mm_xor_si64(a, _mm_set1_pi8(-1)); }
  static V CmpGtU(V a, V b) { return _mm_cmpgt_pu8(a, b); }
  // Not waddbus/wsubbus (see above): b is clamped so the byte op cannot wrap.
  static V SatAdd(V a, V b) { return Add(a, Min(b, Not(a))); }
  static V SatSub(V b, V a) { return Sub(b, Min(a, b)); }
  static Count MakeCount(int c) { return _mm_cvtsi32_si64(c); }
  static V Shr(V x, Count c, V mask) { return _mm_and_si64(_mm_srl_pi16(x, c), mask); }
  static V Shl(V x, Count c, V mask) { return _mm_and_si64(_mm_sll_pi16(x, c), mask); }
  static V AvgUp(V a, V b) { return _mm_avg_pu8(a, b); }
  static V FromWords(const uint64_t w[3], int k) { return static_cast<V>(w[k % 3]); }
  static V Align(V lo, V hi, unsigned m) { return _mm_align_si64(lo, hi, m); }
};

using Driver = addsub::WordDriver<Lanes>;

}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace iwmmxt
}  // namespace imageprim
