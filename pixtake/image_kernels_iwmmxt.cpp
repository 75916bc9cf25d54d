// Row kernels on the board's 64-bit iWMMXt unit.  A frame line is split once
// into its even bytes (B R of each group) and odd bytes (the two greens), a
// four-group block per register; the kernels build their output from those
// as byte pairs and interleave three pair streams into whole 8-byte stores.
// Packs see only values that fit their lanes: the emulated pxa270 wraps
// where the real unit saturates.  Shift counts live in registers loaded once
// (the immediate forms cost the compiler a control-register load each), and
// byte moves across registers use walignr with counts in wCGR1 to wCGR3:
// the emulated pxa270 ignores waligni's immediate.
#include <mmintrin.h>

#include "image_kernels.h"

namespace {

typedef __m64 v64;

inline v64 load(const void *p) { return *static_cast<const v64 *>(__builtin_assume_aligned(p, 8)); }
inline void store(void *p, v64 v) { *static_cast<v64 *>(__builtin_assume_aligned(p, 8)) = v; }

// Constants every kernel loads once.
struct lanes {
  v64 low = _mm_set1_pi16(0xff);                         // low byte of each pair
  v64 high = _mm_set1_pi16(static_cast<short>(0xff00));  // high byte of each pair
  v64 by8 = _mm_cvtsi32_si64(8);
  v64 by16 = _mm_cvtsi32_si64(16);
  lanes() {
    // Kept opaque: known constants would be folded back into immediate
    // shifts, each of which reloads a control register.
    __asm__("" : "+y"(low), "+y"(high), "+y"(by8), "+y"(by16));
    _mm_setwcx(1, 9);
    _mm_setwcx(2, 10);
    _mm_setwcx(4, 11);
  }
  v64 high_bytes(v64 x) const { return _mm_srl_pi16(x, by8); }
  v64 up(v64 x) const { return _mm_sll_pi16(x, by8); }
  v64 evens(v64 a, v64 b) const {
    return _mm_packs_pu16(_mm_and_si64(a, low), _mm_and_si64(b, low));
  }
  v64 odds(v64 a, v64 b) const { return _mm_packs_pu16(high_bytes(a), high_bytes(b)); }
};

// a's bytes from 1, 2 or 4 on, then b's.
inline v64 after1(v64 a, v64 b) { return _mm_alignr1_si64(a, b); }
inline v64 after2(v64 a, v64 b) { return _mm_alignr2_si64(a, b); }
inline v64 after4(v64 a, v64 b) { return _mm_alignr3_si64(a, b); }

// Three streams of byte pairs, four each, interleaved as x0 y0 z0 x1 ...
struct three_dwords {
  v64 c0, c1, c2;
};
inline three_dwords interleave(v64 x, v64 y, v64 z, const lanes &c) {
  const v64 xs = _mm_srl_si64(x, c.by16);
  const v64 xy = _mm_unpacklo_pi16(x, y), xy_hi = _mm_unpackhi_pi16(x, y);
  const v64 yz = _mm_unpacklo_pi16(y, z), yz_hi = _mm_unpackhi_pi16(y, z);
  const v64 zx = _mm_unpacklo_pi16(z, xs), zx_hi = _mm_unpackhi_pi16(z, xs);
  return {_mm_unpacklo_pi32(xy, zx), after4(yz, xy_hi),
          _mm_unpacklo_pi32(zx_hi, after4(yz_hi, yz_hi))};
}

// Whole 8-byte stores to a destination that is only 2-byte aligned: each
// store takes the tail of the previous block and the head of this one.  The
// first store keeps the bytes already in front of the destination; the last
// may write up to 8 bytes past its end.
template <bool Shifted>
class store_stream {
 public:
  explicit store_stream(unsigned char *dest)
      : at_(reinterpret_cast<v64 *>(reinterpret_cast<uintptr_t>(dest) & ~uintptr_t{7})) {
    if (Shifted) {
      const int offset = static_cast<int>(reinterpret_cast<uintptr_t>(dest) & 7);
      // Bytes in front of dest stay: they become the top of the "previous" block.
      prev_ = _mm_sll_si64(*at_, _mm_cvtsi32_si64(64 - 8 * offset));
      _mm_setwcx(8 - offset, 8);
    }
  }
  void put(v64 block) {
    if (Shifted) {
      *at_++ = _mm_alignr0_si64(prev_, block);
      prev_ = block;
    } else {
      *at_++ = block;
    }
  }
  void finish() {
    if (Shifted) *at_ = _mm_alignr0_si64(prev_, prev_);
  }

