// Bayer conversion of GRB422 frames: demosaicking into RGB24 and the
// false-colour view of the mosaic.  Samples are read straight from the
// mapped frame; finished pixels go out through a small block buffer.
#include <stdio.h>

#include "out_buffer.h"
#include "pixtake.h"

namespace {

typedef unsigned char u8;

// Pixel pairs computed per round: a row's worth at the board's sizes.
constexpr unsigned kPairs = 1024;

// The 2x2-window demosaic of mosaic rows 2j and 2j+1.  `line` is frame
// line 2j (cell row j: groups B, G of row 2j+1, R, G of row 2j), `next` is
// frame line 2j+2.  Pairs k and k+1 of a cell row give the two pixels.
void window_rows(const u8 *line, const u8 *next, unsigned pairs, out_buffer *out) {
  for (unsigned done = 0; done < pairs;) {
    unsigned count = pairs - done < kPairs ? pairs - done : kPairs;
    u8 *o = out->room(6 * count);
    const u8 *g = line + 4 * done;
    for (unsigned k = 0; k < count; ++k, g += 4, o += 6) {
      o[0] = g[2];
      o[1] = static_cast<u8>((g[1] + g[3]) >> 1);
      o[2] = g[0];
      o[3] = g[2];
      o[4] = static_cast<u8>((g[3] + g[5]) >> 1);
      o[5] = g[4];
    }
    out->commit(6 * count);
    done += count;
  }
  for (unsigned done = 0; done < pairs;) {
    unsigned count = pairs - done < kPairs ? pairs - done : kPairs;
    u8 *o = out->room(6 * count);
    const u8 *g = line + 4 * done;
    const u8 *n = next + 4 * done;
    for (unsigned k = 0; k < count; ++k, g += 4, n += 4, o += 6) {
      o[0] = g[2];
      o[1] = static_cast<u8>((g[1] + n[3]) >> 1);
      o[2] = n[0];
      o[3] = g[2];
      o[4] = static_cast<u8>((n[3] + g[5]) >> 1);
      o[5] = n[4];
    }
    out->commit(6 * count);
    done += count;
  }
}

// Mosaic sample (r, c) of a packed frame whose lines are `width` pixels.
struct mosaic {
  const u8 *frame;
  unsigned width;
  const u8 *row(unsigned r) const { return frame + static_cast<size_t>(r / 2) * 4 * width; }
};

// Bilinear demosaic of mosaic rows r (odd: red row) and r+1 (even: blue
// row), columns 1 to width-2.  Each row is read through its cell-row line:
// S(r, c) = line(r)[2c + ((r + c) & 1)].
void bilinear_rows(const mosaic &m, unsigned r, out_buffer *out) {
  const unsigned pairs = (m.width - 2) / 2;
  // Red row r: red at odd c (offset 2c), green at even c (offset 2c+1).
  // Blue rows r-1 and r+1: blue at even c (2c), green at odd c (2c+1).
  const u8 *up = m.row(r - 1);
  const u8 *mid = m.row(r);
  const u8 *down = m.row(r + 1);
  const u8 *down2 = m.row(r + 2);
  for (unsigned done = 0; done < pairs;) {
    unsigned count = pairs - done < kPairs ? pairs - done : kPairs;
    u8 *o = out->room(6 * count);
    for (unsigned k = done; k < done + count; ++k, o += 6) {
      const unsigned c = 2 * k + 1;  // red site; c+1 green on the red row
      // Row r is odd: S(r, c odd) at 2c, S(r, c even) at 2c+1.
      // Rows r-1 and r+1 are even: S(even, c odd) at 2c+1, S(even, c even) at 2c.
      const unsigned red = mid[2 * c];
      const unsigned g_left = mid[2 * (c - 1) + 1];
      const unsigned g_right = mid[2 * (c + 1) + 1];
      const unsigned g_up = up[2 * c + 1];
      const unsigned g_down = down[2 * c + 1];
      const unsigned b_ul = up[2 * (c - 1)];
      const unsigned b_ur = up[2 * (c + 1)];
      const unsigned b_dl = down[2 * (c - 1)];
      const unsigned b_dr = down[2 * (c + 1)];
      o[0] = static_cast<u8>(red);
      o[1] = static_cast<u8>((g_left + g_right + g_up + g_down) >> 2);
      o[2] = static_cast<u8>((b_ul + b_ur + b_dl + b_dr) >> 2);
      o[3] = static_cast<u8>((red + mid[2 * (c + 2)]) >> 1);
      o[4] = static_cast<u8>(g_right);
      o[5] = static_cast<u8>((b_ur + b_dr) >> 1);
    }
    out->commit(6 * count);
    done += count;
  }
  // Blue row q = r+1 between red rows r and r+2.
  const u8 *q = down;
  for (unsigned done = 0; done < pairs;) {
    unsigned count = pairs - done < kPairs ? pairs - done : kPairs;
    u8 *o = out->room(6 * count);
    for (unsigned k = done; k < done + count; ++k, o += 6) {
      const unsigned c = 2 * k + 1;  // green on the blue row; c+1 blue site
      const unsigned r_ul = mid[2 * c];
      const unsigned r_ur = mid[2 * (c + 2)];
      const unsigned r_dl = down2[2 * c];
      const unsigned r_dr = down2[2 * (c + 2)];
      const unsigned green = q[2 * c + 1];
      const unsigned g_right = q[2 * (c + 2) + 1];
      const unsigned g_up = mid[2 * (c + 1) + 1];
      const unsigned g_down = down2[2 * (c + 1) + 1];
      const unsigned blue = q[2 * (c + 1)];
      o[0] = static_cast<u8>((r_ul + r_dl) >> 1);
      o[1] = static_cast<u8>(green);
      o[2] = static_cast<u8>((q[2 * (c - 1)] + blue) >> 1);
      o[3] = static_cast<u8>((r_ul + r_ur + r_dl + r_dr) >> 2);
      o[4] = static_cast<u8>((green + g_right + g_up + g_down) >> 2);
      o[5] = static_cast<u8>(blue);
    }
    out->commit(6 * count);
    done += count;
  }
}

// One false-colour pass over a cell row: two pixels per sample pair, the
// sample in its own channel and zero in the others.
void false_colour_pair(const u8 *first, const u8 *second, unsigned step_first, unsigned step_second,
                       int chan_first, int chan_second, unsigned pairs, out_buffer *out) {
  for (unsigned done = 0; done < pairs;) {
    unsigned count = pairs - done < kPairs ? pairs - done : kPairs;
    u8 *o = out->room(6 * count);
    const u8 *a = first + static_cast<size_t>(done) * step_first;
    const u8 *b = second + static_cast<size_t>(done) * step_second;
    for (unsigned k = 0; k < count; ++k, a += step_first, b += step_second, o += 6) {
      o[0] = o[1] = o[2] = o[3] = o[4] = o[5] = 0;
      o[chan_first] = *a;
      o[3 + chan_second] = *b;
    }
    out->commit(6 * count);
    done += count;
  }
}

enum { kRed = 0, kGreen = 1, kBlue = 2 };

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
  if (algo == 0) {
    for (unsigned r = 0; r < h - 2; r += 2) {
      const u8 *line = frame + static_cast<size_t>(r / 2) * 4 * w;
      window_rows(line, line + 4 * static_cast<size_t>(w), (w - 2) / 2, &buffer);
    }
  } else {
    const mosaic m = {frame, w};
    for (unsigned r = 1; r < h - 2; r += 2) bilinear_rows(m, r, &buffer);
  }
}

