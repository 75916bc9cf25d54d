/*
 * Holds the sixteen red, green and blue entries of a frame buffer's palette, which the constructor
 * fills with the kernel's default values. Overlap clips a requested range of entries against them,
 * so the caller knows which entries to copy.
 */
#include "drivers/fb_colormap.h"

#include <cerrno>
#include <cstring>

namespace boardsim {
namespace {

// The kernel's default map of 16: the VGA text colours.
constexpr uint16_t kRed[16] = {0x0000, 0x0000, 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0xaaaa, 0xaaaa,
                               0x5555, 0x5555, 0x5555, 0x5555, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr uint16_t kGreen[16] = {0x0000, 0x0000, 0xaaaa, 0xaaaa, 0x0000, 0x0000, 0x5555, 0xaaaa,
                                 0x5555, 0x5555, 0xffff, 0xffff, 0x5555, 0x5555, 0xffff, 0xffff};
constexpr uint16_t kBlue[16] = {0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa,
                                0x5555, 0xffff, 0x5555, 0xffff, 0x5555, 0xffff, 0x5555, 0xffff};

}  // namespace

FbColormap::FbColormap() {
  memcpy(red_, kRed, sizeof red_);
  memcpy(green_, kGreen, sizeof green_);
  memcpy(blue_, kBlue, sizeof blue_);
}

int FbColormap::Overlap(uint32_t start, uint32_t len, uint32_t *map_first, uint32_t *request_first,
                        uint32_t *count) {
  // The map starts at entry 0.
  const uint32_t from = start;
  // Out-of-range or empty requests are refused; otherwise the count is clipped to the map's end:
  // start 14 with len 5 gives map_first 14, request_first 0 and count 2.
  if (from >= kEntries || len == 0) return EINVAL;
  *map_first = from;
  *request_first = 0;
  *count = len < kEntries - from ? len : kEntries - from;
  return 0;
}

}  // namespace boardsim
