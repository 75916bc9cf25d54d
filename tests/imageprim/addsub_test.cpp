// Saturating add and subtract: every code path this CPU supports is run
// through the internal switch and compared byte for byte with the
// per-sample reference, which is itself checked against the rules.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "guarded_buffer.h"
#include "imageprim.h"
#include "simd_paths.h"

namespace imageprim {
// Test names and failure messages show the path by name.
void PrintTo(SimdPath path, std::ostream *os) { *os << PathName(path); }
}  // namespace imageprim

namespace {

using imageprim::ForcePath;
using imageprim::PathName;
using imageprim::PathSupported;
using imageprim::SimdPath;

#if defined(__arm__)
constexpr int kMisalignments = 8;  // the board's 64-bit words
constexpr int kMaxWidth = 120;
#else
constexpr int kMisalignments = 64;  // up to the widest vector
constexpr int kMaxWidth = 300;
#endif

// The eight public functions.
enum class Fn { kAddC1, kAdd1, kAddC3, kAdd3, kSubC1, kSub1, kSubC3, kSub3 };
constexpr Fn kAllFns[] = {Fn::kAddC1, Fn::kAdd1, Fn::kAddC3, Fn::kAdd3,
                          Fn::kSubC1, Fn::kSub1, Fn::kSubC3, Fn::kSub3};

const char *FnName(Fn f) {
  switch (f) {
    case Fn::kAddC1:
      return "AddC_C1";
    case Fn::kAdd1:
      return "Add_C1";
    case Fn::kAddC3:
      return "AddC_C3";
    case Fn::kAdd3:
      return "Add_C3";
    case Fn::kSubC1:
      return "SubC_C1";
    case Fn::kSub1:
      return "Sub_C1";
    case Fn::kSubC3:
      return "SubC_C3";
    case Fn::kSub3:
      return "Sub_C3";
  }
  return "?";
}
bool IsConstant(Fn f) {
  return f == Fn::kAddC1 || f == Fn::kAddC3 || f == Fn::kSubC1 || f == Fn::kSubC3;
}
int Channels(Fn f) {
  return f == Fn::kAddC3 || f == Fn::kAdd3 || f == Fn::kSubC3 || f == Fn::kSub3 ? 3 : 1;
}

// Calls one public function.  For the constant forms s1 is the source image
// and value the constant (value[0] for one channel); s2 is unused.
QeliStatus Call(Fn f, const uint8_t *s1, int32_t s1Step, const uint8_t *s2, int32_t s2Step,
                const uint8_t *value, uint8_t *d, int32_t dStep, ImageSize roi, int32_t scale) {
  switch (f) {
    case Fn::kAddC1:
      return qeliAddC_8u_C1RSfs(s1, s1Step, value[0], d, dStep, roi, scale);
    case Fn::kAdd1:
      return qeliAdd_8u_C1RSfs(s1, s1Step, s2, s2Step, d, dStep, roi, scale);
    case Fn::kAddC3:
      return qeliAddC_8u_C3RSfs(s1, s1Step, value, d, dStep, roi, scale);
    case Fn::kAdd3:
      return qeliAdd_8u_C3RSfs(s1, s1Step, s2, s2Step, d, dStep, roi, scale);
    case Fn::kSubC1:
      return qeliSubC_8u_C1RSfs(s1, s1Step, value[0], d, dStep, roi, scale);
    case Fn::kSub1:
      return qeliSub_8u_C1RSfs(s1, s1Step, s2, s2Step, d, dStep, roi, scale);
    case Fn::kSubC3:
      return qeliSubC_8u_C3RSfs(s1, s1Step, value, d, dStep, roi, scale);
    case Fn::kSub3:
      return qeliSub_8u_C3RSfs(s1, s1Step, s2, s2Step, d, dStep, roi, scale);
  }
  return 1;
}

// The scale-factor rule written out independently of the library: the exact
// v scaled by 2^-scale with halves rounded up, after reducing scale factors
// beyond -255..256 to the low eight bits of the shift count.
int Expected(bool add, int a, int b, int32_t scale) {
  const int64_t v = add ? a + b : (b > a ? b - a : 0);
  int64_t s = scale;
  if (s > 256) s = ((s - 1) & 255) + 1;
  if (s < -255) s = -((-s) & 255);
  int64_t r;
  if (s == 0) {
    r = v;
  } else if (s > 0) {
    r = s >= 32 ? 0 : (v + (int64_t{1} << (s - 1))) >> s;
  } else {
    r = -s >= 16 ? (v != 0 ? 255 : 0) : v << -s;
  }
  return static_cast<int>(r > 255 ? 255 : r);
}

std::vector<SimdPath> SupportedPaths() {
  std::vector<SimdPath> paths;
  for (int i = 0; i < imageprim::kSimdPathCount; ++i) {
    const SimdPath p = imageprim::kSimdPaths[i].path;
    if (PathSupported(p)) paths.push_back(p);
  }
  return paths;
}

// An image in its own storage with a margin of 64 bytes on each side; the
// first byte of the region of interest sits `mis` bytes past a multiple of 64.
struct Image {
  std::vector<uint8_t> mem;
  size_t off = 0;
  int32_t step = 0;
  size_t span = 0;  // bytes from the first ROI byte to the end of the last row
  int mis = 0;

