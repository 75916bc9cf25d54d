// The fill passes, block-wise and unit by unit, against the pass definition:
// units of n bytes from the start, each starting below length - n, nothing
// else touched.  Every length up to a few blocks and every destination
// alignment, because the block-wise versions write an unaligned head, whole
// aligned blocks and a tail.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fb_fill.h"

namespace {

constexpr size_t kMaxAlign = 64;  // past the widest block
constexpr size_t kGuard = 64;     // checked bytes either side of the buffer

// A buffer at a chosen offset from a 64-byte boundary, with guard bytes
// around it.  Every byte starts as `sentinel`.
class Canvas {
 public:
  Canvas(uint32_t length, size_t align, uint8_t sentinel)
      : storage_(length + 2 * kGuard + 2 * kMaxAlign, sentinel), length_(length) {
    uint8_t *base = storage_.data() + kGuard;
    const size_t misalign = reinterpret_cast<uintptr_t>(base) % kMaxAlign;
    start_ = base + (misalign == 0 ? 0 : kMaxAlign - misalign) + align;
  }
  uint8_t *start() { return start_; }
  uint32_t length() const { return length_; }

  // Offset from the buffer's start of the first byte that differs from
  // `expected` (given for the buffer's own bytes; the guards must hold the
  // sentinel), or "" when all match.
  std::string Mismatch(const std::vector<int> &expected, uint8_t sentinel) const {
    const uint8_t *data = storage_.data();
    const ptrdiff_t first = start_ - data;
    for (size_t i = 0; i < storage_.size(); ++i) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - first;
      int want = sentinel;
      if (offset >= 0 && offset < static_cast<ptrdiff_t>(length_) && expected[offset] >= 0) {
        want = expected[offset];
      }
      if (data[i] != want) {
        return "byte " + std::to_string(offset) + " is " + std::to_string(data[i]) + ", expected " +
               std::to_string(want);
      }
    }
    return "";
  }

 private:
  std::vector<uint8_t> storage_;
  uint32_t length_;
  uint8_t *start_;
};

// Expected bytes straight from the definition; -1 for bytes left alone.
std::vector<int> CounterPass(uint32_t length) {
  std::vector<int> bytes(length, -1);
  for (uint32_t k = 0; 4 * k + 4 < length; ++k) {
    for (int b = 0; b < 4; ++b) bytes[4 * k + b] = (k >> (8 * b)) & 0xFF;
  }
  return bytes;
}

std::vector<int> SolidPass(uint32_t length, uint32_t value) {
  std::vector<int> bytes(length, -1);
  for (uint32_t at = 0; at + 3 < length; at += 3) {
    for (int b = 0; b < 3; ++b) bytes[at + b] = (value >> (8 * b)) & 0xFF;
  }
  return bytes;
}

std::vector<uint32_t> Lengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (uint32_t n : {1021u, 1022u, 1023u, 1024u, 1025u, 16u * 8 * 3, 4096u + 7}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Sentinels that differ from every byte the passes below write at the places
// they must leave alone.
constexpr uint8_t kSentinels[] = {0xA5, 0x5A};

using CounterFill = void (*)(void *, uint32_t);
using SolidFill = void (*)(void *, uint32_t, uint32_t);

struct Variant {
  std::string name;
  CounterFill counter;
  SolidFill solid;
};

// The passes panelpoke calls, the reference, and every block width this
// processor runs.
std::vector<Variant> Variants() {
  std::vector<Variant> variants = {
      {"chosen", &fb_fill_counter, &fb_fill_solid},
      {"units", &fb_fill_counter_units, &fb_fill_solid_units},
  };
  const fb_fill_path *paths = nullptr;
  const unsigned count = fb_fill_paths(&paths);
  for (unsigned i = 0; i < count; ++i) {
    if (paths[i].usable) variants.push_back({paths[i].name, paths[i].counter, paths[i].solid});
  }
  return variants;
}

TEST(FbPassSpan, CoversTheUnitsStartingBelowLengthMinusUnit) {
  struct Case {
    uint32_t length;
    uint32_t unit;
    uint32_t span;
  };
  const Case cases[] = {{0, 3, 0},     {1, 3, 0},     {3, 3, 0},     {4, 3, 3},
                        {6, 3, 3},     {7, 3, 6},     {384, 3, 381}, {385, 3, 384},
                        {386, 3, 384}, {0, 4, 0},     {4, 4, 0},     {5, 4, 4},
                        {8, 4, 4},     {384, 4, 380}, {386, 4, 384}, {921600, 3, 921597}};
  for (const Case &c : cases) {
    EXPECT_EQ(fb_pass_span(c.length, c.unit), c.span) << c.length << " / " << c.unit;
  }
}

TEST(FbFill, CounterWordKHoldsKAndTheLastWholeWordIsLeftAlone) {
  for (const Variant &variant : Variants()) {
    for (uint32_t length : Lengths()) {
      const std::vector<int> expected = CounterPass(length);
      for (size_t align = 0; align < kMaxAlign; ++align) {
        for (uint8_t sentinel : kSentinels) {
          Canvas canvas(length, align, sentinel);
          variant.counter(canvas.start(), length);
          std::string mismatch = canvas.Mismatch(expected, sentinel);
          ASSERT_EQ(mismatch, "") << variant.name << ", length " << length << ", alignment "
                                  << align << ", sentinel " << int{sentinel};
        }
      }
    }
  }
}

TEST(FbFill, SolidPassesRepeatThe3ByteUnitAndLeaveTheTailAlone) {
  // The three colours of the display test, the last value pass, and a value
  // whose three bytes all differ.
  const uint32_t values[] = {0x00003F, 0x000FC0, 0x03F0C0, 0x03FFFF, 0x123456};
  for (const Variant &variant : Variants()) {
    for (uint32_t value : values) {
      for (uint32_t length : Lengths()) {
        const std::vector<int> expected = SolidPass(length, value);
        for (size_t align = 0; align < kMaxAlign; ++align) {
          for (uint8_t sentinel : kSentinels) {
            Canvas canvas(length, align, sentinel);
            variant.solid(canvas.start(), length, value);
            std::string mismatch = canvas.Mismatch(expected, sentinel);
            ASSERT_EQ(mismatch, "") << variant.name << ", value " << value << ", length " << length
                                    << ", alignment " << align;
          }
        }
      }
    }
  }
}

TEST(FbFill, ThirdColourAndLastValueInByteOrder) {
  uint8_t bytes[16] = {};
  fb_fill_solid(bytes, sizeof bytes, 0x03F0C0);
  EXPECT_EQ(bytes[0], 0xC0);
  EXPECT_EQ(bytes[1], 0xF0);
  EXPECT_EQ(bytes[2], 0x03);
  fb_fill_solid(bytes, sizeof bytes, 0x3FFFF);
  EXPECT_EQ(bytes[12], 0xFF);
  EXPECT_EQ(bytes[13], 0xFF);
  EXPECT_EQ(bytes[14], 0x03);
  // Units start at 0, 3, ... 12 (below 16 - 3); byte 15 is never written.
  EXPECT_EQ(bytes[15], 0x00);
}

}  // namespace
