// Throughput of the row and column filters at 1920x1080, one thread, beside
// OpenCV on the same data (cv::sepFilter2D with the 1-D kernel and a unit
// kernel in the other direction, cv::filter2D with the 1-D kernel, 8-bit
// output), memcpy of the destination's bytes, and the scalar reference.
//
// OpenCV has no exact integer divide-and-round for 8-bit filters: it gets
// the kernel divided by the divisor in floating point, so only the speeds
// compare, not the bytes.
//
// Names: <impl>/<dir>/<C1|C3>/taps:<n>/div:<d>, impl one of qeli (the
// dispatched path), reference, opencv_sep, opencv_f2d; memcpy/<C1|C3>.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "imageprim.h"

#if defined(HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using imageprim::SimdPath;

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int kMaxTaps = 9;

// Tap counts other than 3 and 5 get the 9-tap kernel. The taps sum to 4, 16 and 25.
std::vector<int32_t> KernelFor(int taps) {
  switch (taps) {
    case 3:
      return {1, 2, 1};
    case 5:
      return {1, 4, 6, 4, 1};
    default:
      return {1, 2, 3, 4, 5, 4, 3, 2, 1};
  }
}

// Source with a border of kMaxTaps pixels (rows) on every side so that no
// call reads outside it, and a destination; 64-byte aligned rows.
struct Images {
  int channels;
  int32_t srcStep, dstStep;
  uint8_t *srcMem, *dst;
  uint8_t *src;  // first pixel of the region
  // Steps round up to 64 bytes: with one channel the source step is 1938 -> 1984 and the
  // destination step 1920; with three channels they are 5814 -> 5824 and 5760. Both allocation
  // sizes are therefore multiples of 64, as aligned_alloc requires. The fixed mt19937 seed gives
  // every benchmark the same source pixels.
  Images(int ch) : channels(ch) {
    srcStep = ((kWidth + 2 * kMaxTaps) * ch + 63) / 64 * 64;
    dstStep = (kWidth * ch + 63) / 64 * 64;
    const size_t srcBytes = static_cast<size_t>(srcStep) * (kHeight + 2 * kMaxTaps);
    srcMem = static_cast<uint8_t *>(aligned_alloc(64, srcBytes));
    dst = static_cast<uint8_t *>(aligned_alloc(64, static_cast<size_t>(dstStep) * kHeight));
    std::mt19937 rng(5);
    for (size_t i = 0; i < srcBytes; ++i) srcMem[i] = static_cast<uint8_t>(rng());
    // src sits kMaxTaps rows down and kMaxTaps pixels in, so a 9-tap kernel centred on any region
    // pixel stays inside srcMem.
    src = srcMem + static_cast<size_t>(srcStep) * kMaxTaps + kMaxTaps * ch;
  }
  ~Images() {
    free(srcMem);
    free(dst);
  }
  Images(const Images &) = delete;
  Images &operator=(const Images &) = delete;
};

void SetCounters(benchmark::State &state, int channels) {
  const int64_t pixels = int64_t{kWidth} * kHeight;
  // Items are pixels. Bytes count each channel read once and written once and leave out the extra
  // reads of neighbouring taps. Example, three channels: 2073600 pixels and 12441600 bytes per
  // iteration.
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * channels * 2);  // src + dst
}

void Qeli(benchmark::State &state, bool column, int channels, int taps, int divisor,
          bool reference) {
  Images img(channels);
  std::vector<int32_t> kernel = KernelFor(taps);
  // The dispatched path is saved so it can be restored after the loop; otherwise a reference run
  // would leave Reference forced for the benchmarks after it.
  const SimdPath active = imageprim::ActivePath();
  if (reference) imageprim::ForcePath(SimdPath::Reference);
  const ImageSize roi = {kWidth, kHeight};
  // The centre tap, which matches OpenCV's (-1, -1) anchor for the odd tap counts registered here.
  const int anchor = taps / 2;
  for (auto _ : state) {
    QeliStatus s;
    if (column) {
      s = (channels == 1 ? qeliFilterColumn_8u_C1R : qeliFilterColumn_8u_C3R)(
          img.src, img.srcStep, img.dst, img.dstStep, roi, kernel.data(), taps, anchor, divisor);
    } else {
      s = (channels == 1 ? qeliFilterRow_8u_C1R : qeliFilterRow_8u_C3R)(
          img.src, img.srcStep, img.dst, img.dstStep, roi, kernel.data(), taps, anchor, divisor);
    }
    if (s != STATUS_OK) state.SkipWithError("filter failed");
    // DoNotOptimize and ClobberMemory keep the filter's writes from being treated as unused.
    benchmark::DoNotOptimize(img.dst);
    benchmark::ClobberMemory();
  }
  if (reference) imageprim::ForcePath(active);
  SetCounters(state, channels);
}