  Image(int32_t row_bytes, int32_t rows, int32_t step_, int mis_, std::mt19937 &rng)
      : step(step_), mis(mis_) {
    span = static_cast<size_t>(rows - 1) * static_cast<size_t>(step) + row_bytes;
    mem.resize(span + 64 * 4);
    off = (64 - (reinterpret_cast<uintptr_t>(mem.data()) & 63)) % 64 + 64 + mis;
    for (size_t i = 0; i < mem.size(); i += 4) {
      const uint32_t r = static_cast<uint32_t>(rng());
      memcpy(mem.data() + i, &r, mem.size() - i < 4 ? mem.size() - i : 4);
    }
  }
  // A copy with the same alignment of the region of interest.
  Image(const Image &o) : step(o.step), span(o.span), mis(o.mis) {
    mem.resize(o.mem.size());
    off = (64 - (reinterpret_cast<uintptr_t>(mem.data()) & 63)) % 64 + 64 + mis;
    memcpy(mem.data() + off - 64, o.mem.data() + o.off - 64, span + 128);
  }
  Image &operator=(const Image &) = delete;
  uint8_t *p() { return mem.data() + off; }
  // All bytes from 64 before the ROI to 64 after it.
  std::vector<uint8_t> Bytes() const {
    return std::vector<uint8_t>(mem.begin() + static_cast<ptrdiff_t>(off) - 64,
                                mem.begin() + static_cast<ptrdiff_t>(off + span) + 64);
  }
};

struct Case {
  Fn fn;
  int32_t width, height, scale;
  int mis_d, mis_1, mis_2;
  int pad_d, pad_1, pad_2;  // step minus row length
  int in_place;             // 0: no, 1: dst is src1, 2: dst is src2
  uint8_t value[3];
};

std::string Describe(const Case &c) {
  return std::string(FnName(c.fn)) + " width " + std::to_string(c.width) + " height " +
         std::to_string(c.height) + " scale " + std::to_string(c.scale) + " mis d/1/2 " +
         std::to_string(c.mis_d) + "/" + std::to_string(c.mis_1) + "/" + std::to_string(c.mis_2) +
         " pad " + std::to_string(c.pad_d) + "/" + std::to_string(c.pad_1) + "/" +
         std::to_string(c.pad_2) + " in place " + std::to_string(c.in_place);
}

// Runs the case on the reference and on `path` from the same inputs and
// compares every byte of every image, margins and gaps between rows included.
void CheckCase(SimdPath path, Case c, std::mt19937 &rng) {
  const int32_t row = c.width * Channels(c.fn);
  if (IsConstant(c.fn) && c.in_place == 2) c.in_place = 1;
  if (c.in_place != 0) c.pad_d = c.in_place == 1 ? c.pad_1 : c.pad_2;
  Image s1(row, c.height, row + c.pad_1, c.mis_1, rng);
  Image s2(row, c.height, row + c.pad_2, c.mis_2, rng);
  Image d(row, c.height, row + c.pad_d, c.mis_d, rng);
  const ImageSize roi = {c.width, c.height};

  auto run = [&](SimdPath p, Image &a, Image &b, Image &out) {
    ASSERT_TRUE(ForcePath(p));
    Image &dst = c.in_place == 1 ? a : c.in_place == 2 ? b : out;
    ASSERT_EQ(STATUS_OK,
              Call(c.fn, a.p(), a.step, b.p(), b.step, c.value, dst.p(), dst.step, roi, c.scale));
  };
  Image s1r(s1), s2r(s2), dr(d);
  Image &written = c.in_place == 1 ? s1 : c.in_place == 2 ? s2 : d;
  const std::vector<uint8_t> before = written.Bytes();
  run(SimdPath::Reference, s1r, s2r, dr);
  run(path, s1, s2, d);
  ASSERT_TRUE(s1.Bytes() == s1r.Bytes()) << Describe(c);
  ASSERT_TRUE(s2.Bytes() == s2r.Bytes()) << Describe(c);
  ASSERT_TRUE(d.Bytes() == dr.Bytes()) << Describe(c);
  // Nothing outside the destination's rows changed: not the margins, not the
  // gaps between rows.
  const std::vector<uint8_t> after = written.Bytes();
  for (size_t i = 0; i < after.size(); ++i) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(i) - 64;
    const bool in_roi =
        at >= 0 && at < static_cast<ptrdiff_t>(written.span) && at % written.step < row;
    if (!in_roi && before[i] != after[i]) {
      FAIL() << "byte " << at << " outside the rows changed: " << Describe(c);
    }
  }
}

