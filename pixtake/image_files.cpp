// The image files: every frame of a run stacked into one PGM/PPM file per
// plane or view, in /var/tmp.
#include <stdio.h>
#include <unistd.h>

#include "out_buffer.h"
#include "pixtake.h"
#include "vector_kernel.h"

using namespace v4l2rec;

namespace {

enum { kMaxFiles = 5 };

struct image_file {
  const char *path;
  FILE *file;
};

// Which byte of each four-byte group goes where: two samples to the
// full-width plane, one each to the two half-width planes.
struct group_split {
  int full0, full1, half_a, half_b;
};

inline uint32_t group_byte(uint32_t w, int k) { return (w >> (8 * k)) & 0xff; }

PIXTAKE_KERNEL void split_groups(const group_word *__restrict g, byte_pair *__restrict full,
                                 unsigned char *__restrict a, unsigned char *__restrict b,
                                 size_t count, group_split split) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t w = g[i];
    full[i] = byte_pair_of(group_byte(w, split.full0), group_byte(w, split.full1));
    a[i] = static_cast<unsigned char>(group_byte(w, split.half_a));
    b[i] = static_cast<unsigned char>(group_byte(w, split.half_b));
  }
}

// Splits one packed frame (width*height*2 bytes, read no further) into three
// planes, a block of groups at a time.
void split_packed(const unsigned char *frame, unsigned width, unsigned height,
                  const group_split &split, FILE *full, FILE *half_a, FILE *half_b) {
  constexpr size_t kChunk = 65536;  // groups per round: large writes pass the stream buffer
  alignas(16) unsigned char full_row[2 * kChunk];
  unsigned char a_row[kChunk];
  unsigned char b_row[kChunk];
  const size_t groups = static_cast<size_t>(width) * height / 2;
  const group_word *words = reinterpret_cast<const group_word *>(frame);
  for (size_t done = 0; done < groups;) {
    size_t count = groups - done < kChunk ? groups - done : kChunk;
    split_groups(words + done, reinterpret_cast<byte_pair *>(full_row), a_row, b_row, count, split);
    fwrite(full_row, 1, 2 * count, full);
    fwrite(a_row, 1, count, half_a);
    fwrite(b_row, 1, count, half_b);
    done += count;
  }
}

size_t planar_frame_size(unsigned width, unsigned height) {
  size_t full = static_cast<size_t>(width) * height;
  return static_cast<size_t>(page_align(static_cast<int>(full))) +
         static_cast<size_t>(page_align(static_cast<int>(full / 2))) + full / 2;
}

bool is_planar(unsigned code) { return code == kPixFmtYuv422p || code == kPixFmtGrb422p; }

// Every buffer must hold a whole frame: reading one past its end would read
// past its mapping.
bool buffers_hold_frames(const grab_context *gctx) {
  size_t need = is_planar(gctx->pixelformat) ? planar_frame_size(gctx->width, gctx->height)
                                             : static_cast<size_t>(gctx->width) * gctx->height * 2;
  bool ok = true;
  for (int i = 0; i < gctx->nr_grab; ++i) {
    if (gctx->buffers[i].length < need) {
      printf("??? buffer %d: length %u is shorter than a frame (%u bytes).\n", i,
             gctx->buffers[i].length, static_cast<unsigned>(need));
      ok = false;
    }
  }
  return ok;
}