void convert_BGGR_to_Bayer_and_write(grab_context *gctx, const unsigned char *frame, FILE *out) {
  const unsigned w = gctx->width;
  const size_t end = static_cast<size_t>(w) * gctx->height * 2;
  out_buffer buffer(out);
  for (size_t at = 0; at < end; at += 4 * static_cast<size_t>(w)) {
    const u8 *line = frame + at;
    false_colour_pair(line + 0, line + 3, 4, 4, kBlue, kGreen, w / 2, &buffer);
    false_colour_pair(line + 1, line + 2, 4, 4, kGreen, kRed, w / 2, &buffer);
  }
}

void convert_GBRP_to_Bayer_and_write(grab_context *gctx, const unsigned char *g_plane,
                                     const unsigned char *b_plane, const unsigned char *r_plane,
                                     FILE *out) {
  const unsigned w = gctx->width;
  const size_t end = static_cast<size_t>(w) * gctx->height;
  out_buffer buffer(out);
  const u8 *b = b_plane;
  const u8 *r = r_plane;
  for (size_t at = 0; at < end; at += 2 * static_cast<size_t>(w), b += w, r += w) {
    const u8 *g = g_plane + at;
    false_colour_pair(b, g + 1, 1, 2, kBlue, kGreen, w / 2, &buffer);
    false_colour_pair(g, r, 2, 1, kGreen, kRed, w / 2, &buffer);
  }
}
