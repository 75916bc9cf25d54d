// Row and column filters against a per-pixel model computed from the
// caller's kernel, on every code path this CPU can take.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "fir_kernels.h"
#include "guarded_buffer.h"
#include "imageprim.h"
#include "pifir.h"
#include "simd_paths.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define FILTERS_TEST_POISON 1
#endif

namespace {

using imageprim::SimdPath;

typedef QeliStatus (*FilterFn)(const uint8_t *, int32_t, uint8_t *, int32_t, ImageSize, int32_t *,
                               int32_t, int32_t, int32_t);

struct Filter {
  const char *name;
  FilterFn fn;
  bool column;
  int channels;
};

const Filter kFilters[] = {
    {"FilterRow_C1", qeliFilterRow_8u_C1R, false, 1},
    {"FilterRow_C3", qeliFilterRow_8u_C3R, false, 3},
    {"FilterColumn_C1", qeliFilterColumn_8u_C1R, true, 1},
    {"FilterColumn_C3", qeliFilterColumn_8u_C3R, true, 3},
};

// 257 is the largest divisor whose reciprocal form the vector paths do on
// 16-bit lanes, 258 the smallest they do not.
const int32_t kDivisors[] = {1, 2, 4, 3, 6, 7, 12, 1000, 1 << 30, 0x7fffffff, 65536, 5, 257, 258};
constexpr int kDivisorCount = sizeof kDivisors / sizeof kDivisors[0];

// Every path of this build the CPU runs, each forced in turn.
std::vector<SimdPath> Paths() {
  std::vector<SimdPath> paths;
  for (int i = 0; i < imageprim::kSimdPathCount; ++i) {
    const SimdPath p = imageprim::kSimdPaths[i].path;
    if (imageprim::PathSupported(p)) paths.push_back(p);
  }
  return paths;
}

class PathGuard {
 public:
  explicit PathGuard(SimdPath p) { EXPECT_TRUE(imageprim::ForcePath(p)); }
  ~PathGuard() { imageprim::ForcePath(SimdPath::Reference); }
};

// The stored byte for an exact sum: shift form for divisor 1 and powers of
// two, otherwise the upper half of sum * round(2^32 / divisor) + 2^31.
uint8_t Model(int64_t sum, int32_t divisor) {
  int64_t v;
  if ((divisor & (divisor - 1)) == 0) {
    int shift = 0;
    while ((int64_t{1} << shift) < divisor) ++shift;
    v = shift == 0 ? sum : (sum + (int64_t{1} << (shift - 1))) >> shift;
  } else {
    const uint64_t q = (uint64_t{1} << 32) / divisor, r = (uint64_t{1} << 32) % divisor;
    const int64_t mult = static_cast<int64_t>(2 * r > static_cast<uint64_t>(divisor) ? q + 1 : q);
    if (sum <= 0) {
      v = 0;  // sum * mult + 2^31 < 2^32
    } else {
      // floor((sum * mult + 2^31) / 2^32) with sum split at bit 32.
      const uint64_t us = static_cast<uint64_t>(sum);
      v = static_cast<int64_t>((us >> 32) * mult +
                               (((us & 0xffffffffu) * mult + (uint64_t{1} << 31)) >> 32));
    }
  }
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

struct Case {
  int filter = 0;
  int width = 1, height = 1;
  std::vector<int32_t> kernel;
  int anchor = 0;
  int32_t divisor = 1;
  int srcOffset = 0;   // first allowed source byte, modulo 64
  int srcStepPad = 0;  // bytes beyond the allowed row
  int dstOffset = 0;   // destination start, modulo 64
  int dstStepPad = 0;
  uint32_t seed = 1;
  int fill = -1;  // every source byte this value, or random when negative

  std::string Describe() const {
    std::string s = std::string(kFilters[filter].name) + " w=" + std::to_string(width) +
                    " h=" + std::to_string(height) + " taps=" + std::to_string(kernel.size()) +
                    " anchor=" + std::to_string(anchor) + " div=" + std::to_string(divisor) +
                    " srcOff=" + std::to_string(srcOffset) +
                    " srcPad=" + std::to_string(srcStepPad) +
                    " dstOff=" + std::to_string(dstOffset) +
                    " dstPad=" + std::to_string(dstStepPad) + " kernel=";
    for (size_t i = 0; i < kernel.size() && i < 24; ++i) s += std::to_string(kernel[i]) + ",";
    return s;
  }
};

// Runs one case and checks every destination byte against the model and
// every byte around the region for being untouched.
void RunCase(const Case &c) {
  SCOPED_TRACE(c.Describe());
  const Filter &f = kFilters[c.filter];
  const int taps = static_cast<int>(c.kernel.size());
  const int ch = f.channels;
  const int rowBytes = c.width * ch;
  // Allowed source: per row, left/right borders for the row filter; whole
  // rows above and below for the column filter.
  const int left = f.column ? 0 : (taps - 1 - c.anchor) * ch;
  const int right = f.column ? 0 : c.anchor * ch;
  const int above = f.column ? taps - 1 - c.anchor : 0;
  const int below = f.column ? c.anchor : 0;
  const int srcStep = left + rowBytes + right + c.srcStepPad;
  const int srcRows = above + c.height + below;
  std::vector<uint8_t> srcBuf(64 + static_cast<size_t>(srcStep) * srcRows + 64);
  std::mt19937 rng(c.seed);
  for (auto &b : srcBuf) b = static_cast<uint8_t>(c.fill >= 0 ? c.fill : rng());
  uint8_t *allowed = srcBuf.data() + c.srcOffset;
  const uint8_t *src = allowed + above * srcStep + left;

  const int dstStep = rowBytes + c.dstStepPad;
  std::vector<uint8_t> dstBuf(64 + static_cast<size_t>(dstStep) * c.height + 64);
  for (size_t i = 0; i < dstBuf.size(); ++i) dstBuf[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> dstBefore = dstBuf;
  uint8_t *dst = dstBuf.data() + c.dstOffset;

  std::vector<int32_t> kernel = c.kernel;
  const QeliStatus status = f.fn(src, srcStep, dst, dstStep, {c.width, c.height}, kernel.data(),
                                 taps, c.anchor, c.divisor);
  ASSERT_EQ(status, STATUS_OK);
  ASSERT_EQ(kernel, c.kernel) << "kernel array not restored";

  std::vector<uint8_t> expected = dstBefore;
  for (int y = 0; y < c.height; ++y) {
    for (int xb = 0; xb < rowBytes; ++xb) {
      int64_t sum = 0;
      for (int k = 0; k < taps; ++k) {
        const ptrdiff_t at = f.column
                                 ? static_cast<ptrdiff_t>(y + c.anchor - k) * srcStep + xb
                                 : static_cast<ptrdiff_t>(y) * srcStep + xb + (c.anchor - k) * ch;
        sum += int64_t{c.kernel[k]} * src[at];
      }
      expected[c.dstOffset + static_cast<size_t>(y) * dstStep + xb] = Model(sum, c.divisor);
    }
  }
  for (size_t i = 0; i < dstBuf.size(); ++i) {
    if (dstBuf[i] != expected[i]) {
      const long off = static_cast<long>(i) - c.dstOffset;
      FAIL() << "first wrong byte: row " << off / dstStep << " byte " << off % dstStep << ": got "
             << int{dstBuf[i]} << ", expected " << int{expected[i]};
    }
  }
}

int32_t RandomCoefficient(std::mt19937 &rng) {
  switch (rng() % 8) {
    case 0:
      return -32768;
    case 1:
      return 32767;
    case 2:
    case 3:
      return static_cast<int32_t>(rng() % 65536) - 32768;
    default:
      return static_cast<int32_t>(rng() % 41) - 20;
  }
}

// Kernels whose coefficients are signed bytes with sum of magnitudes at most
// `budget`: 128 is the largest the byte-lane kernels take (255 * 128 <= 32767).
std::vector<int32_t> SmallKernel(std::mt19937 &rng, int taps, int budget) {
  std::vector<int32_t> k(taps, 0);
  int left = budget;
  for (int i = 0; i < taps && left > 0; ++i) {
    const int pos = static_cast<int>(rng() % taps);
    const int mag = i + 1 == taps ? left : static_cast<int>(rng() % (left + 1));
    const int room = 128 - (k[pos] < 0 ? -k[pos] : k[pos]);
    const int use = mag < room ? mag : room;
    k[pos] += rng() % 2 ? use : -use;
    if (k[pos] > 127) k[pos] = 127;
    left -= use;
  }
  return k;
}

class FilterPaths : public ::testing::TestWithParam<SimdPath> {};

// Small widths at every destination offset, every kernel size up to 9 with
// every anchor, every divisor: the lead-ins, tails and both output forms.
TEST_P(FilterPaths, SmallRegionsEveryAnchorAndDivisor) {
  PathGuard guard(GetParam());
  std::mt19937 rng(7);
  for (int filter = 0; filter < 4; ++filter) {
    for (int taps = 2; taps <= 9; ++taps) {
      for (int anchor = 0; anchor < taps; ++anchor) {
        for (int cell = 0; cell < 9 * 4; ++cell) {
          const int width = 1 + cell / 4, dstOffset = cell % 4;
          Case c;
          c.filter = filter;
          c.width = width;
          c.height = 1 + (width + anchor) % 3;
          c.anchor = anchor;
          c.divisor = kDivisors[(cell + taps * 3 + anchor) % kDivisorCount];
          c.dstOffset = dstOffset;
          c.srcOffset = (taps + cell / 3) % 4 + 1;
          c.srcStepPad = 1 + width % 3;
          c.dstStepPad = anchor % 2;
          c.seed = rng();
          if (width % 2) {
            c.kernel = SmallKernel(rng, taps, width == 1 ? 128 : 40);
          } else {
            for (int k = 0; k < taps; ++k) c.kernel.push_back(RandomCoefficient(rng));
          }
          RunCase(c);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Every divisor on the same data, with kernels that reach the saturation
// edges: all taps at -32768, all at 32767, and mixed.
TEST_P(FilterPaths, EveryDivisorAndExtremeCoefficients) {
  PathGuard guard(GetParam());
  std::mt19937 rng(11);
  for (int filter = 0; filter < 4; ++filter) {
    for (int32_t divisor : kDivisors) {
      for (int kind = 0; kind < 3; ++kind) {
        Case c;
        c.filter = filter;
        c.width = 37 + kind;
        c.height = 3;
        c.divisor = divisor;
        const int taps = 3 + kind * 2;
        c.anchor = kind;
        for (int k = 0; k < taps; ++k)
          c.kernel.push_back(kind == 0 ? -32768 : kind == 1 ? 32767 : RandomCoefficient(rng));
        c.dstOffset = kind + 1;
        c.srcOffset = 3;
        c.srcStepPad = 5;
        c.seed = rng();
        RunCase(c);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Random regions up to a few hundred pixels, destination offsets modulo 64,
// odd source steps, kernels of 2 to 20 taps.
TEST_P(FilterPaths, RandomRegions) {
  PathGuard guard(GetParam());
  std::mt19937 rng(2024);
  const int cases = GetParam() == SimdPath::Reference ? 150 : 400;
  for (int i = 0; i < cases; ++i) {
    Case c;
    c.filter = i % 4;
    c.width = i % 5 == 0 ? 1 + static_cast<int>(rng() % 9) : 1 + static_cast<int>(rng() % 400);
    c.height = 1 + static_cast<int>(rng() % 5);
    const int taps = 2 + static_cast<int>(rng() % 19);
    c.anchor = static_cast<int>(rng() % taps);
    if (i % 2) {
      // Around the byte-lane limit: 128 fits, 129 does not.
      const int budgets[] = {128, 129, 64, 16};
      c.kernel = SmallKernel(rng, taps, budgets[i / 2 % 4]);
    } else {
      for (int k = 0; k < taps; ++k) c.kernel.push_back(RandomCoefficient(rng));
    }
    c.divisor = kDivisors[rng() % kDivisorCount];
    c.srcOffset = static_cast<int>(rng() % 64);
    c.srcStepPad = static_cast<int>(rng() % 9);
    c.dstOffset = static_cast<int>(rng() % 64);
    c.dstStepPad = static_cast<int>(rng() % 5);
    c.seed = rng();
    RunCase(c);
    if (HasFatalFailure()) return;
  }
}

// Kernels whose sums fit 16 bits (the vector paths' 16-bit lanes) at every
// source and destination offset modulo 8, column steps that keep the windows'
// offset or not, and the sum of magnitudes at the 16-bit limit and just past.
TEST_P(FilterPaths, NarrowKernelsEveryOffset) {
  PathGuard guard(GetParam());
  std::mt19937 rng(31);
  const int32_t divisors[] = {1, 4, 3, 1 << 20, 6, 1 << 16, 255};
  int turn = 0;
  for (int filter = 0; filter < 4; ++filter) {
    for (int taps : {3, 5, 9}) {
      for (int srcOffset = 0; srcOffset < 8; ++srcOffset) {
        for (int dstOffset : {0, 5}) {
          for (int alignedStep : {0, 1}) {
            Case c;
            c.filter = filter;
            c.width = 29 + turn % 5;
            c.height = 2;
            c.anchor = turn % taps;
            c.divisor = divisors[turn % 7];
            c.kernel = SmallKernel(rng, taps, turn % 3 == 2 ? 129 : 128);
            c.srcOffset = srcOffset;
            c.dstOffset = dstOffset;
            const Filter &f = kFilters[filter];
            const int row = c.width * f.channels + (f.column ? 0 : (taps - 1) * f.channels);
            c.srcStepPad = alignedStep ? (8 - row % 8) % 8 + 8 : 1 + turn % 6;
            c.seed = rng();
            ++turn;
            RunCase(c);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Beyond 257 taps a 32-bit sum could wrap; the results stay exact.
TEST_P(FilterPaths, LongKernelSumsDoNotWrap) {
  PathGuard guard(GetParam());
  std::mt19937 rng(5);
  for (int filter = 0; filter < 4; ++filter) {
    for (int32_t divisor : {1 << 22, 1 << 30, 3, 1000, 0x7fffffff, 1}) {
      for (int sign : {1, -1}) {
        Case c;
        c.filter = filter;
        c.width = 21;
        c.height = 2;
        c.anchor = 150;
        c.kernel.assign(300, sign * 32767);
        c.kernel[7] = -sign * 1000;  // so the sum is not simply a multiple of the taps
        c.divisor = divisor;
        c.srcOffset = 1;
        c.fill = 255;  // 300 * 32767 * 255 is far beyond 2^31
        c.seed = rng();
        RunCase(c);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The allowed source of one call, dense (step = row bytes), laid against
// the low guard and then against the high guard; with AddressSanitizer the
// bytes between rows of a padded layout are poisoned too.
void CheckReadRegion(const Filter &f, int width, int height, int taps, int anchor, int32_t divisor,
                     int stepPad, int32_t scale) {
  SCOPED_TRACE(std::string(f.name) + " w=" + std::to_string(width) +
               " h=" + std::to_string(height) + " taps=" + std::to_string(taps) +
               " anchor=" + std::to_string(anchor) + " pad=" + std::to_string(stepPad));
  const int ch = f.channels;
  const int left = f.column ? 0 : (taps - 1 - anchor) * ch;
  const int rowAllowed = left + width * ch + (f.column ? 0 : anchor * ch);
  const int rows = f.column ? height + taps - 1 : height;
  const int step = rowAllowed + stepPad;
  const size_t bytes = static_cast<size_t>(step) * (rows - 1) + rowAllowed;
  GuardedBuffer srcMem(bytes), dstMem(static_cast<size_t>(width) * ch * height);
  std::vector<int32_t> kernel(taps);
  for (int k = 0; k < taps; ++k) kernel[k] = ((k * 7 + 3) % 11 - 5) * scale;
  for (int placement = 0; placement < 2; ++placement) {
    uint8_t *first = placement == 0 ? srcMem.Begin() : srcMem.End() - bytes;
    for (size_t i = 0; i < bytes; ++i) first[i] = static_cast<uint8_t>(i * 13 + 1);
#ifdef FILTERS_TEST_POISON
    for (int r = 0; r + 1 < rows && stepPad > 0; ++r)
      ASAN_POISON_MEMORY_REGION(first + static_cast<size_t>(r) * step + rowAllowed, stepPad);
#endif
    const uint8_t *src =
        first + (f.column ? static_cast<ptrdiff_t>(taps - 1 - anchor) * step : left);
    // Destination flush against the high guard, step = row bytes.
    uint8_t *dst = dstMem.End() - static_cast<size_t>(width) * ch * height;
    const QeliStatus status =
        f.fn(src, step, dst, width * ch, {width, height}, kernel.data(), taps, anchor, divisor);
#ifdef FILTERS_TEST_POISON
    for (int r = 0; r + 1 < rows && stepPad > 0; ++r)
      ASAN_UNPOISON_MEMORY_REGION(first + static_cast<size_t>(r) * step + rowAllowed, stepPad);
#endif
    EXPECT_EQ(status, STATUS_OK);
  }
}

TEST_P(FilterPaths, ReadsOnlyTheKernelsReach) {
  PathGuard guard(GetParam());
  for (const Filter &f : kFilters) {
    for (int taps = 2; taps <= 9; ++taps) {
      for (int anchor = 0; anchor < taps; ++anchor) {
        for (int width : {1, 3, 4, 5, 7, 8, 13, 31, 33, 64, 70}) {
          // Small coefficients take the byte-lane kernels, large ones not.
          CheckReadRegion(f, width, 2, taps, anchor, taps % 2 ? 3 : 4, 0, 1);
          CheckReadRegion(f, width, 3, taps, anchor, 1, 5, 1);
          CheckReadRegion(f, width, 2, taps, anchor, taps % 2 ? 3 : 4, 0, 1000);
          CheckReadRegion(f, width, 3, taps, anchor, 7, 5, 1000);
        }
      }
    }
  }
}

std::string PathParamName(const ::testing::TestParamInfo<SimdPath> &info) {
  return imageprim::PathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, FilterPaths, ::testing::ValuesIn(Paths()), PathParamName);

// Output rule: each sum is made directly, kernel (S, 0) over pixels of 1.
TEST(FilterOutput, RoundingAndSaturationCases) {
  struct Row {
    int32_t divisor;
    int32_t sum;
    int expected;
  };
  const Row rows[] = {
      {1, -1, 0},     {1, -32768, 0}, {1, 255, 255},  {1, 256, 255},  {1, 32767, 255},
      {4, 2, 1},      {4, 5, 1},      {4, 6, 2},      {4, -2, 0},     {3, 1, 0},
      {3, 2, 1},      {3, 4, 1},      {3, 5, 2},      {6, 3, 1},      {12, 6, 0},
      {2, 1, 1},      {2, 3, 2},      {7, 1785, 255}, {7, 1784, 255}, {1000, 500, 0},
      {1000, 501, 1},
  };
  for (const Filter &f : kFilters) {
    for (const Row &r : rows) {
      uint8_t src[4 * 3 * 3];
      memset(src, 1, sizeof src);
      uint8_t dst[3] = {99, 99, 99};
      int32_t kernel[2] = {r.sum, 0};
      const uint8_t *s = f.column ? src + 3 * f.channels : src + f.channels;
      ASSERT_EQ(f.fn(s, 3 * f.channels, dst, 3 * f.channels, {1, 1}, kernel, 2, 0, r.divisor),
                STATUS_OK);
      EXPECT_EQ(dst[0], r.expected) << f.name << " divisor " << r.divisor << " sum " << r.sum;
    }
  }
}

TEST(FilterOutput, DivisorModes) {
  const struct {
    int32_t divisor, mode, mult, shift;
  } modes[] = {{1, 0, 1, 0},           {2, 1, 1, 1},           {4, 1, 1, 2},
               {1 << 30, 1, 1, 30},    {3, 2, 1431655765, 32}, {6, 2, 715827883, 32},
               {12, 2, 357913941, 32}, {1000, 2, 4294967, 32}, {0x7fffffff, 2, 2, 32}};
  for (const auto &m : modes) {
    const imageprim::FirDivisor d = imageprim::FirDivisorFor(m.divisor);
    EXPECT_EQ(d.mode, m.mode) << m.divisor;
    EXPECT_EQ(d.mult, m.mult) << m.divisor;
    EXPECT_EQ(d.shift, m.shift) << m.divisor;
  }
}

TEST(FilterColumn, UnitKernelsPickRows) {
  const uint8_t image[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    int32_t k[3];
    uint8_t out[3];
  } cases[] = {{{1, 0, 0}, {6, 7, 8}},
               {{0, 1, 0}, {3, 4, 5}},
               {{0, 0, 1}, {0, 1, 2}},
               {{-1, 0, 0}, {0, 0, 0}}};
  for (const auto &c : cases) {
    int32_t kernel[3] = {c.k[0], c.k[1], c.k[2]};
    uint8_t dst[3] = {};
    ASSERT_EQ(qeliFilterColumn_8u_C1R(image + 3, 3, dst, 1, {3, 1}, kernel, 3, 1, 1), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), std::vector<uint8_t>(c.out, c.out + 3));
  }
  // Identical rows through 1-2-1 / 4 come back unchanged.
  uint8_t rows[3][5] = {{0, 10, 200, 255, 7}, {0, 10, 200, 255, 7}, {0, 10, 200, 255, 7}};
  int32_t smooth[3] = {1, 2, 1};
  uint8_t out[5] = {};
  ASSERT_EQ(qeliFilterColumn_8u_C1R(rows[1], 5, out, 5, {5, 1}, smooth, 3, 1, 4), STATUS_OK);
  EXPECT_EQ(0, memcmp(out, rows[0], 5));
}

// The three-channel column filter is the one-channel filter on a row three
// times as wide.
TEST(FilterColumn, ThreeChannelsEqualOneChannelTripleWidth) {
  for (SimdPath p : Paths()) {
    PathGuard guard(p);
    std::mt19937 rng(3);
    for (int i = 0; i < 60; ++i) {
      const int w = 1 + static_cast<int>(rng() % 50), h = 1 + static_cast<int>(rng() % 4);
      const int taps = 2 + static_cast<int>(rng() % 9), anchor = static_cast<int>(rng() % taps);
      const int step = 3 * w + static_cast<int>(rng() % 7);
      std::vector<uint8_t> src(static_cast<size_t>(step) * (h + taps) + 8);
      for (auto &b : src) b = static_cast<uint8_t>(rng());
      std::vector<int32_t> kernel(taps);
      for (auto &k : kernel) k = RandomCoefficient(rng);
      const int32_t divisor = kDivisors[rng() % kDivisorCount];
      std::vector<uint8_t> a(3 * w * h), b(3 * w * h);
      const uint8_t *s = src.data() + 1 + static_cast<size_t>(step) * (taps - 1 - anchor);
      ASSERT_EQ(qeliFilterColumn_8u_C3R(s, step, a.data(), 3 * w, {w, h}, kernel.data(), taps,
                                        anchor, divisor),
                STATUS_OK);
      ASSERT_EQ(qeliFilterColumn_8u_C1R(s, step, b.data(), 3 * w, {3 * w, h}, kernel.data(), taps,
                                        anchor, divisor),
                STATUS_OK);
      EXPECT_EQ(a, b) << imageprim::PathName(p) << " case " << i;
    }
  }
}

// A kernel that is zero but for one tap copies each channel of the shifted
// pixel.
TEST(FilterRow, ThreeChannelUnitKernelCopiesShiftedPixel) {
  uint8_t src[3 * 12];
  for (int i = 0; i < 36; ++i) src[i] = static_cast<uint8_t>(i * 7);
  for (int k = 0; k < 5; ++k) {
    int32_t kernel[5] = {};
    kernel[k] = 1;
    uint8_t dst[3 * 6] = {};
    // anchor 2: kernel[k] weighs the pixel 2 - k to the right.
    ASSERT_EQ(qeliFilterRow_8u_C3R(src + 3 * 3, 36, dst, 18, {6, 1}, kernel, 5, 2, 1), STATUS_OK);
    EXPECT_EQ(0, memcmp(dst, src + 3 * (3 + 2 - k), 18)) << "tap " << k;
  }
}

// The caller's kernel array, at both alignments, with guard words around.
TEST(FilterKernelArray, RestoredAndNeverWrittenOutside) {
  std::mt19937 rng(9);
  for (const Filter &f : kFilters) {
    for (int taps : {2, 3, 4, 5, 6, 7, 8, 9, 13, 20, 300}) {
      for (int misalign : {0, 1}) {
        alignas(8) int32_t storage[2 + 300 + 2];
        for (auto &v : storage) v = 0x5a5a5a5a;
        int32_t *kernel = storage + 2 + misalign;  // 0 or 4 modulo 8
        std::vector<int32_t> entry(taps);
        for (int k = 0; k < taps; ++k) entry[k] = kernel[k] = RandomCoefficient(rng);
        uint8_t src[400 * 3] = {};
        uint8_t dst[8 * 3];
        // anchor taps - 1: the window lies right of (below) the output.
        ASSERT_EQ(f.fn(src, 3, dst, 24, {1, 1}, kernel, taps, taps - 1, 3), STATUS_OK);
        EXPECT_EQ(std::vector<int32_t>(kernel, kernel + taps), entry)
            << f.name << " taps " << taps << " misalign " << misalign;
        for (int i = 0; i < 2 + misalign; ++i) EXPECT_EQ(storage[i], 0x5a5a5a5a);
        for (int i = 2 + misalign + taps; i < 304; ++i) EXPECT_EQ(storage[i], 0x5a5a5a5a);
      }
    }
  }
}

// Two taps at 4 past a multiple of 8 leave no room in the array: the array
// must end where it ends.
TEST(FilterKernelArray, TwoTapsBeforeAnInaccessiblePage) {
  GuardedBuffer mem(64);
  int32_t *kernel = reinterpret_cast<int32_t *>(mem.End() - 8);  // 0 modulo 8
  const uint8_t src[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  uint8_t dst[4];
  kernel[0] = 3;
  kernel[1] = -1;
  ASSERT_EQ(qeliFilterRow_8u_C1R(src + 1, 8, dst, 4, {4, 1}, kernel, 2, 1, 1), STATUS_OK);
  EXPECT_EQ(dst[0], 70);  // 3 * 30 - 20
  EXPECT_EQ(kernel[0], 3);
  EXPECT_EQ(kernel[1], -1);
  // Only one entry fits before the guard at 4 modulo 8: a two-tap kernel
  // using it runs without its last word.
  int32_t *tight = reinterpret_cast<int32_t *>(mem.End() - 12);  // 4 modulo 8
  tight[0] = 3;
  tight[1] = -1;
  ASSERT_EQ(qeliFilterColumn_8u_C1R(src + 1, 1, dst, 4, {4, 1}, tight, 2, 1, 2), STATUS_OK);
  EXPECT_EQ(dst[0], 35);  // (3 * 30 - 20) / 2
  EXPECT_EQ(tight[0], 3);
  EXPECT_EQ(tight[1], -1);
}

TEST(FilterKernelArray, WorkingKernelLayout) {
  for (int misalign : {0, 1}) {
    for (int taps : {3, 4, 5, 9}) {
      alignas(8) int32_t storage[16] = {};
      int32_t *kernel = storage + misalign;
      for (int k = 0; k < taps; ++k) kernel[k] = k % 2 ? -(k + 1) * 1000 : k + 1;
      std::vector<int32_t> entry(kernel, kernel + taps);
      int16_t *wk = ReverseKernel_32s16s(kernel, taps);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(wk) % 8, 0u);
      EXPECT_EQ(reinterpret_cast<uint8_t *>(wk) - reinterpret_cast<uint8_t *>(kernel),
                misalign * 4);
      std::vector<int16_t> got(wk, wk + imageprim::FirPaddedTaps(taps)), want;
      for (int j = 0; j < taps; ++j) want.push_back(static_cast<int16_t>(entry[taps - 1 - j]));
      while (want.size() % 4) want.push_back(0);
      EXPECT_EQ(got, want) << "taps " << taps << " misalign " << misalign;
      EXPECT_EQ(ReverseKernel_16s32s(wk, kernel, taps), kernel);
      EXPECT_EQ(std::vector<int32_t>(kernel, kernel + taps), entry);
    }
  }
  int32_t values[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ReverseKernel(values, 5), values);
  EXPECT_EQ(std::vector<int32_t>(values, values + 5), (std::vector<int32_t>{5, 4, 3, 2, 1}));
}

TEST(FilterTables, RoutinesByModeShapeAndChannels) {
  const RowFirFn row[18] = {RFir3_8u_C1S_Sfs, RFir5_8u_C1S_Sfs, RFirN_8u_C1S_Sfs, RFirN_8u_C3S_Sfs,
                            RFirN_8u_C3S_Sfs, RFirN_8u_C3S_Sfs, RFir3_8u_C1S_Sns, RFir5_8u_C1S_Sns,
                            RFirN_8u_C1S_Sns, RFirN_8u_C3S_Sns, RFirN_8u_C3S_Sns, RFirN_8u_C3S_Sns,
                            RFir3_8u_C1S,     RFir5_8u_C1S,     RFirN_8u_C1S,     RFirN_8u_C3S,
                            RFirN_8u_C3S,     RFirN_8u_C3S};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(RowFirTable[i], row[i]) << i;
  // Modes 0 and 1 share one routine under two names.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(RowFirTable[i], RowFirTable[6 + i]) << i;
  const ColFirFn col[6] = {CFirN_8u_C1S_Sfs, CFirN_8u_C1S_Sfs, CFirN_8u_C1S_Sns,
                           CFirN_8u_C1S_Sns, CFirN_8u_C1S,     CFirN_8u_C1S};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ColFirTable[i], col[i]) << i;
  EXPECT_EQ(ColFirTable[0], ColFirTable[2]);
}

// Argument checks in their order; a failing call writes neither the
// destination nor the kernel array.
TEST(FilterArguments, ChecksInOrder) {
  uint8_t src[64];
  memset(src, 9, sizeof src);
  struct Args {
    const char *what;
    bool nullSrc, nullDst, nullKernel;
    int32_t srcStep, dstStep, width, height, taps, anchor, divisor, badCoefficient;
    QeliStatus expected;
  };
  const int32_t kNone = 0;
  const Args cases[] = {
      {"all good", false, false, false, 8, 8, 4, 2, 3, 1, 1, kNone, STATUS_OK},
      {"null src", true, false, false, 8, 8, 4, 2, 3, 1, 1, kNone, STATUS_NULL_POINTER},
      {"null dst, zero step", false, true, false, 0, 8, 4, 2, 3, 1, 1, kNone, STATUS_NULL_POINTER},
      {"null kernel, zero step", false, false, true, 0, 0, 0, 2, 3, 1, 1, kNone,
       STATUS_NULL_POINTER},
      {"zero src step", false, false, false, 0, 8, 4, 2, 3, 1, 1, kNone, STATUS_BAD_STEP},
      {"negative dst step", false, false, false, 8, -8, 4, 2, 3, 1, 1, kNone, STATUS_BAD_STEP},
      {"zero step wins over zero width", false, false, false, 8, 0, 0, 2, 3, 1, 1, kNone,
       STATUS_BAD_STEP},
      {"zero width", false, false, false, 8, 8, 0, 2, 3, 1, 1, kNone, STATUS_BAD_SIZE},
      {"zero height", false, false, false, 8, 8, 4, 0, 3, 1, 1, kNone, STATUS_BAD_SIZE},
      {"negative height", false, false, false, 8, 8, 4, -1, 3, 1, 1, kNone, STATUS_BAD_SIZE},
      {"one tap", false, false, false, 8, 8, 4, 2, 1, 0, 1, kNone, STATUS_BAD_SIZE},
      {"size wins over anchor", false, false, false, 8, 8, 4, 2, 1, 5, 0, kNone, STATUS_BAD_SIZE},
      {"two taps", false, false, false, 8, 8, 4, 2, 2, 1, 1, kNone, STATUS_OK},
      {"anchor = taps", false, false, false, 8, 8, 4, 2, 3, 3, 1, kNone, STATUS_BAD_ANCHOR},
      {"anchor -1", false, false, false, 8, 8, 4, 2, 3, -1, 1, kNone, STATUS_BAD_ANCHOR},
      {"anchor wins over divisor", false, false, false, 8, 8, 4, 2, 3, 3, 0, kNone,
       STATUS_BAD_ANCHOR},
      {"divisor 0", false, false, false, 8, 8, 4, 2, 3, 1, 0, kNone, STATUS_BAD_DIVISOR},
      {"divisor -4", false, false, false, 8, 8, 4, 2, 3, 1, -4, kNone, STATUS_BAD_DIVISOR},
      {"divisor wins over coefficient", false, false, false, 8, 8, 4, 2, 3, 1, 0, 32768,
       STATUS_BAD_DIVISOR},
      {"coefficient 32767", false, false, false, 8, 8, 4, 2, 3, 1, 1, 32767, STATUS_OK},
      {"coefficient -32768", false, false, false, 8, 8, 4, 2, 3, 1, 1, -32768, STATUS_OK},
      {"coefficient 32768", false, false, false, 8, 8, 4, 2, 3, 1, 1, 32768,
       STATUS_BAD_KERNEL_VALUE},
      {"coefficient -32769", false, false, false, 8, 8, 4, 2, 3, 1, 1, -32769,
       STATUS_BAD_KERNEL_VALUE},
  };
  for (const Filter &f : kFilters) {
    for (const Args &a : cases) {
      alignas(8) int32_t kernel[4] = {1, 2, 1, 7};
      if (a.badCoefficient != kNone) kernel[a.taps - 1] = a.badCoefficient;
      const std::vector<int32_t> kernelBefore(kernel, kernel + 4);
      uint8_t dst[64];
      memset(dst, 0xee, sizeof dst);
      const QeliStatus status =
          f.fn(a.nullSrc ? nullptr : src + 16, a.srcStep, a.nullDst ? nullptr : dst, a.dstStep,
               {a.width, a.height}, a.nullKernel ? nullptr : kernel, a.taps, a.anchor, a.divisor);
      EXPECT_EQ(status, a.expected) << f.name << ": " << a.what;
      EXPECT_EQ(std::vector<int32_t>(kernel, kernel + 4), kernelBefore) << f.name << ": " << a.what;
      if (a.expected != STATUS_OK) {
        for (uint8_t b : dst) ASSERT_EQ(b, 0xee) << f.name << ": " << a.what;
      }
    }
  }
  // The coefficients are checked in index order, the first bad one decides
  // (all the same status), and the check itself.
  int32_t k[3] = {0, 40000, -40000};
  EXPECT_EQ(CheckFilter(k, 3), STATUS_BAD_KERNEL_VALUE);
  EXPECT_EQ(CheckFilter(k, 1), STATUS_OK);
}

// Three channels of more than 715,827,882 pixels make a row longer than
// int32_t counts: it goes to the kernel in pieces that tile it exactly.
std::vector<imageprim::fir::Job> g_pieces;
void RecordPiece(const imageprim::fir::Job &job) { g_pieces.push_back(job); }

TEST(FilterRows, LongRowsGoInPieces) {
  // Addresses only compared, never touched: no 2 GiB row is needed.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const uint8_t *base = reinterpret_cast<const uint8_t *>(uintptr_t{0x1000});
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  uint8_t *dst = reinterpret_cast<uint8_t *>(uintptr_t{0x2000});
  for (int64_t bytes : {int64_t{3} * 715827883, int64_t{1} << 30, int64_t{5}}) {
    g_pieces.clear();
    imageprim::fir::Job job = {base, 3, dst, 0, nullptr, 3, 1, 0};
    imageprim::fir::RunRowPieces(RecordPiece, job, bytes);
    int64_t done = 0;
    for (const imageprim::fir::Job &piece : g_pieces) {
      EXPECT_EQ(piece.base, base + done);
      EXPECT_EQ(piece.dst, dst + done);
      EXPECT_GT(piece.count, 0);
      EXPECT_EQ(piece.tapStride, 3);
      done += piece.count;
    }
    EXPECT_EQ(done, bytes);
    EXPECT_EQ(g_pieces.size(), static_cast<size_t>((bytes + (1 << 30) - 1) >> 30));
  }
}

}  // namespace