class AddSubPath : public testing::TestWithParam<SimdPath> {
 protected:
  void SetUp() override { ASSERT_TRUE(ForcePath(GetParam())); }
};

// Every pair of samples, for every function kind, against the written-out
// rule; rows of 256 so that heads, bodies and tails all see every value.
TEST_P(AddSubPath, EverySamplePairFollowsTheRule) {
  const int32_t scales[] = {-300, -257, -256, -255, -10, -9,  -8,  -7,  -6,  -5,        -4,
                            -3,   -2,   -1,   0,    1,   2,   3,   4,   5,   6,         7,
                            8,    9,    10,   11,   255, 256, 257, 258, 300, INT32_MAX, INT32_MIN};
  alignas(64) uint8_t b_row[256 + 3], other[256 + 3], out[256 + 3];
  for (int i = 0; i < 256; ++i) b_row[i] = static_cast<uint8_t>(i);
  const ImageSize roi = {256, 1};
  for (int32_t scale : scales) {
    for (int a = 0; a < 256; ++a) {
      const uint8_t value[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a),
                                static_cast<uint8_t>(a)};
      memset(other, a, sizeof other);
      // One byte past alignment, so the vector bodies see misaligned data too.
      for (int add = 0; add < 2; ++add) {
        for (int form = 0; form < 3; ++form) {
          const uint8_t *src = b_row;
          QeliStatus st;
          if (form == 0) {
            st = add ? qeliAddC_8u_C1RSfs(src, 256, value[0], out + 1, 256, roi, scale)
                     : qeliSubC_8u_C1RSfs(src, 256, value[0], out + 1, 256, roi, scale);
          } else if (form == 1) {
            st = add ? qeliAdd_8u_C1RSfs(other, 256, src, 256, out + 1, 256, roi, scale)
                     : qeliSub_8u_C1RSfs(other, 256, src, 256, out + 1, 256, roi, scale);
          } else {
            const ImageSize roi3 = {85, 1};  // 255 bytes
            st = add ? qeliAddC_8u_C3RSfs(src, 256, value, out + 1, 256, roi3, scale)
                     : qeliSubC_8u_C3RSfs(src, 256, value, out + 1, 256, roi3, scale);
          }
          ASSERT_EQ(STATUS_OK, st);
          const int n = form == 2 ? 255 : 256;
          for (int b = 0; b < n; ++b) {
            ASSERT_EQ(Expected(add != 0, a, b, scale), out[1 + b])
                << (add ? "add" : "sub") << " form " << form << " a " << a << " b " << b
                << " scale " << scale;
          }
        }
      }
    }
  }
}

