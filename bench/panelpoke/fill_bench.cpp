// One pass of each kind over a 640x480 panel's memory (3 bytes a pixel),
// beside memset of the same buffer: the value passes run 262144 times in a
// row, so a pass has to go at memset's pace.  GB/s counts the buffer's
// bytes (10^9 bytes a second).  One thread, page-aligned buffer as the
// mapping gives.
//
// Names: <impl>/<pass>/<size>, impl one of chosen (what panelpoke runs),
// each block width the processor runs (avx2, sse2, words), units (the
// unit-by-unit reference), memset.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fb_fill.h"

namespace {

constexpr uint32_t kLength = 640 * 480 * 3;

struct Buffer {
  uint8_t *data;
  Buffer() : data(static_cast<uint8_t *>(aligned_alloc(4096, kLength))) {
    memset(data, 0, kLength);
  }
  ~Buffer() { free(data); }
};

void Finish(benchmark::State &state) {
  const double bytes = static_cast<double>(state.iterations()) * kLength;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["GB/s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
}

void Memset(benchmark::State &state) {
  Buffer buffer;
  int value = 0;
  for (auto _ : state) {
    memset(buffer.data, ++value & 0xFF, kLength);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void Solid(benchmark::State &state, void (*fill)(void *, uint32_t, uint32_t)) {
  Buffer buffer;
  uint32_t value = 0;
  for (auto _ : state) {
    fill(buffer.data, kLength, ++value & 0x3FFFF);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void Counter(benchmark::State &state, void (*fill)(void *, uint32_t)) {
  Buffer buffer;
  for (auto _ : state) {
    fill(buffer.data, kLength);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("memset/640x480x3", Memset);
  benchmark::RegisterBenchmark("chosen/solid/640x480x3", Solid, &fb_fill_solid);
  benchmark::RegisterBenchmark("chosen/counter/640x480x3", Counter, &fb_fill_counter);
  const fb_fill_path *paths = nullptr;
  const unsigned count = fb_fill_paths(&paths);
  for (unsigned i = 0; i < count; ++i) {
    if (!paths[i].usable) continue;
    const std::string name = paths[i].name;
    benchmark::RegisterBenchmark((name + "/solid/640x480x3").c_str(), Solid, paths[i].solid);
    benchmark::RegisterBenchmark((name + "/counter/640x480x3").c_str(), Counter, paths[i].counter);
  }
  benchmark::RegisterBenchmark("units/solid/640x480x3", Solid, &fb_fill_solid_units);
  benchmark::RegisterBenchmark("units/counter/640x480x3", Counter, &fb_fill_counter_units);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
