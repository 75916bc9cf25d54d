// Saving ten VGA GRB422 frames (five files in /var/tmp) with save_image,
// beside writing the same bytes into the same files with one fwrite per
// file and frame, and beside one fwrite per sample and per pixel pair.
// Rates are megabytes of output per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixtake.h"

namespace {

constexpr unsigned kW = 640;
constexpr unsigned kH = 480;
constexpr int kFrames = 10;
const char *const kPaths[5] = {"/var/tmp/image_g.pgm", "/var/tmp/image_r.pgm",
                               "/var/tmp/image_b.pgm", "/var/tmp/image.ppm",
                               "/var/tmp/image_bayer.ppm"};

// The headers save_image writes for ten frames.
const char *const kHeaders[5] = {"P5 640 4800 255\n", "P5 320 4800 255\n", "P5 320 4800 255\n",
                                 "P6 638 4780 255\n", "P6 640 4800 255\n"};

// Bytes each file gets per frame.
const size_t kPerFrame[5] = {kW * kH, kW *kH / 2, kW *kH / 2, (kW - 2) * (kH - 2) * 3, kW *kH * 3};

size_t TotalBytes() {
  size_t total = 0;
  for (size_t n : kPerFrame) total += n * kFrames;
  for (const char *header : kHeaders) total += strlen(header);
  return total;
}

struct Frames {
  std::vector<std::vector<unsigned char>> data;
  std::vector<grab_buffer> buffers;
  Frames() : data(kFrames), buffers(kFrames) {
    std::mt19937 gen(7);
    for (int i = 0; i < kFrames; ++i) {
      data[i].resize(kW * kH * 2);
      for (unsigned char &b : data[i]) b = static_cast<unsigned char>(gen());
      buffers[i].start = data[i].data();
      buffers[i].length = kW * kH * 2;
    }
  }
};

Frames &GetFrames() {
  static Frames frames;
  return frames;
}

// save_image reports progress on standard output: keep it off the report.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void RemoveFiles() {
  for (const char *path : kPaths) unlink(path);
}

void BM_SaveImage(benchmark::State &state) {
  Frames &frames = GetFrames();
  grab_context gctx = {};
  gctx.width = kW;
  gctx.height = kH;
  gctx.pixelformat = v4l2rec::kPixFmtGrb422;
  gctx.nr_grab = kFrames;
  gctx.buffers = frames.buffers.data();
  {
    QuietStdout quiet;
    for (auto _ : state) {
      if (save_image(&gctx) != 0) state.SkipWithError("save_image failed");
    }
  }
  RemoveFiles();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes, headers included, one fwrite per file and frame.
void BM_WholeBufferWrites(benchmark::State &state) {
  std::vector<unsigned char> source(kW * kH * 3, 0x55);
  for (auto _ : state) {
    FILE *files[5];
    for (int f = 0; f < 5; ++f) {
      files[f] = fopen(kPaths[f], "wb");
      fwrite(kHeaders[f], 1, strlen(kHeaders[f]), files[f]);
    }
    for (int i = 0; i < kFrames; ++i) {
      for (int f = 0; f < 5; ++f) fwrite(source.data(), 1, kPerFrame[f], files[f]);
    }
    for (FILE *file : files) fclose(file);
  }
  RemoveFiles();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_WholeBufferWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// For contrast: one fwrite per sample when splitting, one per pixel pair in
// the two pictures (the demosaic here is the 2x2 window's).
void BM_PerSampleWrites(benchmark::State &state) {
  Frames &frames = GetFrames();
  for (auto _ : state) {
    FILE *files[5];
    for (int f = 0; f < 5; ++f) files[f] = fopen(kPaths[f], "wb");
    for (int i = 0; i < kFrames; ++i) {
      const unsigned char *p = frames.data[i].data();
      for (size_t at = 0; at < kW * kH * 2; at += 4) {
        fwrite(p + at, 1, 1, files[2]);
        fwrite(p + at + 1, 1, 1, files[0]);
        fwrite(p + at + 2, 1, 1, files[1]);
        fwrite(p + at + 3, 1, 1, files[0]);
      }
      for (unsigned r = 0; r < kH - 2; ++r) {
        for (unsigned c = 0; c < kW - 2; c += 2) {
          const unsigned char *g = p + (r / 2) * 4 * kW + 2 * c;
          unsigned char px[6] = {g[2], static_cast<unsigned char>((g[1] + g[3]) / 2), g[0],
                                 g[2], static_cast<unsigned char>((g[3] + g[5]) / 2), g[4]};
          fwrite(px, 1, 6, files[3]);
        }
      }
      for (unsigned r = 0; r < kH; ++r) {
        for (unsigned c = 0; c < kW; c += 2) {
          const unsigned char *g = p + (r / 2) * 4 * kW + 2 * c;
          unsigned char px[6] = {0, 0, g[0], 0, g[3], 0};
          fwrite(px, 1, 6, files[4]);
        }
      }
    }
    for (FILE *file : files) fclose(file);
  }
  RemoveFiles();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_PerSampleWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
