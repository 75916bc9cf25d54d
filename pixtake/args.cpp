// The command line: image_format pixel_format nr_grab.
#include <stdio.h>
#include <string.h>

#include "board_numbers.h"
#include "pixel_formats.h"
#include "pixtake.h"

namespace {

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

int usage() {
  puts("Error. Call syntax is: pixtake image_format pixel_format nr_grab");
  puts("  image_format: vga for 640x480 image, qvga for 320x240.");
  puts("  pixel_format: one of the following strings");
  for (int i = 0; i < kPixelFormatCount; ++i) {
    printf("                %s %s format.\n", kPixelFormats[i].name, kPixelFormats[i].described_as);
  }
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

  const pixel_format *pixel = pixel_format_named(argv[2]);
  if (pixel == nullptr) return usage();

  int nr_grab = board_atoi(argv[3]);
  if (nr_grab <= 0) return usage();

  gctx->width = image->width;
  gctx->height = image->height;
  gctx->pixelformat = pixel->code;
  gctx->nr_grab = nr_grab;
  return 0;
}
