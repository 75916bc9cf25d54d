// The Bayer conversions and the packed split on their own, against the
// per-pixel reference, on every kernel set the processor runs: both demosaic
// algorithms, the false-colour views, and reads that stay inside the frame.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bayer_reference.h"
#include "image_kernels.h"
#include "pixtake.h"

namespace {

// A frame that ends where an inaccessible page begins, so any read past
// its last byte faults.
class GuardedFrame {
 public:
  // The size is rounded up to whole pages plus one guard page: 128 bytes with 4096-byte pages give
  // a span of 8192, of which the second page is made inaccessible.
  explicit GuardedFrame(size_t size) : size_(size) {
    page_ = static_cast<size_t>(getpagesize());
    span_ = (size + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + span_ - page_, page_, PROT_NONE);
  }
  ~GuardedFrame() { munmap(base_, span_); }
  // Places the frame flush against the guard page: for 128 bytes that is base + 3968, so the last
  // frame byte sits just before the guard. Reads before the start are not caught.
  uint8_t *data() { return base_ + span_ - page_ - size_; }
  size_t size() const { return size_; }

 private:
  uint8_t *base_;
  size_t size_, page_, span_;
};

// What a conversion appends to a stream.
template <typename F>
std::string Written(F convert) {
  // open_memstream grows a buffer of its own, and bytes and size are only settled once the stream
  // is closed; so fclose comes before they are copied, and the buffer is then the caller's to
  // free.
  char *bytes = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&bytes, &size);
  convert(out);
  fclose(out);
  std::string text(bytes, size);
  free(bytes);
  return text;
}

// Every other field stays zero; the conversions tested here are given only a width and a height.
grab_context Context(unsigned w, unsigned h) {
  grab_context gctx = {};
  gctx.width = w;
  gctx.height = h;
  return gctx;
}

// Seeded, so each size and algorithm gets the same noise on every run; each byte is the low 8 bits
// of one draw.
void FillNoise(uint8_t *p, size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(gen());
}

struct Size {
  unsigned w, h;
};
// Short rows, rows of whole and partial vector rounds at every output
// alignment, and the board's two sizes.
const Size kSizes[] = {{4, 4},  {6, 4},  {8, 6},  {12, 4},    {16, 4},
                       {18, 6}, {24, 8}, {34, 6}, {320, 240}, {640, 480}};

// Runs `body` once with each kernel set this processor runs.
template <typename F>
void ForEachKernelSet(F body) {
  // Saved so that the tests after this one run with the usual set again.
  const image_kernel_set &chosen = image_kernels();
  // runnable_kernel_set gives null past the last set, and that ends the loop.
  for (int i = 0; const image_kernel_set *set = runnable_kernel_set(i); ++i) {
    SCOPED_TRACE(set->name);
    use_image_kernels(*set);
    body();
  }
  use_image_kernels(chosen);
}

TEST(BayerConversion, DemosaicMatchesReferenceForBothAlgorithms) {
  ForEachKernelSet([] {
    for (Size size : kSizes) {
      for (int algo : {0, 1}) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " algorithm " << algo);
        // Two bytes per pixel; for 4x4 that is 32 bytes.
        GuardedFrame frame(static_cast<size_t>(size.w) * size.h * 2);
        FillNoise(frame.data(), frame.size(), size.w + algo);
        grab_context gctx = Context(size.w, size.h);
        std::string out = Written(
            [&](FILE *f) { convert_BGGR_to_RGB24_and_write(&gctx, frame.data(), f, algo); });
        // The picture is (w - 2) by (h - 2) pixels: 4x4 gives a 2x2 picture, 12 bytes.
        EXPECT_EQ(out.size(), static_cast<size_t>(size.w - 2) * (size.h - 2) * 3);
        // Compared with == inside EXPECT_TRUE, so a failure does not print the whole picture
        // strings.
        EXPECT_TRUE(out == pixref::Demosaic(frame.data(), size.w, size.h, algo));
      }
    }
  });
}

