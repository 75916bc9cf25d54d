/*
 * Produces the bytes of one captured frame from a scene choice. ParseScene reads the scene from
 * text, FrameSize gives the byte count a format needs, and RenderFrame fills exactly that many
 * bytes. It writes a flat fill or seeded noise, or draws the chart row by row with ChartPixel and
 * then converts each pixel pair to YUV with ToYuv or samples it into a BGGR mosaic.
 */
#include "drivers/camera_scene.h"

#include <cstring>
#include <vector>

#include "core/options.h"
#include "v4l2_records.h"

namespace boardsim {
namespace camera {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Rounds up to a multiple of page, which must not be 0: 76800 with a 4096 page gives 77824.
size_t PageRound(size_t size, size_t page) { return (size + page - 1) / page * page; }

// Colour bars over the upper two thirds, a grey ramp below, and a
// checkered square that moves right (and wraps) by 1/64 of the width per
// frame, so no two consecutive frames are the same.
Rgb ChartPixel(unsigned x, unsigned y, unsigned width, unsigned height, uint64_t frame) {
  static const Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                               {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  const unsigned side = height / 6;
  const unsigned span = width - side;
  // The square steps width/64 pixels a frame and wraps within span so it stays whole on screen: at
  // 320x240, side is 40, span 280, step 5, and frame 60 puts it at 300 % 280 = 20.
  const unsigned left = static_cast<unsigned>((frame * (width / 64)) % span);
  const unsigned top = height / 3;
  if (x >= left && x < left + side && y >= top && y < top + side) {
    bool light = (((x - left) * 4 / side) + ((y - top) * 4 / side)) % 2 == 0;
    uint8_t v = light ? 250 : 5;
    return {v, v, v};
  }
  if (y < height * 2 / 3) return kBars[x * 8 / width];
  uint8_t v = static_cast<uint8_t>(x * 255 / (width - 1));
  return {v, v, v};
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void ToYuv(Rgb p, Rgb q, uint8_t &y0, uint8_t &y1, uint8_t &u, uint8_t &v) {
  // The added 128 rounds before the shift; black gives 16, and white at 235 gives (220 * 235 +
  // 128) >> 8 = 202, plus 16 = 218.
  auto luma = [](Rgb c) { return Clamp(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); };
  y0 = luma(p);
  y1 = luma(q);
  // The pair shares one U and V taken from its averaged colour; for any grey the weights cancel
  // and both come out at 128.
  int r = (p.r + q.r) / 2;
  int g = (p.g + q.g) / 2;
  int b = (p.b + q.b) / 2;
  u = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  v = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

uint64_t SplitMix(uint64_t &state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

bool ParseScene(const std::string &text, Scene &scene) {
  std::string rest;
  std::string head = Split(text, ':', rest);
  long long value = 0;
  // Only the exact text chart matches; the other names need a number after the colon, within 0 to
  // 255 for flat and non-negative for noise, so flat:300 is refused.
  if (text == "chart") {
    scene = Scene{Scene::kChart, 0};
    return true;
  }
  if (head == "flat" && ParseInt(rest, value) && value >= 0 && value <= 255) {
    scene = Scene{Scene::kFlat, static_cast<uint64_t>(value)};
    return true;
  }
  if (head == "noise" && ParseInt(rest, value) && value >= 0) {
    scene = Scene{Scene::kNoise, static_cast<uint64_t>(value)};
    return true;
  }
  return false;
}

size_t FrameSize(uint32_t pixelformat, unsigned width, unsigned height, size_t page) {
  const size_t plane = static_cast<size_t>(width) * height;
  switch (pixelformat) {
    case v4l2rec::kPixFmtUyvy:
    case v4l2rec::kPixFmtYuyv:
    case v4l2rec::kPixFmtGrb422:
      return plane * 2;
    case v4l2rec::kPixFmtYuv422p:
    case v4l2rec::kPixFmtGrb422p:
      // The Y and U planes are rounded up to a page so the next plane starts on a boundary, the
      // last one is not: 320x240 with 4096 gives 77824 + 40960 + 38400 = 157184.
      return PageRound(plane, page) + PageRound(plane / 2, page) + plane / 2;
    default:
      return 0;
  }
}

void RenderFrame(const Scene &scene, uint32_t pixelformat, unsigned width, unsigned height,
                 size_t page, uint64_t frame, uint8_t *out) {
  const size_t size = FrameSize(pixelformat, width, height, page);
  if (scene.kind == Scene::kFlat) {
    memset(out, static_cast<int>(scene.value), size);
    return;
  }
  if (scene.kind == Scene::kNoise) {
    // Seed and frame number are mixed into the start state, so consecutive frames differ but the
    // same seed and frame always give the same bytes.
    uint64_t state = scene.value * 0x100000001b3ULL ^ (frame + 1) * 0xd6e8feb86659fd93ULL;
    for (size_t i = 0; i < size; i += 8) {
      uint64_t bits = SplitMix(state);
      // The last chunk copies only the bytes left over, which are in the host's byte order.
      size_t n = size - i < 8 ? size - i : 8;
      memcpy(out + i, &bits, n);
    }
    return;
  }

  // Zeroing first leaves the padding between planes at 0, since the chart writes only plane data.
  memset(out, 0, size);
  std::vector<Rgb> row(width);
  std::vector<Rgb> below(width);
  auto render_row = [&](unsigned y, std::vector<Rgb> &pixels) {
    // Rows below the picture repeat the last row, which gives the last mosaic line its lower row.
    if (y >= height) y = height - 1;
    for (unsigned x = 0; x < width; ++x) pixels[x] = ChartPixel(x, y, width, height, frame);
  };
  const size_t plane = static_cast<size_t>(width) * height;
  const size_t second = PageRound(plane, page);
  const size_t third = second + PageRound(plane / 2, page);
  const unsigned half = width / 2;
  for (unsigned y = 0; y < height; ++y) {
    render_row(y, row);
    uint8_t *line = out + static_cast<size_t>(y) * width * 2;
    switch (pixelformat) {
      case v4l2rec::kPixFmtUyvy:
      case v4l2rec::kPixFmtYuyv:
      case v4l2rec::kPixFmtYuv422p:
        for (unsigned k = 0; k < half; ++k) {
          uint8_t y0, y1, u, v;
          ToYuv(row[2 * k], row[2 * k + 1], y0, y1, u, v);
          if (pixelformat == v4l2rec::kPixFmtUyvy) {
            uint8_t *g = line + 4 * k;
            g[0] = u, g[1] = y0, g[2] = v, g[3] = y1;
          } else if (pixelformat == v4l2rec::kPixFmtYuyv) {
            uint8_t *g = line + 4 * k;
            g[0] = y0, g[1] = u, g[2] = y1, g[3] = v;
          } else {
            out[static_cast<size_t>(y) * width + 2 * k] = y0;
            out[static_cast<size_t>(y) * width + 2 * k + 1] = y1;
            out[second + static_cast<size_t>(y) * half + k] = u;
            out[third + static_cast<size_t>(y) * half + k] = v;
          }
        }
        break;
      case v4l2rec::kPixFmtGrb422:
      case v4l2rec::kPixFmtGrb422p:
        // Each cell takes blue and the upper green from row y, and the lower green and red from
        // row y + 1, at the even and odd pixels of the pair.
        render_row(y + 1, below);
        for (unsigned k = 0; k < half; ++k) {
          const uint8_t blue = row[2 * k].b;
          const uint8_t green_top = row[2 * k + 1].g;
          const uint8_t green_bottom = below[2 * k].g;
          const uint8_t red = below[2 * k + 1].r;
          if (pixelformat == v4l2rec::kPixFmtGrb422) {
            uint8_t *g = line + 4 * k;
            g[0] = blue, g[1] = green_bottom, g[2] = red, g[3] = green_top;
          } else {
            uint8_t *g_line = out + static_cast<size_t>(y) * width;
            g_line[2 * k] = green_bottom;
            g_line[2 * k + 1] = green_top;
            out[second + static_cast<size_t>(y) * half + k] = blue;
            out[third + static_cast<size_t>(y) * half + k] = red;
          }
        }
        break;
      default:
        return;
    }
  }
}

}  // namespace camera
}  // namespace boardsim
