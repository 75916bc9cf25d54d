// pixtake: grabs frames from the board's camera (OV7720 sensor behind the PXA
// camera driver) through V4L2 memory-mapped streaming and saves them as
// PGM/PPM files in /var/tmp.
#ifndef PIXTAKE_PIXTAKE_H
#define PIXTAKE_PIXTAKE_H

#include <stdint.h>
#include <stdio.h>

#include "v4l2_records.h"

struct grab_buffer {
  void *start;      // MAP_FAILED when the mapping failed, null before it was tried
  unsigned length;  // as the driver reports it, and as mapped
};

struct grab_context {
  unsigned width;
  unsigned height;
  unsigned pixelformat;
  unsigned sensor_addr;
  int fd;
  int nr_grab;
  grab_buffer *buffers;
};

// Command line.
int check_args(int argc, char **argv, grab_context *gctx);

// Capture session.
int grab_init(grab_context *gctx);
int grab_start(grab_context *gctx);
int grab_image(grab_context *gctx);
int grab_stop(grab_context *gctx);
void grab_end(grab_context *gctx);

// Sensor registers.
void disp_reg(grab_context *gctx, const char *name, int reg);
int set_reg(grab_context *gctx, const char *name, v4l2rec::register_rec *reg, const uint64_t *mask);

// Image files.
int save_image(grab_context *gctx);
int page_align(int size);

// Bayer conversion.  A packed frame is read a four-byte group at a time, so
// it must start on a four-byte boundary (a mapped buffer starts on a page).
void convert_BGGR_to_RGB24_and_write(grab_context *gctx, const unsigned char *frame, FILE *out,
                                     int algo);
void convert_BGGR_to_Bayer_and_write(grab_context *gctx, const unsigned char *frame, FILE *out);
void convert_GBRP_to_Bayer_and_write(grab_context *gctx, const unsigned char *g_plane,
                                     const unsigned char *b_plane, const unsigned char *r_plane,
                                     FILE *out);

#endif  // PIXTAKE_PIXTAKE_H
