// Runs one form of the library, or the plain loop for the same work, a given
// number of times on a 320x116 image, for instruction counting under
// qemu-arm (table.py).  --check runs every named form both ways and compares
// the bytes.
//
// Forms: add|sub|addc|subc _c1|_c3 _s<scale>   (image or constant operand)
//        row|col _c1|_c3 _t<taps> _d<divisor>  (kernel centred, see Kernel)
// A trailing @<m> starts the sources m bytes past an 8-byte boundary.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "imageprim.h"
#include "plain_loops.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 116;
constexpr int kMaxTaps = 9;
// Room for the largest source: three channels with a border of kMaxTaps - 1
// pixels or rows, plus the misalignment.
constexpr size_t kBufferBytes = size_t{3} * (kWidth + kMaxTaps) * (kHeight + kMaxTaps) + 64;

// These static buffers start zeroed. main fills only the two sources, and Fill leaves the last
// kBufferBytes % 4 bytes (3 of 123439) at zero. Check zeroes g_dst and g_expected itself before
// each comparison.
alignas(64) uint8_t g_src1[kBufferBytes];
alignas(64) uint8_t g_src2[kBufferBytes];
alignas(64) uint8_t g_dst[kBufferBytes];
alignas(64) uint8_t g_expected[kBufferBytes];

enum class Op { kAdd, kSub, kAddC, kSubC, kRow, kCol };

// ParseForm fills a Form. Only the arithmetic ops use scale, and only row and col use taps and
// divisor; fields a form doesn't use stay 0 from Form{}.
struct Form {
  Op op;
  int channels;
  int scale;
  int taps;
  int divisor;
  int misalign;
};

// Example "add_c3_s1@3": the first scan takes op "add", channels 3 and n = 7, the offset just past
// "_c3_". The rest, "s1@3", gives scale 1 with used = 2, then "@3" sets misalign 3. Any text left
// after that makes the parse fail.
bool ParseForm(const char *name, Form *f) {
  char op[8] = {};
  int n = 0;
  *f = Form{};
  // n stays 0 when the "_" after the channel count is missing, because %n is reached only after
  // that literal matches, while sscanf still returns 2.
  if (sscanf(name, "%7[a-z]_c%d_%n", op, &f->channels, &n) != 2 || n == 0) return false;
  if (f->channels != 1 && f->channels != 3) return false;
  const char *rest = name + n;
  int used = 0;
  if (strcmp(op, "row") == 0 || strcmp(op, "col") == 0) {
    f->op = op[0] == 'r' ? Op::kRow : Op::kCol;
    if (sscanf(rest, "t%d_d%d%n", &f->taps, &f->divisor, &used) != 2) return false;
    // Taps are held to 2..kMaxTaps so that Kernel's tables and RunOnce's kernel array cover them.
    // The divisor must be positive for Kernel's power-of-two test.
    if (f->taps < 2 || f->taps > kMaxTaps || f->divisor <= 0) return false;
  } else {
    if (strcmp(op, "add") == 0) {
      f->op = Op::kAdd;
    } else if (strcmp(op, "sub") == 0) {
      f->op = Op::kSub;
    } else if (strcmp(op, "addc") == 0) {
      f->op = Op::kAddC;
    } else if (strcmp(op, "subc") == 0) {
      f->op = Op::kSubC;
    } else {
      return false;
    }
    // %d accepts a sign, so "s-1" gives scale -1.
    if (sscanf(rest, "s%d%n", &f->scale, &used) != 1) return false;
  }
  rest += used;
  if (*rest == '@') {
    if (sscanf(rest + 1, "%d%n", &f->misalign, &used) != 1) return false;
    // An offset of 0..7 stays inside the 64 spare bytes of kBufferBytes.
    if (f->misalign < 0 || f->misalign > 7) return false;
    rest += 1 + used;
  }
  return *rest == '\0';
}