// The sample cases the library is known by, on rows long enough to have a
// head, a body and a tail on every path.
TEST_P(AddSubPath, KnownSamples) {
  struct Sample {
    Fn fn;
    uint8_t first;   // src1, or the constant
    uint8_t second;  // src2, or the source image
    int32_t scale;
    uint8_t expected;
  } const samples[] = {
      {Fn::kAddC1, 0, 77, 0, 77},        // value 0, scale 0 copies
      {Fn::kAdd1, 200, 100, 0, 255},     // saturates
      {Fn::kAdd1, 1, 2, 1, 2},           // 1.5 rounds up
      {Fn::kAdd1, 0, 1, 1, 1},           // 0.5 rounds up
      {Fn::kAdd1, 255, 255, 1, 255},     //
      {Fn::kSub1, 10, 5, 0, 0},          // src2 - src1 clamps at 0
      {Fn::kSub1, 5, 10, 0, 5},          //
      {Fn::kSubC1, 49, 200, 1, 76},      // 151 / 2 rounds up
      {Fn::kSubC1, 50, 200, 1, 75},      // 150 / 2
      {Fn::kAdd1, 100, 100, -1, 255},    //
      {Fn::kAdd1, 50, 10, -1, 120},      //
      {Fn::kAdd1, 128, 128, 9, 1},       // 256 / 512 rounds up
      {Fn::kAdd1, 127, 128, 9, 0},       //
      {Fn::kAdd1, 255, 255, 10, 0},      //
      {Fn::kSub1, 0, 255, 9, 0},         //
      {Fn::kSub1, 0, 255, 8, 1},         //
      {Fn::kAdd1, 0, 1, -8, 255},        //
      {Fn::kAdd1, 0, 0, -8, 0},          //
      {Fn::kAdd1, 1, 2, 257, 2},         // as scale 1
      {Fn::kAdd1, 200, 100, -256, 255},  // as scale 0
      {Fn::kAdd1, 20, 10, -256, 30},     //
      {Fn::kAdd1, 50, 10, -257, 120},    // as scale -1
      {Fn::kAdd1, 255, 255, INT32_MAX, 0},
  };
  constexpr int32_t kWidth = 61;
  alignas(64) uint8_t s1[kWidth * 3 + 8], s2[kWidth * 3 + 8], d[kWidth * 3 + 8];
  for (const Sample &s : samples) {
    for (int mis = 0; mis < 8; mis += 3) {
      memset(s1, s.first, sizeof s1);
      memset(s2, s.second, sizeof s2);
      memset(d, 0xA5, sizeof d);
      const uint8_t value[3] = {s.first, s.first, s.first};
      // The constant forms take their image from the first source.
      const uint8_t *a = IsConstant(s.fn) ? s2 + mis : s1 + mis;
      ASSERT_EQ(STATUS_OK,
                Call(s.fn, a, 256, s2 + 1, 256, value, d + 1, 256, {kWidth, 1}, s.scale));
      for (int i = 0; i < kWidth; ++i) {
        ASSERT_EQ(s.expected, d[1 + i]) << FnName(s.fn) << " " << int{s.first} << ", "
                                        << int{s.second} << " scale " << s.scale << " at " << i;
      }
      EXPECT_EQ(0xA5, d[0]);
      EXPECT_EQ(0xA5, d[1 + kWidth]);
    }
  }
}