#if defined(HAVE_OPENCV)
void OpenCv(benchmark::State &state, bool column, int channels, int taps, int divisor,
            bool separable) {
  cv::setNumThreads(1);
  Images img(channels);
  const int type = channels == 1 ? CV_8UC1 : CV_8UC3;
  // These Mats wrap the Images buffers without copying and use the same steps, so OpenCV reads and
  // writes the same memory.
  const cv::Mat src(kHeight, kWidth, type, img.src, img.srcStep);
  cv::Mat dst(kHeight, kWidth, type, img.dst, img.dstStep);
  std::vector<int32_t> k = KernelFor(taps);
  cv::Mat kernel(column ? taps : 1, column ? 1 : taps, CV_32F);
  // Each tap is divided in floating point: taps 3 with divisor 4 gives 0.25, 0.5, 0.25.
  for (int i = 0; i < taps; ++i) kernel.at<float>(i) = static_cast<float>(k[i]) / divisor;
  const cv::Mat unit = cv::Mat::ones(1, 1, CV_32F);
  for (auto _ : state) {
    if (separable) {
      // sepFilter2D takes the x kernel first, then the y kernel. For rows the taps go in x and the
      // unit in y, and for columns the reverse.
      cv::sepFilter2D(src, dst, CV_8U, column ? unit : kernel.reshape(1, 1),
                      column ? kernel.reshape(1, 1) : unit, cv::Point(-1, -1), 0,
                      cv::BORDER_CONSTANT);
    } else {
      // filter2D takes the kernel in its taps x 1 or 1 x taps shape, with delta 0 and a constant
      // border.
      cv::filter2D(src, dst, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  SetCounters(state, channels);
}
#endif

void Memcpy(benchmark::State &state, int channels) {
  Images img(channels);
  for (auto _ : state) {
    // The copy goes row by row over the same steps, so it moves exactly the bytes of one output.
    for (int32_t y = 0; y < kHeight; ++y)
      memcpy(img.dst + static_cast<size_t>(y) * img.dstStep,
             img.src + static_cast<size_t>(y) * img.srcStep,
             static_cast<size_t>(kWidth) * channels);
    benchmark::DoNotOptimize(img.dst);
    benchmark::ClobberMemory();
  }
  SetCounters(state, channels);
}

void Register() {
  for (int channels : {1, 3}) {
    const std::string ch = channels == 1 ? "C1" : "C3";
    benchmark::RegisterBenchmark(("memcpy/" + ch).c_str(), Memcpy, channels)
        ->Unit(benchmark::kMillisecond);
    for (bool column : {false, true}) {
      const std::string dir = column ? "column" : "row";
      for (int taps : {3, 5, 9}) {
        // Divisors 1 and 4 are powers of two and 3 is not.
        for (int divisor : {1, 4, 3}) {
          const std::string tail = "/" + dir + "/" + ch + "/taps:" + std::to_string(taps) +
                                   "/div:" + std::to_string(divisor);
          // The qeli and reference entries run the same function; only the last argument, which
          // forces the Reference path, differs.
          benchmark::RegisterBenchmark(("qeli" + tail).c_str(), Qeli, column, channels, taps,
                                       divisor, false)
              ->Unit(benchmark::kMillisecond);
          benchmark::RegisterBenchmark(("reference" + tail).c_str(), Qeli, column, channels, taps,
                                       divisor, true)
              ->Unit(benchmark::kMillisecond);
#if defined(HAVE_OPENCV)
          benchmark::RegisterBenchmark(("opencv_sep" + tail).c_str(), OpenCv, column, channels,
                                       taps, divisor, true)
              ->Unit(benchmark::kMillisecond);
          benchmark::RegisterBenchmark(("opencv_f2d" + tail).c_str(), OpenCv, column, channels,
                                       taps, divisor, false)
              ->Unit(benchmark::kMillisecond);
#endif
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  // The program exits with 1 if any argument is left that the benchmark library didn't consume.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The name of the dispatched path is recorded in the output's context.
  benchmark::AddCustomContext("imageprim_path", imageprim::PathName(imageprim::ActivePath()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
