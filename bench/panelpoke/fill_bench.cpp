// One pass of each kind over a 640x480 panel's memory (3 bytes a pixel),
// beside memset of the same buffer: the value passes run 262144 times in a
// row, so a pass has to go at memset's pace.  GB/s counts the buffer's
// bytes (10^9 bytes a second).  One thread, page-aligned buffer as the
// mapping gives.
//
// Names: <impl>/<pass>, impl one of blocks (what panelpoke runs), units (the
// unit-by-unit reference), memset.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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

template <void (*kFill)(void *, uint32_t, uint32_t)>
void Solid(benchmark::State &state) {
  Buffer buffer;
  uint32_t value = 0;
  for (auto _ : state) {
    kFill(buffer.data, kLength, ++value & 0x3FFFF);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

template <void (*kFill)(void *, uint32_t)>
void Counter(benchmark::State &state) {
  Buffer buffer;
  for (auto _ : state) {
    kFill(buffer.data, kLength);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

BENCHMARK(Memset)->Name("memset/640x480x3");
BENCHMARK(Solid<fb_fill_solid>)->Name("blocks/solid/640x480x3");
BENCHMARK(Counter<fb_fill_counter>)->Name("blocks/counter/640x480x3");
BENCHMARK(Solid<fb_fill_solid_units>)->Name("units/solid/640x480x3");
BENCHMARK(Counter<fb_fill_counter_units>)->Name("units/counter/640x480x3");

}  // namespace

BENCHMARK_MAIN();
