// Bayer conversion alone: both demosaic algorithms and the false-colour view
// written to /dev/null, beside OpenCV's BayerBG demosaic of the same mosaic
// into memory.  Rates count mosaic pixels (width x height) for every entry.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <random>
#include <vector>

#include "pixtake.h"

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One random frame in two layouts. packed is what the pixtake converters read and plain is the
// single-channel mosaic OpenCV reads, so both sides convert the same samples.
struct Mosaic {
  unsigned w, h;
  std::vector<unsigned char> packed;  // GRB422 frame, w*h*2 bytes
  std::vector<unsigned char> plain;   // the same samples as one w*h mosaic
};

Mosaic MakeMosaic(unsigned w, unsigned h) {
  Mosaic m{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 2),
           std::vector<unsigned char>(static_cast<size_t>(w) * h)};
  // The fixed seed makes every run convert identical bytes.
  std::mt19937 gen(42);
  for (unsigned char &b : m.packed) b = static_cast<unsigned char>(gen());
  for (unsigned r = 0; r < h; ++r) {
    for (unsigned c = 0; c < w; ++c) {
      // Mosaic row r reads from packed row pair r/2 (4*w bytes per pair), at byte 2*c plus the
      // parity of r+c. For example, with w=640, r=3 and c=4 the index is 2560 + 8 + 1 = 2569.
      m.plain[static_cast<size_t>(r) * w + c] =
          m.packed[static_cast<size_t>(r / 2) * 4 * w + 2 * c + ((r + c) % 2)];
    }
  }
  return m;
}

// Each mosaic is built once on first use. Any size other than 0 selects the 1920x1080 one.
const Mosaic &Get(int size) {
  static const Mosaic vga = MakeMosaic(640, 480);
  static const Mosaic hd = MakeMosaic(1920, 1080);
  return size == 0 ? vga : hd;
}

void SetRate(benchmark::State &state, const Mosaic &m) {
  // Items are mosaic pixels, w*h per iteration, whatever the byte counts read or written.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * m.w * m.h);
  state.SetLabel(std::to_string(m.w) + "x" + std::to_string(m.h));
}

void BM_Demosaic(benchmark::State &state) {
  const Mosaic &m = Get(static_cast<int>(state.range(1)));
  grab_context gctx = {};
  gctx.width = m.w;
  gctx.height = m.h;
  FILE *out = fopen("/dev/null", "wb");
  const int algo = static_cast<int>(state.range(0));
  for (auto _ : state) {
    convert_BGGR_to_RGB24_and_write(&gctx, m.packed.data(), out, algo);
    // Flushing every iteration pushes buffered output through /dev/null, so each iteration pays
    // for its own write.
    fflush(out);
  }
  fclose(out);
  SetRate(state, m);
}
// This registers four cases: algo 0 and 1 at each of the two sizes.
BENCHMARK(BM_Demosaic)->ArgNames({"algo", "size"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_FalseColour(benchmark::State &state) {
  const Mosaic &m = Get(static_cast<int>(state.range(0)));
  grab_context gctx = {};
  gctx.width = m.w;
  gctx.height = m.h;
  FILE *out = fopen("/dev/null", "wb");
  for (auto _ : state) {
    convert_BGGR_to_Bayer_and_write(&gctx, m.packed.data(), out);
    fflush(out);
  }
  fclose(out);
  SetRate(state, m);
}
BENCHMARK(BM_FalseColour)->ArgNames({"size"})->Arg(0)->Arg(1);

#ifdef HAVE_OPENCV
void BM_OpenCV_BayerBG2RGB(benchmark::State &state) {
  // This keeps OpenCV on one thread, like the pixtake converters here.
  cv::setNumThreads(1);
  const Mosaic &m = Get(static_cast<int>(state.range(0)));
  // src wraps plain without copying it. const_cast is needed only because cv::Mat takes a
  // non-const pointer, and cvtColor reads src without changing it.
  cv::Mat src(static_cast<int>(m.h), static_cast<int>(m.w), CV_8UC1,
              const_cast<unsigned char *>(m.plain.data()));
  // dst is allocated once, outside the loop, so the loop times the conversion only.
  cv::Mat dst(static_cast<int>(m.h), static_cast<int>(m.w), CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_BayerBG2RGB);
    benchmark::DoNotOptimize(dst.data);
  }
  SetRate(state, m);
}
BENCHMARK(BM_OpenCV_BayerBG2RGB)->ArgNames({"size"})->Arg(0)->Arg(1);
#endif

}  // namespace

BENCHMARK_MAIN();