// Three channels keep their constants across head, body and tail, whatever
// the destination's alignment.
TEST_P(AddSubPath, ThreeChannelConstantKeepsChannels) {
  const uint8_t value[3] = {10, 20, 30};
  for (int32_t width : {1, 2, 5, 8, 9, 23, 64, 100, 201}) {
    for (int mis = 0; mis < 16; ++mis) {
      std::vector<uint8_t> src(static_cast<size_t>(width) * 3 + 64, 100);
      std::vector<uint8_t> dst(src.size() + 64, 0);
      uint8_t *d = dst.data() + (64 - (reinterpret_cast<uintptr_t>(dst.data()) & 63)) % 64 + mis;
      ASSERT_EQ(STATUS_OK,
                qeliAddC_8u_C3RSfs(src.data(), 3 * width, value, d, 3 * width, {width, 1}, 0));
      for (int i = 0; i < 3 * width; ++i) {
        ASSERT_EQ(100 + value[i % 3], d[i]) << "width " << width << " mis " << mis << " byte " << i;
      }
      ASSERT_EQ(0, d[3 * width]);
    }
  }
}

// Random images, every scale factor from -260 to 260, random widths,
// misalignments, steps and in-place use.
TEST_P(AddSubPath, MatchesReferenceForEveryScale) {
  if (GetParam() == SimdPath::Reference) GTEST_SKIP() << "the oracle itself";
  std::mt19937 rng(1234);
  for (Fn fn : kAllFns) {
    for (int32_t scale = -260; scale <= 260; ++scale) {
      Case c{};
      c.fn = fn;
      c.scale = scale;
      c.width = 1 + static_cast<int32_t>(rng() % kMaxWidth);
      c.height = 1 + static_cast<int32_t>(rng() % 3);
      c.mis_d = static_cast<int>(rng() % kMisalignments);
      c.mis_1 = static_cast<int>(rng() % kMisalignments);
      c.mis_2 = static_cast<int>(rng() % kMisalignments);
      c.pad_d = static_cast<int>(rng() % 3 == 0 ? 0 : rng() % 40);
      c.pad_1 = static_cast<int>(rng() % 40);
      c.pad_2 = static_cast<int>(rng() % 40);
      c.in_place = static_cast<int>(rng() % 4 == 0 ? 1 + rng() % 2 : 0);
      if (rng() % 4 == 0) {
        // Rows without gaps, which the library may treat as one long row.
        c.pad_d = c.pad_1 = c.pad_2 = 0;
        c.height = 1 + static_cast<int32_t>(rng() % 5);
      }
      for (uint8_t &v : c.value) v = static_cast<uint8_t>(rng());
      ASSERT_NO_FATAL_FAILURE(CheckCase(GetParam(), c, rng));
    }
  }
}

// Every combination of destination and source misalignment, for the scale
// kinds each body has (none, right by 1, right by more, left).
TEST_P(AddSubPath, MatchesReferenceForEveryAlignment) {
  if (GetParam() == SimdPath::Reference) GTEST_SKIP() << "the oracle itself";
  std::mt19937 rng(99);
  const int32_t scales[] = {0, 1, 3, -2};
  for (Fn fn : kAllFns) {
    for (int mis_d = 0; mis_d < kMisalignments; ++mis_d) {
      for (int mis_s = 0; mis_s < kMisalignments; ++mis_s) {
        Case c{};
        c.fn = fn;
        c.scale = scales[(mis_d + mis_s) % 4];
        c.width = 1 + static_cast<int32_t>(rng() % kMaxWidth);
        c.height = 2;
        c.mis_d = mis_d;
        c.mis_1 = mis_s;
        c.mis_2 = static_cast<int>(rng() % kMisalignments);
        c.pad_d = static_cast<int>(rng() % 20);
        c.pad_1 = static_cast<int>(rng() % 20);
        c.pad_2 = static_cast<int>(rng() % 20);
        for (uint8_t &v : c.value) v = static_cast<uint8_t>(rng());
        ASSERT_NO_FATAL_FAILURE(CheckCase(GetParam(), c, rng));
      }
    }
  }
}