// For an 8x6 frame of 77, any average of 77s is 77, so both pictures are all 77, and every
// false-colour pixel lights exactly one channel.
TEST(BayerConversion, FlatFrameGivesGreyPicturesAndSingleChannelViews) {
  const unsigned w = 8, h = 6;
  std::vector<uint8_t> frame(w * h * 2, 77);
  grab_context gctx = Context(w, h);
  for (int algo : {0, 1}) {
    std::string out =
        Written([&](FILE *f) { convert_BGGR_to_RGB24_and_write(&gctx, frame.data(), f, algo); });
    EXPECT_EQ(out, std::string(out.size(), 77));
  }
  std::string view =
      Written([&](FILE *f) { convert_BGGR_to_Bayer_and_write(&gctx, frame.data(), f); });
  // The false-colour view keeps every pixel: 8 x 6 x 3 = 144 bytes.
  ASSERT_EQ(view.size(), w * h * 3);
  for (size_t p = 0; p < view.size(); p += 3) {
    int lit = (view[p] != 0) + (view[p + 1] != 0) + (view[p + 2] != 0);
    EXPECT_EQ(lit, 1);
  }
}

// Trace for algorithm 0 at the first site: sample (0,0) is byte 0, (1,0) byte 1, (1,1) byte 2 and
// (0,1) byte 3, giving red 200, blue 30 and green (10 + 11) / 2 = 10, rounded down.
TEST(BayerConversion, FirstWindowPixelAndGreenRoundingDown) {
  const unsigned w = 4, h = 4;
  std::vector<uint8_t> frame(w * h * 2, 0);
  frame[0] = 30;   // B
  frame[1] = 10;   // G
  frame[2] = 200;  // R
  frame[3] = 11;   // G
  grab_context gctx = Context(w, h);
  std::string out =
      Written([&](FILE *f) { convert_BGGR_to_RGB24_and_write(&gctx, frame.data(), f, 0); });
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 200);
  EXPECT_EQ(static_cast<uint8_t>(out[1]), 10);
  EXPECT_EQ(static_cast<uint8_t>(out[2]), 30);
}

// In the reference, mosaic rows 2j and 2j+1 come only from the first 2w bytes of each 4w-byte pair
// of frame lines, so changing every byte of the odd 2w-byte lines must leave all outputs
// unchanged.
TEST(BayerConversion, OddFrameLinesAreNeverRead) {
  ForEachKernelSet([] {
    const unsigned w = 16, h = 8;
    std::vector<uint8_t> a(w * h * 2);
    FillNoise(a.data(), a.size(), 5);
    std::vector<uint8_t> b = a;
    for (unsigned line = 1; line < h; line += 2) {
      // XOR with 0x5a flips bits in every byte, so each byte of an odd line differs from the
      // original.
      for (unsigned i = 0; i < 2 * w; ++i) b[line * 2 * w + i] ^= 0x5a;
    }
    grab_context gctx = Context(w, h);
    for (int algo : {0, 1}) {
      auto run = [&](std::vector<uint8_t> &frame) {
        return Written(
            [&](FILE *f) { convert_BGGR_to_RGB24_and_write(&gctx, frame.data(), f, algo); });
      };
      EXPECT_EQ(run(a), run(b));
    }
    auto view = [&](std::vector<uint8_t> &frame) {
      return Written([&](FILE *f) { convert_BGGR_to_Bayer_and_write(&gctx, frame.data(), f); });
    };
    EXPECT_EQ(view(a), view(b));
  });
}

// For algorithms other than 0 and 1, the message goes to stdout and the stream gets nothing.
TEST(BayerConversion, UnknownAlgorithmWritesNothing) {
  const unsigned w = 8, h = 6;
  std::vector<uint8_t> frame(w * h * 2, 1);
  grab_context gctx = Context(w, h);
  for (int algo : {2, -1}) {
    testing::internal::CaptureStdout();
    std::string out =
        Written([&](FILE *f) { convert_BGGR_to_RGB24_and_write(&gctx, frame.data(), f, algo); });
    // Flushed so that the message is in the capture before the capture is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "convert_BGGR_to_RGB24_and_write: unknown algorithm " + std::to_string(algo) + "\n");
    EXPECT_EQ(out, "");
  }
}