unsigned address_of(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int page_align(int size) {
  int page = getpagesize();
  return (size + page - 1) & -page;
}

int save_image(grab_context *gctx) {
  const unsigned w = gctx->width;
  const unsigned h = gctx->height;
  const unsigned code = gctx->pixelformat;
  const int n = gctx->nr_grab;

  image_file files[kMaxFiles] = {};
  int nfiles = 0;
  if (code == kPixFmtUyvy || code == kPixFmtYuyv || code == kPixFmtYuv422p) {
    files[0].path = "/var/tmp/image_y.pgm";
    files[1].path = "/var/tmp/image_u.pgm";
    files[2].path = "/var/tmp/image_v.pgm";
    nfiles = 3;
  } else if (code == kPixFmtGrb422) {
    files[0].path = "/var/tmp/image_g.pgm";
    files[1].path = "/var/tmp/image_r.pgm";
    files[2].path = "/var/tmp/image_b.pgm";
    files[3].path = "/var/tmp/image.ppm";
    files[4].path = "/var/tmp/image_bayer.ppm";
    nfiles = 5;
  } else if (code == kPixFmtGrb422p) {
    files[0].path = "/var/tmp/image_g.pgm";
    files[1].path = "/var/tmp/image_r.pgm";
    files[2].path = "/var/tmp/image_b.pgm";
    files[3].path = "/var/tmp/image_bayer.ppm";
    nfiles = 4;
  } else {
    printf("??? %d unknown pixel format.\n", static_cast<int>(code));
    return -1;
  }

  if (!buffers_hold_frames(gctx)) return -1;

  bool open_failed = false;
  for (int f = 0; f < nfiles; ++f) {
    files[f].file = fopen(files[f].path, "wb");
    if (files[f].file == nullptr) open_failed = true;
  }
  if (open_failed) {
    perror("fopen");
    for (int f = 0; f < nfiles; ++f) {
      if (files[f].file != nullptr) fclose(files[f].file);
    }
    return -1;
  }

  printf("Saving images...");
  fflush(stdout);

  const unsigned half = w / 2;
  const unsigned total = h * static_cast<unsigned>(n);
  if (code == kPixFmtGrb422) {
    fprintf(files[0].file, "P5 %d %d 255\n", w, total);
    fprintf(files[1].file, "P5 %d %d 255\n", half, total);
    fprintf(files[2].file, "P5 %d %d 255\n", half, total);
    fprintf(files[4].file, "P6 %d %d 255\n", w, total);
    fprintf(files[3].file, "P6 %d %d 255\n", w - 2, (h - 2) * static_cast<unsigned>(n));
  } else {
    fprintf(files[0].file, "P5 %d %d 255\n", w, total);
    fprintf(files[1].file, "P5 %d %d 255\n", half, total);
    fprintf(files[2].file, "P5 %d %d 255\n", half, total);
    if (code == kPixFmtGrb422p) fprintf(files[3].file, "P6 %d %d 255\n", w, total);
  }

  const size_t plane = static_cast<size_t>(w) * h;
  const size_t second = static_cast<size_t>(page_align(static_cast<int>(plane)));
  const size_t third = second + static_cast<size_t>(page_align(static_cast<int>(plane / 2)));
  for (int i = 0; i < n; ++i) {
    const unsigned char *frame = static_cast<const unsigned char *>(gctx->buffers[i].start);
    if (code == kPixFmtUyvy) {
      split_packed(frame, w, h, {1, 3, 0, 2}, files[0].file, files[1].file, files[2].file);
    } else if (code == kPixFmtYuyv) {
      split_packed(frame, w, h, {0, 2, 1, 3}, files[0].file, files[1].file, files[2].file);
    } else if (code == kPixFmtYuv422p) {
      printf("Y plane start = 0x%08x\n", address_of(frame));
      fwrite(frame, 1, plane, files[0].file);
      printf("Cb/U plane start = 0x%08x\n", address_of(frame + second));
      fwrite(frame + second, 1, plane / 2, files[1].file);
      printf("Cr/V plane start = 0x%08x\n", address_of(frame + third));
      fwrite(frame + third, 1, plane / 2, files[2].file);
    } else if (code == kPixFmtGrb422) {
      split_packed(frame, w, h, {1, 3, 2, 0}, files[0].file, files[1].file, files[2].file);
      convert_BGGR_to_RGB24_and_write(gctx, frame, files[3].file, 0);
      convert_BGGR_to_Bayer_and_write(gctx, frame, files[4].file);
    } else {
      printf("G plane start = 0x%08x\n", address_of(frame));
      fwrite(frame, 1, plane, files[0].file);
      printf("B plane start = 0x%08x\n", address_of(frame + second));
      fwrite(frame + second, 1, plane / 2, files[2].file);
      printf("R plane start = 0x%08x\n", address_of(frame + third));
      fwrite(frame + third, 1, plane / 2, files[1].file);
      convert_GBRP_to_Bayer_and_write(gctx, frame, frame + second, frame + third, files[3].file);
    }
  }
  puts("done.");

  for (int f = 0; f < nfiles; ++f) fclose(files[f].file);
  return 0;
}
