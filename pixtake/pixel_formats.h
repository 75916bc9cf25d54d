// The pixel formats pixtake knows, in one table that the command line, the
// usage text and the image files all read.
#ifndef PIXTAKE_PIXEL_FORMATS_H
#define PIXTAKE_PIXEL_FORMATS_H

#include <stdint.h>

enum { kMaxImageFiles = 5 };

// What a file holds, which fixes its header.
enum file_kind {
  kFullPlane,   // P5, W wide
  kHalfPlane,   // P5, W/2 wide
  kDemosaiced,  // P6, (W-2) x (H-2) per frame
  kBayerView,   // P6, W wide
};

struct image_file_spec {
  const char *name;
  file_kind kind;
};

// Which byte of each four-byte group of a packed frame goes to which file:
// two to the full-width plane (file 0), one each to files 1 and 2.
struct group_split {
  int full0, full1, to_file1, to_file2;
};

// A planar frame's three planes in buffer order: label and file.
struct plane_spec {
  const char *label;
  int file;
};

struct pixel_format {
  const char *name;  // the command-line argument
  uint32_t code;
  const char *described_as;  // in the usage text
  bool planar;
  int nfiles;
  image_file_spec files[kMaxImageFiles];  // in opening order
  int header_order[kMaxImageFiles];       // files by index, in the order their headers go out
  group_split split;                      // packed formats
  plane_spec planes[3];                   // planar formats
  int demosaic_file;                      // -1 when none
  int bayer_view_file;                    // -1 when none
};

extern const pixel_format kPixelFormats[];
extern const int kPixelFormatCount;

const pixel_format *pixel_format_named(const char *name);
const pixel_format *pixel_format_of_code(uint32_t code);

#endif  // PIXTAKE_PIXEL_FORMATS_H
