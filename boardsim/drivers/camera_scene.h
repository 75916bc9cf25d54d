// What the emulated OV7720 sees: a deterministic scene rendered into the
// byte layouts of the capture formats.
#ifndef BOARDSIM_DRIVERS_CAMERA_SCENE_H
#define BOARDSIM_DRIVERS_CAMERA_SCENE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace boardsim {
namespace camera {

struct Scene {
  enum Kind { kChart, kFlat, kNoise } kind = kChart;
  uint64_t value = 0;  // the byte of flat, the seed of noise
};

// "chart", "flat:V" (0..255) or "noise:SEED"; false when not one of them.
bool ParseScene(const std::string &text, Scene &scene);

// Bytes of one frame; 0 for a format the sensor does not deliver.
size_t FrameSize(uint32_t pixelformat, unsigned width, unsigned height, size_t page);

// Renders frame number `frame` of the scene into `out` (FrameSize bytes).
//  - UYVY, YUYV, 422P: BT.601 studio-range YUV 4:2:2, chroma of each pixel
//    pair from the pair's average colour; 422P holds the Y, U and V planes,
//    each starting on a page boundary.
//  - BA81 (packed GRB422): H lines of W/2 groups B, G, R, G.  Line L carries
//    the 2x2 mosaic cells whose top row is scene row L (blue and green from
//    row L, green and red from row L+1, the last row repeated below the
//    picture): even lines hold the BGGR mosaic proper, odd lines the same
//    cells taken one row lower.
//  - BA8P (planar GRB422): G, B, R planes on page boundaries; plane line L
//    holds the cells of line L above, G at full width, B and R at half.
// flat fills every byte with its value, noise with seeded pseudo-random bytes.
void RenderFrame(const Scene &scene, uint32_t pixelformat, unsigned width, unsigned height,
                 size_t page, uint64_t frame, uint8_t *out);

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_SCENE_H