// Gap-free images large enough (16 MiB touched) that the host writes them
// past the caches.
TEST_P(AddSubPath, MatchesReferenceForLargeImages) {
  if (GetParam() == SimdPath::Reference) GTEST_SKIP() << "the oracle itself";
#if defined(__arm__)
  GTEST_SKIP() << "the word kernels have no separate path for large images";
#endif
  std::mt19937 rng(4);
  int n = 0;
  for (Fn fn : kAllFns) {
    Case c{};
    c.fn = fn;
    c.scale = n % 2 == 0 ? 0 : -1;
    c.in_place = n % 2 == 0 ? 1 : 0;
    ++n;
    c.width = Channels(fn) == 1 ? 4099 : 1367;
    c.height = 2100;  // 8.6 MB per image
    c.mis_d = static_cast<int>(rng() % kMisalignments);
    c.mis_1 = static_cast<int>(rng() % kMisalignments);
    c.mis_2 = static_cast<int>(rng() % kMisalignments);
    for (uint8_t &v : c.value) v = static_cast<uint8_t>(rng());
    ASSERT_NO_FATAL_FAILURE(CheckCase(GetParam(), c, rng));
  }
}

// Every row length from 1 up, each with its first and last bytes against an
// inaccessible page: a read or write outside the row faults.
TEST_P(AddSubPath, StaysInsideTheRow) {
  std::mt19937 rng(7);
  for (Fn fn : kAllFns) {
    for (int32_t width = 1; width <= kMaxWidth; ++width) {
      const int32_t row = width * Channels(fn);
      for (GuardedBuffer::Guard g : {GuardedBuffer::Guard::kAfter, GuardedBuffer::Guard::kBefore}) {
        // Two rows, the second starting right after the first.
        const size_t size = 2 * static_cast<size_t>(row);
        GuardedBuffer s1(size, g), s2(size, g), d(size, g);
        ASSERT_NE(nullptr, d.data());
        for (size_t i = 0; i < size; ++i) {
          s1.data()[i] = static_cast<uint8_t>(rng());
          s2.data()[i] = static_cast<uint8_t>(rng());
        }
        const uint8_t value[3] = {7, 200, 99};
        for (int32_t scale : {0, 1, 2, -1}) {
          std::vector<uint8_t> expected(size);
          ASSERT_TRUE(ForcePath(SimdPath::Reference));
          ASSERT_EQ(STATUS_OK, Call(fn, s1.data(), row, s2.data(), row, value, expected.data(), row,
                                    {width, 2}, scale));
          ASSERT_TRUE(ForcePath(GetParam()));
          ASSERT_EQ(STATUS_OK, Call(fn, s1.data(), row, s2.data(), row, value, d.data(), row,
                                    {width, 2}, scale));
          ASSERT_EQ(0, memcmp(expected.data(), d.data(), size))
              << FnName(fn) << " width " << width << " scale " << scale;
        }
      }
    }
  }
}

std::string PathParamName(const testing::TestParamInfo<SimdPath> &info) {
  return PathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Paths, AddSubPath, testing::ValuesIn(SupportedPaths()), PathParamName);

