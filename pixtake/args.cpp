// The command line: image_format pixel_format nr_grab.
#include <stdio.h>
#include <string.h>

#include "board_numbers.h"
#include "pixtake.h"

namespace {

// Each format answers only to its lower-case name or its upper-case spelling, so "vga" and "VGA"
// match but "Vga" does not.
struct image_format {
  const char *name;
  const char *upper;
  unsigned width;
  unsigned height;
};

const image_format kImageFormats[] = {
    {"vga", "VGA", 640, 480},
    {"qvga", "QVGA", 320, 240},
};

struct pixel_format {
  const char *name;
  unsigned code;
};

// Pixel format names match case-sensitively, and the matching code is what grab_init later puts in
// the format request.
const pixel_format kPixelFormats[] = {
    {"UYVY", v4l2rec::kPixFmtUyvy},       {"YUYV", v4l2rec::kPixFmtYuyv},
    {"YUV422P", v4l2rec::kPixFmtYuv422p}, {"GRB422", v4l2rec::kPixFmtGrb422},
    {"GRB422P", v4l2rec::kPixFmtGrb422p},
};

// Prints the syntax and returns -1, so each check can return its result directly.
int usage() {
  puts("Error. Call syntax is: pixtake image_format pixel_format nr_grab");
  puts("  image_format: vga for 640x480 image, qvga for 320x240.");
  puts("  pixel_format: one of the following strings");
  printf("                %s packed UYVY format.\n", "UYVY");
  printf("                %s packed YUYV format.\n", "YUYV");
  printf("                %s planarized YUV422 format.\n", "YUV422P");
  printf("                %s packed GRB422 format.\n", "GRB422");
  printf("                %s planarized GRB422 format.\n", "GRB422P");
  puts("  nr_grab     : number of grabbed images.");
  return -1;
}

}  // namespace

int check_args(int argc, char **argv, grab_context *gctx) {
  if (argc != 4) return usage();

  const image_format *image = nullptr;
  for (const image_format &f : kImageFormats) {
    if (strcmp(argv[1], f.name) == 0 || strcmp(argv[1], f.upper) == 0) image = &f;
  }
  if (image == nullptr) return usage();

  const pixel_format *pixel = nullptr;
  for (const pixel_format &f : kPixelFormats) {
    if (strcmp(argv[2], f.name) == 0) pixel = &f;
  }
  if (pixel == nullptr) return usage();

  // A count of zero or less, as board_atoi gives it, is rejected.
  int nr_grab = board_atoi(argv[3]);
  if (nr_grab <= 0) return usage();

  // The context is written only once all three arguments pass, so a rejected command line leaves
  // it unchanged.
  gctx->width = image->width;
  gctx->height = image->height;
  gctx->pixelformat = pixel->code;
  gctx->nr_grab = nr_grab;
  return 0;
}