 private:
  v64 *at_;
  v64 prev_ = _mm_setzero_si64();
};

inline bool shifted(const unsigned char *p) { return reinterpret_cast<uintptr_t>(p) % 8 != 0; }

// Eight groups a round: the pair bytes (odd or even) and the other two, in
// turn split into their low and high bytes.
template <bool FullOdd, bool FirstHigh>
void split_blocks(const v64 *g, v64 *full, v64 *a, v64 *b, size_t rounds) {
  const lanes c;
  for (; rounds != 0; --rounds, g += 4, full += 2, ++a, ++b) {
    const v64 l0 = g[0], l1 = g[1], l2 = g[2], l3 = g[3];
    const v64 f0 = FullOdd ? c.odds(l0, l1) : c.evens(l0, l1);
    const v64 f1 = FullOdd ? c.odds(l2, l3) : c.evens(l2, l3);
    const v64 r0 = FullOdd ? c.evens(l0, l1) : c.odds(l0, l1);
    const v64 r1 = FullOdd ? c.evens(l2, l3) : c.odds(l2, l3);
    full[0] = f0;
    full[1] = f1;
    const v64 lo = c.evens(r0, r1), hi = c.odds(r0, r1);
    *a = FirstHigh ? hi : lo;
    *b = FirstHigh ? lo : hi;
  }
}

void split_groups(const uint32_t *groups, unsigned char *full, unsigned char *a, unsigned char *b,
                  size_t count, group_split split) {
  size_t done = 0;
  if ((reinterpret_cast<uintptr_t>(groups) | reinterpret_cast<uintptr_t>(full) |
       reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) %
          8 ==
      0) {
    const v64 *g = reinterpret_cast<const v64 *>(groups);
    v64 *f = reinterpret_cast<v64 *>(full);
    v64 *va = reinterpret_cast<v64 *>(a);
    v64 *vb = reinterpret_cast<v64 *>(b);
    const size_t rounds = count / 8;
    const bool full_odd = split.full0 == 1, first_high = split.to_file1 >= 2;
    if (full_odd && first_high) split_blocks<true, true>(g, f, va, vb, rounds);
    if (full_odd && !first_high) split_blocks<true, false>(g, f, va, vb, rounds);
    if (!full_odd && first_high) split_blocks<false, true>(g, f, va, vb, rounds);
    if (!full_odd && !first_high) split_blocks<false, false>(g, f, va, vb, rounds);
    done = 8 * rounds;
  }
  if (done < count) {
    kPortableKernels.split_groups(groups + done, full + 2 * done, a + done, b + done, count - done,
                                  split);
  }
}

// Demosaic algorithm 0, four pixel pairs a round.  With E the even bytes
// (B R) and O the odd bytes (G1 G3) of a block of cell line l, and E', O'
// those of the next block, the even row is the pair stream
//   x = R | G0 << 8, y = E, z = G1 | B' << 8
// where G0 and G1 are one average of O and O moved by one byte.  The odd row
// takes B and G3 from cell line n.  Each row is its own pass: a row's last
// store may spill into the next row, which its own pass then writes over.
// One round of the even row: e, o of this block; the next block's from `next`.
template <bool Shifted>
inline void top_round(v64 e, v64 o, const uint32_t *next, v64 *e_next, v64 *o_next, const lanes &c,
                      store_stream<Shifted> *out) {
  const v64 l0 = load(next), l1 = load(next + 2);
  *e_next = c.evens(l0, l1);
  *o_next = c.odds(l0, l1);
  const v64 g = _mm_avg2_pu8(o, after1(o, *o_next));
  const three_dwords d = interleave(_mm_or_si64(c.high_bytes(e), c.up(g)), e,
                                    _mm_or_si64(c.high_bytes(g), c.up(after2(e, *e_next))), c);
  out->put(d.c0);
  out->put(d.c1);
  out->put(d.c2);
}

// Rounds go in twos so the next block's registers become this one's without
// copies.
template <bool Shifted>
void window_top(const uint32_t *l, unsigned char *top, size_t rounds) {
  const lanes c;
  v64 e0 = c.evens(load(l), load(l + 2)), o0 = c.odds(load(l), load(l + 2)), e1, o1;
  store_stream<Shifted> out(top);
  for (; rounds >= 2; rounds -= 2, l += 8) {
    top_round(e0, o0, l + 4, &e1, &o1, c, &out);
    top_round(e1, o1, l + 8, &e0, &o0, c, &out);
  }
  if (rounds != 0) top_round(e0, o0, l + 4, &e1, &o1, c, &out);
  out.finish();
}

// One round of the odd row: G1 of l beside G3 of n, averaged with itself
// moved by one byte, R from l, B from n.
struct bottom_block {
  v64 el, ol, en, on;
};
template <bool Shifted>
inline void bottom_round(const bottom_block &b, const uint32_t *l_next, const uint32_t *n_next,
                         bottom_block *next, const lanes &c, store_stream<Shifted> *out) {
  const v64 l0 = load(l_next), l1 = load(l_next + 2);
  const v64 n0 = load(n_next), n1 = load(n_next + 2);
  next->el = c.evens(l0, l1);
  next->ol = c.odds(l0, l1);
  next->en = c.evens(n0, n1);
  next->on = c.odds(n0, n1);
  const v64 mixed = _mm_or_si64(_mm_and_si64(b.ol, c.low), _mm_and_si64(b.on, c.high));
  const v64 g = _mm_avg2_pu8(mixed, after1(mixed, next->ol));
  const v64 y = _mm_or_si64(_mm_and_si64(b.en, c.low), _mm_and_si64(b.el, c.high));
  const three_dwords d = interleave(_mm_or_si64(c.high_bytes(b.el), c.up(g)), y,
                                    _mm_or_si64(c.high_bytes(g), c.up(after2(b.en, next->en))), c);
  out->put(d.c0);
  out->put(d.c1);
  out->put(d.c2);
}

template <bool Shifted>
void window_bottom(const uint32_t *l, const uint32_t *n, unsigned char *bottom, size_t rounds) {
  const lanes c;
  bottom_block b0 = {c.evens(load(l), load(l + 2)), c.odds(load(l), load(l + 2)),
                     c.evens(load(n), load(n + 2)), c.odds(load(n), load(n + 2))};
  bottom_block b1;
  store_stream<Shifted> out(bottom);
  for (; rounds >= 2; rounds -= 2, l += 8, n += 8) {
    bottom_round(b0, l + 4, n + 4, &b1, c, &out);
    bottom_round(b1, l + 8, n + 8, &b0, c, &out);
  }
  if (rounds != 0) bottom_round(b0, l + 4, n + 4, &b1, c, &out);
  out.finish();
}

void window_rows(const uint32_t *l, const uint32_t *n, unsigned char *top, unsigned char *bottom,
                 size_t pairs) {
  const bool aligned = (reinterpret_cast<uintptr_t>(l) | reinterpret_cast<uintptr_t>(n)) % 8 == 0;
  if (!aligned || pairs < 8) {
    kPortableKernels.window_rows(l, n, top, bottom, pairs);
    return;
  }
  // Whole rounds only, the last one past the row's end: it reads groups up
  // to pairs + 6, in the frame line below (still inside the frame), and
  // writes at most 26 bytes of no use past the row, which the bottom row (or
  // the next row pair, or nothing) then writes over.
  const size_t rounds = (pairs + 3) / 4;
  shifted(top) ? window_top<true>(l, top, rounds) : window_top<false>(l, top, rounds);
  shifted(bottom) ? window_bottom<true>(l, n, bottom, rounds)
                  : window_bottom<false>(l, n, bottom, rounds);
}

// False colour of a cell line, four groups a round: the even row is the
// pair stream 0, B, G3 and the odd row G1 << 8, R << 8, 0.
struct view_masks {
  v64 middle = _mm_set_pi32(0x0000ffff, static_cast<int>(0xffff0000));
  v64 not_lane1 = _mm_set_pi32(-1, 0x0000ffff);
  v64 not_lane2 = _mm_set_pi32(static_cast<int>(0xffff0000), -1);
};

// Four groups of both rows from e (B R of each group) and o (G1 G3).
inline void view_round(v64 e, v64 o, v64 *se, v64 *so, const lanes &c, const view_masks &m) {
  // Even row: y = B, z = G3.
  const v64 b = _mm_and_si64(e, c.low), g3 = c.high_bytes(o);
  const v64 yz = _mm_unpacklo_pi16(b, g3), yz_hi = _mm_unpackhi_pi16(b, g3);
  se[0] = _mm_and_si64(_mm_sll_si64(yz, c.by16), m.middle);
  se[1] = after4(yz, _mm_sll_si64(yz_hi, c.by16));
  se[2] = _mm_and_si64(_mm_shuffle_pi16(yz_hi, 0xe5), m.not_lane1);
  // Odd row: x = G1 << 8, y = R << 8.
  const v64 g1 = c.up(o), r = _mm_and_si64(e, c.high);
  const v64 xy = _mm_unpacklo_pi16(g1, r), xy_hi = _mm_unpackhi_pi16(g1, r);
  so[0] = _mm_and_si64(_mm_shuffle_pi16(xy, 0x84), m.not_lane2);
  so[1] = _mm_and_si64(_mm_shuffle_pi16(after4(xy, xy_hi), 0xe5), m.not_lane1);
  so[2] = _mm_and_si64(_mm_srl_si64(xy_hi, c.by16), m.middle);
}

inline bool all_aligned(const void *a, const void *b, const void *c, const void *d = nullptr) {
  return (reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) |
          reinterpret_cast<uintptr_t>(c) | reinterpret_cast<uintptr_t>(d)) %
             8 ==
         0;
}