// A centred kernel: with a power-of-two divisor its taps sum to the divisor
// (a smoothing filter), otherwise to 3, with negative taps for the longer
// kernels so sums below zero occur.
void Kernel(const Form &f, int32_t *k) {
  static const int32_t kSmooth[kMaxTaps + 1][kMaxTaps] = {{},
                                                          {},
                                                          {1, 1},
                                                          {1, 2, 1},
                                                          {1, 3, 3, 1},
                                                          {1, 4, 6, 4, 1},
                                                          {1, 2, 2, 2, 1, 0},
                                                          {1, 2, 2, 2, 2, 2, 1},
                                                          {1, 2, 2, 2, 2, 2, 2, 1},
                                                          {1, 2, 4, 6, 6, 6, 4, 2, 1}};
  static const int32_t kThree[kMaxTaps + 1][kMaxTaps] = {{},
                                                         {},
                                                         {1, 2},
                                                         {1, 1, 1},
                                                         {1, 1, 1, 0},
                                                         {-1, 1, 3, 1, -1},
                                                         {-1, 1, 2, 1, 1, -1},
                                                         {-1, 1, 1, 1, 1, 1, -1},
                                                         {-1, 1, 1, 1, 1, 1, 0, -1},
                                                         {-1, 0, 1, 1, 1, 1, 1, 0, -1}};
  // ParseForm guarantees divisor > 0, so this test is true only for powers of two: divisors 1 and
  // 16 pick kSmooth and 3 picks kThree, so "t5_d3" copies {-1, 1, 3, 1, -1}. Only the first taps
  // entries of k are written.
  const bool pow2 = (f.divisor & (f.divisor - 1)) == 0;
  memcpy(k, pow2 ? kSmooth[f.taps] : kThree[f.taps], sizeof(int32_t) * f.taps);
}

// Deterministic pixels from a 32-bit linear congruential sequence, a word
// at a time so that setting up costs few of the instructions qemu logs.
void Fill(uint8_t *p, size_t n, uint32_t seed) {
  // The condition i + 4 <= n keeps the last whole word inside the buffer and skips a tail shorter
  // than 4 bytes.
  for (size_t i = 0; i + 4 <= n; i += 4) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t w = seed ^ (seed >> 15);
    memcpy(p + i, &w, 4);
  }
}

// One call of the form; `plain` picks the user's loop instead of the library.
int RunOnce(const Form &f, bool plain, uint8_t *dst) {
  // row is the byte count of one output row (320 or 960), and it is also the source and
  // destination step for every form except the row filter.
  const int row = kWidth * f.channels;
  const ImageSize roi = {kWidth, kHeight};
  // The misalignment moves only the sources; dst is used as passed.
  const uint8_t *s1 = g_src1 + f.misalign;
  const uint8_t *s2 = g_src2 + f.misalign;
  // One-channel forms read only kValue[0].
  static const uint8_t kValue[3] = {77, 130, 201};
  switch (f.op) {
    case Op::kAdd:
    case Op::kSub: {
      const bool add = f.op == Op::kAdd;
      // The plain image loops take the row length in bytes, not pixels, because each byte is added
      // independently. Plain runs report no status, so they return 0.
      if (plain) {
        (add ? PlainAddImage : PlainSubImage)(s1, row, s2, row, dst, row, row, kHeight, f.scale);
        return 0;
      }
      if (f.channels == 1) {
        return add ? qeliAdd_8u_C1RSfs(s1, row, s2, row, dst, row, roi, f.scale)
                   : qeliSub_8u_C1RSfs(s1, row, s2, row, dst, row, roi, f.scale);
      }
      return add ? qeliAdd_8u_C3RSfs(s1, row, s2, row, dst, row, roi, f.scale)
                 : qeliSub_8u_C3RSfs(s1, row, s2, row, dst, row, roi, f.scale);
    }
    case Op::kAddC:
    case Op::kSubC: {
      const bool add = f.op == Op::kAddC;
      if (plain) {
        (add ? PlainAddConst : PlainSubConst)(s1, row, kValue, f.channels, dst, row, kWidth,
                                              kHeight, f.scale);
        return 0;
      }
      if (f.channels == 1) {
        return add ? qeliAddC_8u_C1RSfs(s1, row, kValue[0], dst, row, roi, f.scale)
                   : qeliSubC_8u_C1RSfs(s1, row, kValue[0], dst, row, roi, f.scale);
      }
      return add ? qeliAddC_8u_C3RSfs(s1, row, kValue, dst, row, roi, f.scale)
                 : qeliSubC_8u_C3RSfs(s1, row, kValue, dst, row, roi, f.scale);
    }
    case Op::kRow:
    case Op::kCol: {
      // Kernel fills only the first taps entries of this array.
      alignas(8) int32_t kernel[kMaxTaps + 4];
      Kernel(f, kernel);
      // anchor is the centre tap; border is the number of extra source pixels or rows that a
      // taps-long kernel reads beyond the output.
      const int anchor = f.taps / 2;
      const int border = f.taps - 1;
      if (f.op == Op::kRow) {
        // Row-filter source rows are border pixels wider than the output, and src sits border -
        // anchor pixels in. Example, taps 5: anchor 2, border 4, so output x reads source pixels x
        // - 2 .. x + 2 relative to src, which is g_src1 offsets x .. x + 4 pixels past the
        // misalignment.
        const int step = (kWidth + border) * f.channels;
        const uint8_t *src = s1 + (border - anchor) * f.channels;
        if (plain) {
          PlainFilterRow(src, step, dst, row, kWidth, kHeight, f.channels, kernel, f.taps, anchor,
                         f.divisor);
          return 0;
        }
        return f.channels == 1 ? qeliFilterRow_8u_C1R(src, step, dst, row, roi, kernel, f.taps,
                                                      anchor, f.divisor)
                               : qeliFilterRow_8u_C3R(src, step, dst, row, roi, kernel, f.taps,
                                                      anchor, f.divisor);
      }
      // This is the same shift in whole rows. The rows stay row bytes apart, and output row y
      // reads source rows y .. y + border counted from s1.
      const uint8_t *src = s1 + (border - anchor) * row;
      if (plain) {
        PlainFilterColumn(src, row, dst, row, kWidth, kHeight, f.channels, kernel, f.taps, anchor,
                          f.divisor);
        return 0;
      }
      return f.channels == 1 ? qeliFilterColumn_8u_C1R(src, row, dst, row, roi, kernel, f.taps,
                                                       anchor, f.divisor)
                             : qeliFilterColumn_8u_C3R(src, row, dst, row, roi, kernel, f.taps,
                                                       anchor, f.divisor);
    }
  }
  // This is reached only if f.op holds none of the six enumerators.
  return -1;
}