TEST(BayerConversion, FalseColourViewsMatchReference) {
  ForEachKernelSet([] {
    for (Size size : kSizes) {
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
      const size_t plane = static_cast<size_t>(size.w) * size.h;
      grab_context gctx = Context(size.w, size.h);

      GuardedFrame packed(plane * 2);
      FillNoise(packed.data(), packed.size(), 11);
      std::string view =
          Written([&](FILE *f) { convert_BGGR_to_Bayer_and_write(&gctx, packed.data(), f); });
      EXPECT_TRUE(view == pixref::FalseColourPacked(packed.data(), size.w, size.h));

      // The green plane has one byte per pixel, blue and red one for every two pixels, and each
      // plane ends against its own guard page.
      GuardedFrame g(plane), b(plane / 2), r(plane / 2);
      FillNoise(g.data(), g.size(), 1);
      FillNoise(b.data(), b.size(), 2);
      FillNoise(r.data(), r.size(), 3);
      std::string planar = Written([&](FILE *f) {
        convert_GBRP_to_Bayer_and_write(&gctx, g.data(), b.data(), r.data(), f);
      });
      EXPECT_TRUE(planar ==
                  pixref::FalseColourPlanar({g.data(), b.data(), r.data()}, size.w, size.h));
    }
  });
}

// split_groups reads 32-bit groups and writes two bytes per group to full and one each to a and b,
// taken from the group offsets named in group_split; each case repeats those offsets for the
// reference.
TEST(PackedSplit, EveryFormatsBytesGoToTheirPlanes) {
  struct Case {
    group_split split;
    int full0, full1, to1, to2;
  };
  const Case cases[] = {
      {{1, 3, 0, 2}, 1, 3, 0, 2}, {{0, 2, 1, 3}, 0, 2, 1, 3}, {{1, 3, 2, 0}, 1, 3, 2, 0}};
  ForEachKernelSet([&] {
    for (size_t groups : {1u, 7u, 8u, 29u, 4096u}) {
      GuardedFrame frame(4 * groups);
      FillNoise(frame.data(), frame.size(), static_cast<unsigned>(groups));
      for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << groups << " groups, full bytes " << c.full0);
        // Only the first 2 * groups and groups bytes are compared; the eight extra bytes in each
        // output are not checked.
        std::vector<uint8_t> full(2 * groups + 8), a(groups + 8), b(groups + 8);
        image_kernels().split_groups(reinterpret_cast<const uint32_t *>(frame.data()), full.data(),
                                     a.data(), b.data(), groups, c.split);
        const std::string bytes(reinterpret_cast<const char *>(frame.data()), frame.size());
        auto got = [](const std::vector<uint8_t> &v, size_t n) {
          return std::string(reinterpret_cast<const char *>(v.data()), n);
        };
        EXPECT_EQ(got(full, 2 * groups),
                  pixref::GroupBytes(frame.data(), frame.size(), c.full0, c.full1));
        EXPECT_EQ(got(a, groups), pixref::GroupBytes(frame.data(), frame.size(), c.to1));
        EXPECT_EQ(got(b, groups), pixref::GroupBytes(frame.data(), frame.size(), c.to2));
      }
    }
  });
}

// A 640x480 demosaic is 638 x 478 x 3 = 914892 bytes; the false-colour view keeps every pixel, 640
// x 480 x 3 = 921600.
TEST(BayerConversion, SizesOfAVgaFrame) {
  grab_context gctx = Context(640, 480);
  std::vector<uint8_t> frame(640 * 480 * 2, 9);
  for (int algo : {0, 1}) {
    EXPECT_EQ(Written([&](FILE *f) {
                convert_BGGR_to_RGB24_and_write(&gctx, frame.data(), f, algo);
              }).size(),
              914892u);
  }
  EXPECT_EQ(
      Written([&](FILE *f) { convert_BGGR_to_Bayer_and_write(&gctx, frame.data(), f); }).size(),
      921600u);
}

}  // namespace
