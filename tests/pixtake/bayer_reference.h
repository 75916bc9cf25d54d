// Straightforward restatements of the image-file contents, one sample or
// pixel at a time, that the tests compare pixtake's output with.
#ifndef TESTS_PIXTAKE_BAYER_REFERENCE_H
#define TESTS_PIXTAKE_BAYER_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pixref {

// Mosaic sample (r, c) of a packed GRB422 frame W pixels wide.
inline unsigned Sample(const uint8_t *frame, unsigned w, unsigned r, unsigned c) {
  return frame[static_cast<size_t>(r / 2) * 4 * w + 2 * c + ((r + c) % 2)];
}

inline void Put(std::string &out, unsigned r, unsigned g, unsigned b) {
  out += static_cast<char>(r);
  out += static_cast<char>(g);
  out += static_cast<char>(b);
}

// Demosaicked picture of algorithm 0 (2x2 window) or 1 (bilinear).
inline std::string Demosaic(const uint8_t *f, unsigned w, unsigned h, int algo) {
  std::string out;
  auto s = [&](unsigned r, unsigned c) { return Sample(f, w, r, c); };
  for (unsigned r = algo; r < h - 2 + algo; ++r) {
    for (unsigned c = algo; c < w - 2 + algo; ++c) {
      const bool even_r = r % 2 == 0;
      const bool even_c = c % 2 == 0;
      if (algo == 0) {
        if (even_r && even_c) {
          Put(out, s(r + 1, c + 1), (s(r + 1, c) + s(r, c + 1)) / 2, s(r, c));
        } else if (even_r) {
          Put(out, s(r + 1, c), (s(r, c) + s(r + 1, c + 1)) / 2, s(r, c + 1));
        } else if (even_c) {
          Put(out, s(r, c + 1), (s(r, c) + s(r + 1, c + 1)) / 2, s(r + 1, c));
        } else {
          Put(out, s(r, c), (s(r + 1, c) + s(r, c + 1)) / 2, s(r + 1, c + 1));
        }
        continue;
      }
      const unsigned cross = (s(r, c - 1) + s(r, c + 1) + s(r - 1, c) + s(r + 1, c)) / 4;
      const unsigned diag =
          (s(r - 1, c - 1) + s(r - 1, c + 1) + s(r + 1, c - 1) + s(r + 1, c + 1)) / 4;
      const unsigned horiz = (s(r, c - 1) + s(r, c + 1)) / 2;
      const unsigned vert = (s(r - 1, c) + s(r + 1, c)) / 2;
      if (!even_r && !even_c) {
        Put(out, s(r, c), cross, diag);
      } else if (!even_r) {
        Put(out, horiz, s(r, c), vert);
      } else if (!even_c) {
        Put(out, vert, s(r, c), horiz);
      } else {
        Put(out, diag, cross, s(r, c));
      }
    }
  }
  return out;
}

// Colour of mosaic site (r, c): 0 red, 1 green, 2 blue.
inline int Channel(unsigned r, unsigned c) {
  if (r % 2 == 0) return c % 2 == 0 ? 2 : 1;
  return c % 2 == 0 ? 1 : 0;
}

inline std::string FalseColour(unsigned w, unsigned h,
                               unsigned (*sample)(const void *, unsigned, unsigned, unsigned),
                               const void *ctx) {
  std::string out;
  for (unsigned r = 0; r < h; ++r) {
    for (unsigned c = 0; c < w; ++c) {
      unsigned rgb[3] = {0, 0, 0};
      rgb[Channel(r, c)] = sample(ctx, w, r, c);
      Put(out, rgb[0], rgb[1], rgb[2]);
    }
  }
  return out;
}

// False-colour view of a packed frame.
inline std::string FalseColourPacked(const uint8_t *f, unsigned w, unsigned h) {
  return FalseColour(
      w, h,
      [](const void *ctx, unsigned width, unsigned r, unsigned c) {
        return Sample(static_cast<const uint8_t *>(ctx), width, r, c);
      },
      f);
}

struct Planes {
  const uint8_t *g, *b, *r;
};

// False-colour view of a planar frame: line 2j of each plane for rows 2j, 2j+1.
inline std::string FalseColourPlanar(const Planes &p, unsigned w, unsigned h) {
  return FalseColour(
      w, h,
      [](const void *ctx, unsigned width, unsigned r, unsigned c) -> unsigned {
        const Planes &pl = *static_cast<const Planes *>(ctx);
        const size_t line = r / 2 * 2;
        switch (Channel(r, c)) {
          case 2:
            return pl.b[line * (width / 2) + c / 2];
          case 0:
            return pl.r[line * (width / 2) + c / 2];
          default:
            return pl.g[line * width + c];  // both greens of a cell share line 2j
        }
      },
      &p);
}

// Bytes k of every four-byte group of a packed frame, in order.
inline std::string GroupBytes(const uint8_t *f, size_t size, int k0, int k1 = -1) {
  std::string out;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    out += static_cast<char>(f[at + k0]);
    if (k1 >= 0) out += static_cast<char>(f[at + k1]);
  }
  return out;
}

}  // namespace pixref

#endif  // TESTS_PIXTAKE_BAYER_REFERENCE_H
