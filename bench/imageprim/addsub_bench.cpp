// Throughput of the saturating add and subtract, in bytes read plus bytes
// written per second, beside OpenCV's cv::add/cv::subtract on the same data,
// memcpy of the destination's bytes, and the scalar reference.  One thread.
//
// Names: <impl>/<function>/<width>x<height>[+gap][/scale:<s>], impl one of
// qeli (the dispatched path), reference, opencv, memcpy; +gap marks a region
// of interest whose rows are 64 bytes apart.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "cpu_features.h"
#include "imageprim.h"

#if defined(HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

namespace {

using imageprim::SimdPath;

enum class Fn { kAddC1, kAdd1, kAddC3, kAdd3, kSubC1, kSub1, kSubC3, kSub3 };

// constant picks a scalar second operand, which changes the OpenCV call and Traffic's count.
struct FnInfo {
  Fn fn;
  const char *name;
  bool constant;
  bool add;
  int channels;
};

constexpr FnInfo kFns[] = {
    {Fn::kAddC1, "AddC_C1", true, true, 1},  {Fn::kAdd1, "Add_C1", false, true, 1},
    {Fn::kAddC3, "AddC_C3", true, true, 3},  {Fn::kAdd3, "Add_C3", false, true, 3},
    {Fn::kSubC1, "SubC_C1", true, false, 1}, {Fn::kSub1, "Sub_C1", false, false, 1},
    {Fn::kSubC3, "SubC_C3", true, false, 3}, {Fn::kSub3, "Sub_C3", false, false, 3},
};

struct Size {
  int32_t width, height;
};
// Every width times 1 or 3 channels (320, 960, 1920, 5760) is a multiple of 64, as is each plus
// the 64-byte gap, so every row starts on a 64-byte boundary.
constexpr Size kSizes[] = {{1920, 1080}, {320, 240}};

// Three 64-byte aligned images of one size, filled with random bytes.
struct Images {
  uint8_t *s1 = nullptr, *s2 = nullptr, *d = nullptr;
  int32_t step = 0;
  size_t bytes = 0;  // of the region of interest
  // gap: bytes between the end of one row and the start of the next.
  Images(Size size, int channels, int32_t gap = 0) {
    // Example, 320x240 with three channels and gap 64: step 1024, bytes 230400, alloc 245760.
    step = size.width * channels + gap;
    bytes = static_cast<size_t>(size.width * channels) * static_cast<size_t>(size.height);
    // The size is rounded up to a multiple of 64, as aligned_alloc requires.
    const size_t alloc = (static_cast<size_t>(step) * size.height + 63) / 64 * 64;
    s1 = static_cast<uint8_t *>(aligned_alloc(64, alloc));
    s2 = static_cast<uint8_t *>(aligned_alloc(64, alloc));
    d = static_cast<uint8_t *>(aligned_alloc(64, alloc));
    // One generator feeds s1 and s2 alternately, so the two images differ but repeat from run to
    // run.
    std::mt19937 rng(5);
    for (size_t i = 0; i < alloc; ++i) {
      s1[i] = static_cast<uint8_t>(rng());
      s2[i] = static_cast<uint8_t>(rng());
      d[i] = 0;
    }
  }
  ~Images() {
    free(s1);
    free(s2);
    free(d);
  }
  Images(const Images &) = delete;
  Images &operator=(const Images &) = delete;
};

const uint8_t kValue[3] = {37, 100, 201};

// One-channel constant functions take kValue[0] and three-channel ones take the whole array. The
// destination uses the source step.
QeliStatus CallQeli(Fn f, const Images &im, ImageSize roi, int32_t scale) {
  switch (f) {
    case Fn::kAddC1:
      return qeliAddC_8u_C1RSfs(im.s1, im.step, kValue[0], im.d, im.step, roi, scale);
    case Fn::kAdd1:
      return qeliAdd_8u_C1RSfs(im.s1, im.step, im.s2, im.step, im.d, im.step, roi, scale);
    case Fn::kAddC3:
      return qeliAddC_8u_C3RSfs(im.s1, im.step, kValue, im.d, im.step, roi, scale);
    case Fn::kAdd3:
      return qeliAdd_8u_C3RSfs(im.s1, im.step, im.s2, im.step, im.d, im.step, roi, scale);
    case Fn::kSubC1:
      return qeliSubC_8u_C1RSfs(im.s1, im.step, kValue[0], im.d, im.step, roi, scale);
    case Fn::kSub1:
      return qeliSub_8u_C1RSfs(im.s1, im.step, im.s2, im.step, im.d, im.step, roi, scale);
    case Fn::kSubC3:
      return qeliSubC_8u_C3RSfs(im.s1, im.step, kValue, im.d, im.step, roi, scale);
    case Fn::kSub3:
      return qeliSub_8u_C3RSfs(im.s1, im.step, im.s2, im.step, im.d, im.step, roi, scale);
  }
  // This is reached only for a value outside the enum.
  return STATUS_OK;
}

// Bytes read and written by one call.
int64_t Traffic(const FnInfo &f, const Images &im) {
  // Example: Add_C3 at 1920x1080 moves 6220800 x 3 = 18662400 bytes per call. Gap bytes are not
  // counted.
  return static_cast<int64_t>(im.bytes) * (f.constant ? 2 : 3);
}

void BenchQeli(benchmark::State &state, FnInfo f, Size size, int32_t scale, SimdPath path,
               int32_t gap) {
  Images im(size, f.channels, gap);
  // Every qeli benchmark forces its own path, the active one included, so the path a reference run
  // set doesn't carry over to later runs.
  if (!imageprim::ForcePath(path)) {
    state.SkipWithError("path not supported");
    return;
  }
  for (auto _ : state) {
    // The returned status is not checked.
    CallQeli(f.fn, im, {size.width, size.height}, scale);
    benchmark::DoNotOptimize(im.d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Traffic(f, im));
}

void BenchMemcpy(benchmark::State &state, Size size, int channels) {
  Images im(size, channels);
  for (auto _ : state) {
    // This is one contiguous copy, since BenchMemcpy always uses gap 0.
    memcpy(im.d, im.s1, im.bytes);
    benchmark::DoNotOptimize(im.d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(im.bytes) * 2);
}

#if defined(HAVE_OPENCV)
void BenchOpenCv(benchmark::State &state, FnInfo f, Size size, int32_t gap) {
  Images im(size, f.channels, gap);
  const int type = f.channels == 1 ? CV_8UC1 : CV_8UC3;
  // The Mats wrap the Images buffers without copying and use their step, so gap runs see the same
  // strided rows.
  cv::Mat s1(size.height, size.width, type, im.s1, static_cast<size_t>(im.step));
  cv::Mat s2(size.height, size.width, type, im.s2, static_cast<size_t>(im.step));
  cv::Mat d(size.height, size.width, type, im.d, static_cast<size_t>(im.step));
  const cv::Scalar value(kValue[0], kValue[1], kValue[2]);
  // For one channel, only the scalar's first element, kValue[0], is set.
  const cv::Scalar value1(kValue[0]);
  for (auto _ : state) {
    if (f.constant) {
      const cv::Scalar &v = f.channels == 1 ? value1 : value;
      if (f.add) {
        cv::add(s1, v, d);
      } else {
        cv::subtract(s1, v, d);
      }
    } else if (f.add) {
      cv::add(s1, s2, d);
    } else {
      // The operands are swapped so the result is s2 minus s1, the order PlainSubImage uses.
      cv::subtract(s2, s1, d);
    }
    benchmark::DoNotOptimize(im.d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Traffic(f, im));
}
#endif

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

}  // namespace

int main(int argc, char **argv) {
#if defined(HAVE_OPENCV)
  // OpenCV is limited to one thread so that it runs under the same conditions as the library.
  cv::setNumThreads(1);
#endif
  // The active path is read before any benchmark forces a path, so it names the dispatched one.
  const SimdPath active = imageprim::ActivePath();
  for (Size size : kSizes) {
    for (int channels : {1, 3}) {
      benchmark::RegisterBenchmark(
          ("memcpy/C" + std::to_string(channels) + "/" + SizeName(size)).c_str(), BenchMemcpy, size,
          channels);
    }
    for (const FnInfo &f : kFns) {
      const std::string base = std::string("/") + f.name + "/" + SizeName(size);
      // qeli runs at three scales; the reference and OpenCV runs use scale 0 only.
      for (int32_t scale : {0, 1, -1}) {
        const std::string suffix = "/scale:" + std::to_string(scale);
        benchmark::RegisterBenchmark(("qeli" + base + suffix).c_str(), BenchQeli, f, size, scale,
                                     active, 0);
      }
      benchmark::RegisterBenchmark(("reference" + base + "/scale:0").c_str(), BenchQeli, f, size, 0,
                                   SimdPath::Reference, 0);
#if defined(HAVE_OPENCV)
      benchmark::RegisterBenchmark(("opencv" + base).c_str(), BenchOpenCv, f, size, 0);
#endif
    }
  }
  // Regions of interest inside wider images: rows with gaps between them,
  // processed one row at a time.
  const Size roi = {320, 240};
  for (const FnInfo &f : kFns) {
    const std::string base = std::string("/") + f.name + "/" + SizeName(roi) + "+gap";
    // Gap layouts run qeli at scale 0 only; there is no reference or memcpy entry for them.
    benchmark::RegisterBenchmark(("qeli" + base + "/scale:0").c_str(), BenchQeli, f, roi, 0, active,
                                 64);
#if defined(HAVE_OPENCV)
    benchmark::RegisterBenchmark(("opencv" + base).c_str(), BenchOpenCv, f, roi, 64);
#endif
  }
  benchmark::Initialize(&argc, argv);
  // The name of the dispatched path is recorded in the output's context.
  benchmark::AddCustomContext("imageprim_path", imageprim::PathName(active));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
