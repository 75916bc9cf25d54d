/*
 * Holds the one table of pixel formats and two linear searches over it, by command-line name and
 * by V4L2 code; each search returns the first match in table order, or null when nothing matches.
 */
#include "pixel_formats.h"

#include <string.h>

#include "v4l2_records.h"

namespace {

constexpr image_file_spec kY = {"image_y.pgm", kFullPlane};
constexpr image_file_spec kU = {"image_u.pgm", kHalfPlane};
constexpr image_file_spec kV = {"image_v.pgm", kHalfPlane};
constexpr image_file_spec kG = {"image_g.pgm", kFullPlane};
constexpr image_file_spec kR = {"image_r.pgm", kHalfPlane};
constexpr image_file_spec kB = {"image_b.pgm", kHalfPlane};
constexpr image_file_spec kPicture = {"image.ppm", kDemosaiced};
constexpr image_file_spec kView = {"image_bayer.ppm", kBayerView};

}  // namespace

// Packed rows give byte positions within each four-byte group: for UYVY {1, 3, 0, 2} sends bytes 1
// and 3 to image_y and bytes 0 and 2 to image_u and image_v, while for GRB422 {1, 3, 2, 0} sends
// bytes 1 and 3 to image_g, byte 2 to image_r and byte 0 to image_b.
const pixel_format kPixelFormats[] = {
    {"UYVY",
     v4l2rec::kPixFmtUyvy,
     "packed UYVY",
     false,
     3,
     {kY, kU, kV},
     {0, 1, 2},
     {1, 3, 0, 2},
     {},
     -1,
     -1},
    {"YUYV",
     v4l2rec::kPixFmtYuyv,
     "packed YUYV",
     false,
     3,
     {kY, kU, kV},
     {0, 1, 2},
     {0, 2, 1, 3},
     {},
     -1,
     -1},
    {"YUV422P",
     v4l2rec::kPixFmtYuv422p,
     "planarized YUV422",
     true,
     3,
     {kY, kU, kV},
     {0, 1, 2},
     {},
     {{"Y", 0}, {"Cb/U", 1}, {"Cr/V", 2}},
     -1,
     -1},
    // The colour picture's header goes out last.
    {"GRB422",
     v4l2rec::kPixFmtGrb422,
     "packed GRB422",
     false,
     5,
     {kG, kR, kB, kPicture, kView},
     {0, 1, 2, 4, 3},
     {1, 3, 2, 0},
     {},
     3,
     4},
    {"GRB422P",
     v4l2rec::kPixFmtGrb422p,
     "planarized GRB422",
     true,
     4,
     {kG, kR, kB, kView},
     {0, 1, 2, 3},
     {},
     {{"G", 0}, {"B", 2}, {"R", 1}},
     -1,
     3},
};

// Counted from the array itself, so it follows any entry added above.
const int kPixelFormatCount = sizeof kPixelFormats / sizeof kPixelFormats[0];

const pixel_format *pixel_format_named(const char *name) {
  for (const pixel_format &f : kPixelFormats) {
    if (strcmp(name, f.name) == 0) return &f;
  }
  return nullptr;
}

const pixel_format *pixel_format_of_code(uint32_t code) {
  for (const pixel_format &f : kPixelFormats) {
    if (f.code == code) return &f;
  }
  return nullptr;
}