// The argument checks run in order (pointers, steps, sizes) and a rejected
// call writes nothing.
TEST(AddSubChecks, RejectInOrderAndWriteNothing) {
  struct Check {
    const char *what;
    bool null_src1, null_src2, null_dst, null_value;
    int32_t step1, step2, step_d;
    ImageSize roi;
    QeliStatus expected;
  } const checks[] = {
      {"null dst with zero step", false, false, true, false, 0, 8, 8, {4, 2}, STATUS_NULL_POINTER},
      {"null src1", true, false, false, false, 8, 8, 8, {0, 0}, STATUS_NULL_POINTER},
      {"zero step, zero width", false, false, false, false, 0, 8, 8, {0, 2}, STATUS_BAD_STEP},
      {"negative dst step", false, false, false, false, 8, 8, -8, {4, 2}, STATUS_BAD_STEP},
      {"zero width", false, false, false, false, 8, 8, 8, {0, 2}, STATUS_BAD_SIZE},
      {"negative height", false, false, false, false, 8, 8, 8, {4, -1}, STATUS_BAD_SIZE},
      {"zero height", false, false, false, false, 8, 8, 8, {4, 0}, STATUS_BAD_SIZE},
  };
  uint8_t s1[64], s2[64], d[64];
  memset(s1, 1, sizeof s1);
  memset(s2, 2, sizeof s2);
  const uint8_t value[3] = {3, 4, 5};
  for (Fn fn : kAllFns) {
    for (const Check &c : checks) {
      memset(d, 0x5A, sizeof d);
      Check k = c;
      // The constant forms have one source: src2 and its step play no part.
      if (IsConstant(fn)) {
        k.null_src2 = false;
        k.step2 = 8;
      }
      const QeliStatus st =
          Call(fn, k.null_src1 ? nullptr : s1, k.step1, k.null_src2 ? nullptr : s2, k.step2, value,
               k.null_dst ? nullptr : d, k.step_d, k.roi, 0);
      EXPECT_EQ(k.expected, st) << FnName(fn) << ": " << c.what;
      for (uint8_t b : d) ASSERT_EQ(0x5A, b) << FnName(fn) << ": " << c.what;
    }
    if (!IsConstant(fn)) {
      memset(d, 0x5A, sizeof d);
      EXPECT_EQ(STATUS_NULL_POINTER, Call(fn, s1, 8, nullptr, 0, value, d, 8, {0, 0}, 0));
      EXPECT_EQ(STATUS_BAD_STEP, Call(fn, s1, 8, s2, 0, value, d, 8, {0, 0}, 0));
      for (uint8_t b : d) ASSERT_EQ(0x5A, b);
    }
  }
  // A null three-channel constant is a null pointer, even with a zero step.
  EXPECT_EQ(STATUS_NULL_POINTER, qeliAddC_8u_C3RSfs(s1, 0, nullptr, d, 8, {1, 1}, 0));
  EXPECT_EQ(STATUS_NULL_POINTER, qeliSubC_8u_C3RSfs(s1, 8, nullptr, d, 8, {1, 1}, 0));
  for (uint8_t b : d) ASSERT_EQ(0x5A, b);
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// Three-channel rows longer than 2^31 bytes (715,827,883 pixels).  The
// region is one 2 MiB memory file mapped again and again side by side, so
// the call runs over every byte of the row while the memory behind it stays
// small; every byte becomes 0 whatever the aliasing does to the inputs.
TEST(AddSubHugeRows, ThreeChannelRowsLongerThanInt32) {
  constexpr int32_t kWidth = 715827883;
  constexpr size_t kChunk = size_t{2} << 20;
  constexpr size_t kBytes = 3 * static_cast<size_t>(kWidth);
  const size_t chunks = (kBytes + kChunk - 1) / kChunk;
  const int fd = memfd_create("addsub-huge", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(kChunk)));
  void *area = mmap(nullptr, chunks * kChunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, area);
  uint8_t *base = static_cast<uint8_t *>(area);
  bool mapped = true;
  for (size_t i = 0; i < chunks && mapped; ++i) {
    mapped = mmap(base + i * kChunk, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                  0) != MAP_FAILED;
  }
  close(fd);
  ASSERT_TRUE(mapped);
  const uint8_t value[3] = {255, 255, 255};
  for (Fn fn : {Fn::kSubC3, Fn::kSub3}) {
    memset(base, 0x5A, kChunk);
    // Subtracting 255, or an image from itself, leaves 0 in every byte.
    ASSERT_EQ(STATUS_OK, Call(fn, base, 1, base, 1, value, base, 1, {kWidth, 1}, 0));
    for (size_t i = 0; i < kChunk; ++i) ASSERT_EQ(0, base[i]) << FnName(fn) << " byte " << i;
  }
  munmap(area, chunks * kChunk);
}
#endif

}  // namespace