// Rows 8 bytes wide go straight to whole stores; others take the plain path.
void false_colour(const uint32_t *l, unsigned char *even, unsigned char *odd, size_t groups) {
  size_t k = 0;
  if (all_aligned(l, even, odd)) {
    const lanes c;
    const view_masks m;
    v64 *se = reinterpret_cast<v64 *>(even);
    v64 *so = reinterpret_cast<v64 *>(odd);
    // Two blocks a round halve the loop's own cost.
    for (; k + 8 <= groups; k += 8, se += 6, so += 6) {
      const v64 l0 = load(l + k), l1 = load(l + k + 2);
      const v64 l2 = load(l + k + 4), l3 = load(l + k + 6);
      view_round(c.evens(l0, l1), c.odds(l0, l1), se, so, c, m);
      view_round(c.evens(l2, l3), c.odds(l2, l3), se + 3, so + 3, c, m);
    }
    if (k + 4 <= groups) {
      const v64 l0 = load(l + k), l1 = load(l + k + 2);
      view_round(c.evens(l0, l1), c.odds(l0, l1), se, so, c, m);
      k += 4;
    }
  }
  if (k < groups) kPortableKernels.false_colour(l + k, even + 6 * k, odd + 6 * k, groups - k);
}

// The same from plane lines: the G line's byte pairs are the groups' greens
// already, and B and R interleaved are their even bytes.
void false_colour_planes(const unsigned char *g, const unsigned char *b, const unsigned char *r,
                         unsigned char *even, unsigned char *odd, size_t groups) {
  size_t k = 0;
  if (all_aligned(g, b, r) && all_aligned(even, odd, nullptr)) {
    const lanes c;
    const view_masks m;
    v64 *se = reinterpret_cast<v64 *>(even);
    v64 *so = reinterpret_cast<v64 *>(odd);
    for (; k + 8 <= groups; k += 8, se += 6, so += 6) {
      const v64 bv = load(b + k), rv = load(r + k);
      view_round(_mm_unpacklo_pi8(bv, rv), load(g + 2 * k), se, so, c, m);
      view_round(_mm_unpackhi_pi8(bv, rv), load(g + 2 * k + 8), se + 3, so + 3, c, m);
    }
  }
  if (k < groups) {
    kPortableKernels.false_colour_planes(g + 2 * k, b + k, r + k, even + 6 * k, odd + 6 * k,
                                         groups - k);
  }
}

}  // namespace

const image_kernel_set kIwmmxtKernels = {"iwmmxt", split_groups, window_rows, false_colour,
                                         false_colour_planes};