// The 2 becomes main's exit status for bad arguments.
int Usage() {
  fprintf(stderr,
          "usage: imageprim_board_bench FORM lib|plain CALLS\n"
          "       imageprim_board_bench --check all|FORM...\n");
  return 2;
}

// Library and plain loop give the same bytes.
bool Check(const char *name) {
  Form f;
  if (!ParseForm(name, &f)) {
    printf("%s: not a form\n", name);
    return false;
  }
  const size_t bytes = size_t{kWidth} * kHeight * f.channels;
  // Both buffers are zeroed and compared in full, so a write past the region by either side also
  // shows up as a difference.
  memset(g_expected, 0, sizeof g_expected);
  memset(g_dst, 0, sizeof g_dst);
  RunOnce(f, true, g_expected);
  const int status = RunOnce(f, false, g_dst);
  // A nonzero library status fails the form even when the bytes match.
  if (status == 0 && memcmp(g_expected, g_dst, sizeof g_dst) == 0) return true;
  size_t at = 0;
  while (at < bytes && g_expected[at] == g_dst[at]) ++at;
  printf("%s: status %d, first difference at byte %zu\n", name, status, at);
  return false;
}

// Every form of the table, and misaligned sources.
bool CheckAll() {
  bool ok = true;
  char name[32];
  // The loops build 64 arithmetic names (4 ops x 2 channel counts x 4 scales x 2 offsets) and 120
  // filter names. Divisors 1 and 16 get kSmooth kernels and 3 gets kThree.
  for (const char *op : {"add", "sub", "addc", "subc"}) {
    for (int ch : {1, 3}) {
      for (int scale : {0, 1, -1, 3}) {
        for (int mis : {0, 3}) {
          snprintf(name, sizeof name, "%s_c%d_s%d@%d", op, ch, scale, mis);
          // Check comes before &&, so one failed form doesn't keep later forms from running.
          ok = Check(name) && ok;
        }
      }
    }
  }
  for (const char *op : {"row", "col"}) {
    for (int ch : {1, 3}) {
      for (int taps : {2, 3, 5, 7, 9}) {
        for (int divisor : {1, 3, 16}) {
          for (int mis : {0, 1}) {
            snprintf(name, sizeof name, "%s_c%d_t%d_d%d@%d", op, ch, taps, divisor, mis);
            ok = Check(name) && ok;
          }
        }
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // The sources are filled with different seeds before either mode runs, so check runs and timed
  // runs see the same pixels.
  Fill(g_src1, sizeof g_src1, 1);
  Fill(g_src2, sizeof g_src2, 2);
  if (argc >= 3 && strcmp(argv[1], "--check") == 0) {
    // "all" is special only when it stands alone; among other names it is reported as not a form.
    if (argc == 3 && strcmp(argv[2], "all") == 0) return CheckAll() ? 0 : 1;
    bool ok = true;
    for (int i = 2; i < argc; ++i) ok = Check(argv[i]) && ok;
    return ok ? 0 : 1;
  }
  if (argc != 4) return Usage();
  Form f;
  const bool plain = strcmp(argv[2], "plain") == 0;
  // argv[2] must be exactly "lib" or "plain".
  if (!ParseForm(argv[1], &f) || (!plain && strcmp(argv[2], "lib") != 0)) return Usage();
  // atoi returns 0 for a non-number, in which case no call runs and the exit status is 0.
  const int calls = atoi(argv[3]);
  for (int i = 0; i < calls; ++i) {
    // The loop stops at the first nonzero library status and exits with 1.
    if (RunOnce(f, plain, g_dst) != 0) return 1;
  }
  return 0;
}
