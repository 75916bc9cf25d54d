// The colour map of a true-colour frame buffer: the 16-entry pseudo palette
// the console draws text with, read and written with FBIOGETCMAP and
// FBIOPUTCMAP under the kernel's rules for ranges.  The copies to and from
// the program's arrays are the caller's (they may fault).
#ifndef BOARDSIM_DRIVERS_FB_COLORMAP_H
#define BOARDSIM_DRIVERS_FB_COLORMAP_H

#include <cstddef>
#include <cstdint>

namespace boardsim {

class FbColormap {
 public:
  static constexpr uint32_t kEntries = 16;

  FbColormap();

  // The part of [start, start + len) the map holds: first entry of the map
  // and of the request, and the count.  0 or EINVAL (no overlap), as the
  // kernel's reading of the map answers.
  static int Overlap(uint32_t start, uint32_t len, uint32_t *map_first, uint32_t *request_first,
                     uint32_t *count);

  uint16_t *Red() { return red_; }
  uint16_t *Green() { return green_; }
  uint16_t *Blue() { return blue_; }

 private:
  uint16_t red_[kEntries];
  uint16_t green_[kEntries];
  uint16_t blue_[kEntries];
};

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_FB_COLORMAP_H
