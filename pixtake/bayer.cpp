// Bayer conversion of GRB422 frames: demosaicking into RGB24 and the
// false-colour view of the mosaic.  Samples are read straight from the
// mapped frame; finished pixels go out through a block buffer.
//
// A packed frame line is W/2 words, one per group: byte 0 blue and byte 3
// green of the even mosaic row, byte 1 green and byte 2 red of the odd row
// below.  Each pixel pair goes out as three byte pairs (R0 G0, B0 R1, G1 B1).
#include <stdint.h>
#include <stdio.h>

#include "image_kernels.h"
#include "out_buffer.h"
#include "pixtake.h"
#include "vector_kernel.h"

namespace {

typedef unsigned char u8;
typedef group_word word;
typedef byte_pair half;
#define KERNEL PIXTAKE_KERNEL

// Pixel pairs per round: a row's worth at the board's sizes.
constexpr size_t kPairs = 1024;

inline uint32_t b0(uint32_t w) { return group_byte0(w); }
inline uint32_t b1(uint32_t w) { return group_byte1(w); }
inline uint32_t b2(uint32_t w) { return group_byte2(w); }
inline uint32_t b3(uint32_t w) { return group_byte3(w); }
inline uint16_t pack(uint32_t lo, uint32_t hi) { return byte_pair_of(lo, hi); }

// Bilinear, odd (red) mosaic row r: cell line `l` holds rows r-1 and r,
// `n` rows r+1 and r+2.  Pair k: the red site 2k+1 and the green 2k+2.
KERNEL void bilinear_red_row(const word *__restrict l, const word *__restrict n, half *__restrict o,
                             size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t g = l[k], h = l[k + 1], m = n[k], p = n[k + 1];
    const uint32_t green = (b1(g) + b1(h) + b3(g) + b3(m)) >> 2;
    const uint32_t blue = (b0(g) + b0(h) + b0(m) + b0(p)) >> 2;
    o[3 * k] = pack(b2(g), green);
    o[3 * k + 1] = pack(blue, (b2(g) + b2(h)) >> 1);
    o[3 * k + 2] = pack(b1(h), (b0(h) + b0(p)) >> 1);
  }
}

// Bilinear, even (blue) mosaic row r+1 between the same two cell lines.
// Pair k: the green site 2k+1 and the blue 2k+2.
KERNEL void bilinear_blue_row(const word *__restrict l, const word *__restrict n,
                              half *__restrict o, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t g = l[k], h = l[k + 1], m = n[k], p = n[k + 1];
    const uint32_t red = (b2(g) + b2(h) + b2(m) + b2(p)) >> 2;
    const uint32_t green = (b3(m) + b3(p) + b1(h) + b1(p)) >> 2;
    o[3 * k] = pack((b2(g) + b2(m)) >> 1, b3(m));
    o[3 * k + 1] = pack((b0(m) + b0(p)) >> 1, red);
    o[3 * k + 2] = pack(green, b0(p));
  }
}

// Runs a row kernel over `pairs` pixel pairs, a round at a time, straight
// into the output block.
template <typename Kernel>
void emit(out_buffer *out, size_t pairs, Kernel kernel) {
  for (size_t done = 0; done < pairs;) {
    size_t count = pairs - done < kPairs ? pairs - done : kPairs;
    kernel(done, reinterpret_cast<half *>(out->room(6 * count)), count);
    out->commit(6 * count);
    done += count;
  }
}

const word *line_at(const unsigned char *frame, unsigned width, unsigned line) {
  return reinterpret_cast<const word *>(frame + static_cast<size_t>(line) * 4 * width);
}

}  // namespace

void convert_BGGR_to_RGB24_and_write(grab_context *gctx, const unsigned char *frame, FILE *out,
                                     int algo) {
  const unsigned w = gctx->width;
  const unsigned h = gctx->height;
  if (algo != 0 && algo != 1) {
    printf("convert_BGGR_to_RGB24_and_write: unknown algorithm %d\n", algo);
    return;
  }
  out_buffer buffer(out);
  const size_t pairs = (w - 2) / 2;
  const window_rows_fn window_rows = image_kernels().window_rows;
  // Cell line j holds mosaic rows 2j and 2j+1; row pairs start at row algo.
  for (unsigned r = static_cast<unsigned>(algo); r < h - 2; r += 2) {
    const word *l = line_at(frame, w, r / 2);
    const word *n = line_at(frame, w, r / 2 + 1);
    if (algo == 0) {
      unsigned char *o = buffer.room(12 * pairs + kKernelSlack);
      window_rows(l, n, o, o + 6 * pairs, pairs);
      buffer.commit(12 * pairs);
    } else {
      emit(&buffer, pairs,
           [&](size_t k, half *o, size_t c) { bilinear_red_row(l + k, n + k, o, c); });
      emit(&buffer, pairs,
           [&](size_t k, half *o, size_t c) { bilinear_blue_row(l + k, n + k, o, c); });
    }
  }
}

void convert_BGGR_to_Bayer_and_write(grab_context *gctx, const unsigned char *frame, FILE *out) {
  const unsigned w = gctx->width;
  const size_t end = static_cast<size_t>(w) * gctx->height * 2;
  out_buffer buffer(out);
  const false_colour_fn false_colour = image_kernels().false_colour;
  const size_t row = 3 * static_cast<size_t>(w);
  for (size_t at = 0; at < end; at += 4 * static_cast<size_t>(w)) {
    unsigned char *o = buffer.room(2 * row + kKernelSlack);
    false_colour(reinterpret_cast<const uint32_t *>(frame + at), o, o + row, w / 2);
    buffer.commit(2 * row);
  }
}

void convert_GBRP_to_Bayer_and_write(grab_context *gctx, const unsigned char *g_plane,
                                     const unsigned char *b_plane, const unsigned char *r_plane,
                                     FILE *out) {
  const unsigned w = gctx->width;
  const size_t end = static_cast<size_t>(w) * gctx->height;
  out_buffer buffer(out);
  const false_colour_planes_fn view = image_kernels().false_colour_planes;
  const size_t row = 3 * static_cast<size_t>(w);
  const u8 *b = b_plane;
  const u8 *r = r_plane;
  for (size_t at = 0; at < end; at += 2 * static_cast<size_t>(w), b += w, r += w) {
    unsigned char *o = buffer.room(2 * row + kKernelSlack);
    view(g_plane + at, b, r, o, o + row, w / 2);
    buffer.commit(2 * row);
  }
}
