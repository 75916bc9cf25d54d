// The image files: every frame of a run stacked into one PGM/PPM file per
// plane or view, in /var/tmp.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "image_kernels.h"
#include "output_block.h"
#include "pixel_formats.h"
#include "pixtake.h"

namespace {

const char kDirectory[] = "/var/tmp";

// path is kept for error messages; reported marks that this file's error has already been printed.
struct image_file {
  char path[256];
  FILE *file;
  bool reported;
};

// Splits one packed frame (width*height*2 bytes, read no further) into three
// planes, a block of groups at a time through the output block.
void split_packed(const unsigned char *frame, unsigned width, unsigned height,
                  const group_split &split, FILE *full, FILE *to_file1, FILE *to_file2) {
  // The output block is split as full_row (2*kChunk bytes), then row1 and row2 (kChunk each):
  // 4*kChunk bytes, the block's whole size.
  constexpr size_t kChunk = kOutputBlockSize / 4;  // groups per round
  unsigned char *full_row = output_block();
  unsigned char *row1 = full_row + 2 * kChunk;
  unsigned char *row2 = row1 + kChunk;
  // Each four-byte group holds two pixels: 640x480 gives 153600 groups, exactly the 614400 bytes
  // of the frame.
  const size_t groups = static_cast<size_t>(width) * height / 2;
  const uint32_t *words = reinterpret_cast<const uint32_t *>(frame);
  const split_fn kernel = image_kernels().split_groups;
  for (size_t done = 0; done < groups;) {
    size_t count = groups - done < kChunk ? groups - done : kChunk;
    kernel(words + done, full_row, row1, row2, count, split);
    write_bytes(full, full_row, 2 * count);
    write_bytes(to_file1, row1, count);
    write_bytes(to_file2, row2, count);
    done += count;
  }
}

// Plane offsets of a planar frame, with the full plane and the first half plane each padded to a
// page. With 4096-byte pages, 320x240 gives 77824 + 40960 + 38400 = 157184 bytes.
size_t planar_frame_size(unsigned width, unsigned height) {
  size_t full = static_cast<size_t>(width) * height;
  return static_cast<size_t>(page_align(static_cast<int>(full))) +
         static_cast<size_t>(page_align(static_cast<int>(full / 2))) + full / 2;
}

// Every buffer must hold a whole frame: reading one past its end would read
// past its mapping.
bool buffers_hold_frames(const grab_context *gctx, const pixel_format &format) {
  size_t need = format.planar ? planar_frame_size(gctx->width, gctx->height)
                              : static_cast<size_t>(gctx->width) * gctx->height * 2;
  bool ok = true;
  for (int i = 0; i < gctx->nr_grab; ++i) {
    // Every buffer is checked before failing, so each short one is reported.
    if (gctx->buffers[i].length < need) {
      printf("??? buffer %d: length %u is shorter than a frame (%u bytes).\n", i,
             gctx->buffers[i].length, static_cast<unsigned>(need));
      ok = false;
    }
  }
  return ok;
}

// Cuts the pointer to unsigned; used only to print plane starts.
unsigned address_of(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// All frames of a run are stacked downward in one image, so heights are h times the number of
// frames.
void write_header(FILE *file, file_kind kind, unsigned w, unsigned h, int n) {
  const unsigned total = h * static_cast<unsigned>(n);
  int ret = 0;
  switch (kind) {
    case kFullPlane:
      ret = fprintf(file, "P5 %d %d 255\n", w, total);
      break;
    case kHalfPlane:
      ret = fprintf(file, "P5 %d %d 255\n", w / 2, total);
      break;
    case kDemosaiced:
      // Demosaiced frames are 2 pixels narrower and 2 rows shorter: 640x480 with 3 frames gives P6
      // 638 1434.
      ret = fprintf(file, "P6 %d %d 255\n", w - 2, (h - 2) * static_cast<unsigned>(n));
      break;
    case kBayerView:
      ret = fprintf(file, "P6 %d %d 255\n", w, total);
      break;
  }
  // A failed header write is noted on the stream so report_failed_files finds it.
  if (ret < 0) note_write_error(file, errno);
}

void write_frame(grab_context *gctx, const pixel_format &format, image_file *files,
                 const unsigned char *frame) {
  const unsigned w = gctx->width;
  const unsigned h = gctx->height;
  // Packed frames are split into the first three files. A negative demosaic or view index means
  // that file is not made, and demosaicking uses algorithm 0.
  if (!format.planar) {
    split_packed(frame, w, h, format.split, files[0].file, files[1].file, files[2].file);
    if (format.demosaic_file >= 0) {
      convert_BGGR_to_RGB24_and_write(gctx, frame, files[format.demosaic_file].file, 0);
    }
    if (format.bayer_view_file >= 0) {
      convert_BGGR_to_Bayer_and_write(gctx, frame, files[format.bayer_view_file].file);
    }
    return;
  }
  // These are the same offsets as planar_frame_size: the second plane starts one page-aligned full
  // plane in, and the third one page-aligned half plane after that.
  const size_t plane = static_cast<size_t>(w) * h;
  const size_t second = static_cast<size_t>(page_align(static_cast<int>(plane)));
  const size_t third = second + static_cast<size_t>(page_align(static_cast<int>(plane / 2)));
  const unsigned char *starts[3] = {frame, frame + second, frame + third};
  const size_t sizes[3] = {plane, plane / 2, plane / 2};
  for (int p = 0; p < 3; ++p) {
    printf("%s plane start = 0x%08x\n", format.planes[p].label, address_of(starts[p]));
    write_bytes(files[format.planes[p].file].file, starts[p], sizes[p]);
  }
  if (format.bayer_view_file >= 0) {
    convert_GBRP_to_Bayer_and_write(gctx, starts[0], starts[1], starts[2],
                                    files[format.bayer_view_file].file);
  }
}

// Reports each file whose writing has failed, once; true when any has.
bool report_failed_files(image_file *files, int nfiles) {
  bool failed = false;
  for (int f = 0; f < nfiles; ++f) {
    int error = write_error_of(files[f].file);
    // A stream error with no noted code is reported as EIO.
    if (error == 0 && ferror(files[f].file)) error = EIO;
    if (error == 0) continue;
    failed = true;
    // Files already reported still count as failed but print nothing again.
    if (files[f].reported) continue;
    files[f].reported = true;
    fflush(stdout);
    // perror prints errno, so the noted code is placed there first.
    errno = error;
    perror(files[f].path);
  }
  return failed;
}

}  // namespace

// Rounds up to a whole number of pages by masking, which needs a power-of-two page size: 76800
// becomes 77824 with 4096-byte pages.
int page_align(int size) {
  int page = getpagesize();
  return (size + page - 1) & -page;
}

// Needs every buffer dequeued and mapped. Checks buffer sizes, opens all files, writes all
// headers, writes each frame in buffer order, then flushes and closes.
int save_image(grab_context *gctx) {
  const pixel_format *format = pixel_format_of_code(gctx->pixelformat);
  if (format == nullptr) {
    printf("??? %d unknown pixel format.\n", static_cast<int>(gctx->pixelformat));
    return -1;
  }
  if (!buffers_hold_frames(gctx, *format)) return -1;

  const int nfiles = format->nfiles;
  // Zeroed, so a file that did not open has a null stream and is skipped when closing.
  image_file files[kMaxImageFiles] = {};
  bool open_failed = false;
  for (int f = 0; f < nfiles; ++f) {
    snprintf(files[f].path, sizeof files[f].path, "%s/%s", kDirectory, format->files[f].name);
    files[f].file = fopen(files[f].path, "wb");
    if (files[f].file == nullptr) open_failed = true;
  }
  // One failed open abandons the save: files already opened are closed and none is written.
  if (open_failed) {
    perror("fopen");
    for (int f = 0; f < nfiles; ++f) {
      if (files[f].file != nullptr) fclose(files[f].file);
    }
    return -1;
  }

  printf("Saving images...");
  fflush(stdout);

  for (int k = 0; k < nfiles; ++k) {
    // Headers go out in the format's header_order, all before any frame data.
    const int f = format->header_order[k];
    write_header(files[f].file, format->files[f].kind, gctx->width, gctx->height, gctx->nr_grab);
  }
  // A failed write stops the saving: what follows would fail the same way.
  bool failed = false;
  for (int i = 0; i < gctx->nr_grab && !failed; ++i) {
    write_frame(gctx, *format, files, static_cast<const unsigned char *>(gctx->buffers[i].start));
    failed = report_failed_files(files, nfiles);
  }
  // The data must have reached the files before the run says it is done.
  for (int f = 0; f < nfiles && !failed; ++f) {
    if (fflush(files[f].file) != 0) note_write_error(files[f].file, errno);
  }
  if (!failed) failed = report_failed_files(files, nfiles);
  if (!failed) puts("done.");

  for (int f = 0; f < nfiles; ++f) {
    // A close error counts only if that file was not already reported, so one fault prints once.
    if (fclose(files[f].file) != 0 && !files[f].reported) {
      failed = true;
      fflush(stdout);
      perror(files[f].path);
    }
    forget_write_error(files[f].file);
  }
  return failed ? -1 : 0;
}
