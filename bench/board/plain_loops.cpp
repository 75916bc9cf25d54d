/*
 * Scalar add, subtract and 1-D filter loops that the board benchmark runs in place of the library.
 * Each public arithmetic entry point picks a template instance once per call from the scale's
 * sign, and the row loops raise negative results to 0 before Scale rounds, shifts and caps each
 * sample. Both filters go through FilterAny, which reverses the kernel, builds a Divisor and then
 * runs the shift or the reciprocal instance of Filter. The row and column filters differ only in
 * the byte distance between taps and the offset of the first tap.
 */
#include "plain_loops.h"

namespace {

// Saturate caps only at 255, because every caller has already raised negative values to 0. Clamp
// serves filter results, which can be negative.
inline uint8_t Saturate(int v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One loop per sign of the scale factor, as a user would write it: the loop
// body carries no test of the scale.
enum class Sign { kZero, kRight, kLeft };

// kRight rounds half up: with scale 1, 3 becomes (3 + 1) >> 1 = 2 and 510 becomes 255. kLeft
// multiplies by 2^-scale before capping: 200 with scale -1 gives 400, which is stored as 255.
template <Sign sign>
inline uint8_t Scale(int v, int scale, int half) {
  if constexpr (sign == Sign::kZero) return Saturate(v);
  if constexpr (sign == Sign::kRight) return Saturate((v + half) >> scale);
  return Saturate(v << -scale);
}

template <Sign sign, bool add>
void ImageRows(const uint8_t *src1, int src1Step, const uint8_t *src2, int src2Step, uint8_t *dst,
               int dstStep, int bytes, int height, int scale) {
  // half is 2^(scale-1) for a positive scale and is unused otherwise.
  const int half = scale > 0 ? 1 << (scale - 1) : 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < bytes; ++x) {
      int v;
      if (add) {
        // The sum of two bytes is 0..510, so it needs no lower bound.
        v = src1[x] + src2[x];
      } else {
        // Image subtraction takes src1 from src2 and raises negatives to 0 before scaling, so the
        // left shift never sees a negative value.
        v = src2[x] - src1[x];
        if (v < 0) v = 0;
      }
      dst[x] = Scale<sign>(v, scale, half);
    }
    src1 += src1Step;
    src2 += src2Step;
    dst += dstStep;
  }
}

template <Sign sign, bool add>
void ConstRows(const uint8_t *src, int srcStep, const uint8_t *value, int channels, uint8_t *dst,
               int dstStep, int width, int height, int scale) {
  const int half = scale > 0 ? 1 << (scale - 1) : 0;
  // With one channel, c1 and c2 repeat value[0], so value then needs only one element.
  const int c0 = value[0], c1 = value[channels == 3 ? 1 : 0], c2 = value[channels == 3 ? 2 : 0];
  for (int y = 0; y < height; ++y) {
    if (channels == 1) {
      for (int x = 0; x < width; ++x) {
        // Constant subtraction is src minus value, the opposite order from image subtraction.
        int v = add ? src[x] + c0 : src[x] - c0;
        if (v < 0) v = 0;
        dst[x] = Scale<sign>(v, scale, half);
      }
    } else {
      // x counts bytes, 3 per pixel, and each channel gets its own constant.
      for (int x = 0; x < 3 * width; x += 3) {
        int v0 = add ? src[x] + c0 : src[x] - c0;
        int v1 = add ? src[x + 1] + c1 : src[x + 1] - c1;
        int v2 = add ? src[x + 2] + c2 : src[x + 2] - c2;
        if (v0 < 0) v0 = 0;
        if (v1 < 0) v1 = 0;
        if (v2 < 0) v2 = 0;
        dst[x] = Scale<sign>(v0, scale, half);
        dst[x + 1] = Scale<sign>(v1, scale, half);
        dst[x + 2] = Scale<sign>(v2, scale, half);
      }
    }
    src += srcStep;
    dst += dstStep;
  }
}

template <bool add>
void Image(const uint8_t *src1, int src1Step, const uint8_t *src2, int src2Step, uint8_t *dst,
           int dstStep, int bytes, int height, int scale) {
  // The scale is tested once per call, here, and not per sample. The zero case passes a literal 0
  // since kZero ignores it.
  if (scale == 0) {
    ImageRows<Sign::kZero, add>(src1, src1Step, src2, src2Step, dst, dstStep, bytes, height, 0);
  } else if (scale > 0) {
    ImageRows<Sign::kRight, add>(src1, src1Step, src2, src2Step, dst, dstStep, bytes, height,
                                 scale);
  } else {
    ImageRows<Sign::kLeft, add>(src1, src1Step, src2, src2Step, dst, dstStep, bytes, height, scale);
  }
}

template <bool add>
void Const(const uint8_t *src, int srcStep, const uint8_t *value, int channels, uint8_t *dst,
           int dstStep, int width, int height, int scale) {
  if (scale == 0) {
    ConstRows<Sign::kZero, add>(src, srcStep, value, channels, dst, dstStep, width, height, 0);
  } else if (scale > 0) {
    ConstRows<Sign::kRight, add>(src, srcStep, value, channels, dst, dstStep, width, height, scale);
  } else {
    ConstRows<Sign::kLeft, add>(src, srcStep, value, channels, dst, dstStep, width, height, scale);
  }
}

// The library's divisor rule: a power of two rounds half up; any other
// divisor multiplies by its rounded reciprocal and keeps the upper 32 bits.
struct Divisor {
  // For a power-of-two divisor, shift becomes its log2: 16 gives 4 and 1 gives 0. mult then stays
  // 0, and FilterAny uses that to choose the shift instance.
  int shift = 0;
  int64_t mult = 0;
  explicit Divisor(int divisor) {
    if ((divisor & (divisor - 1)) == 0) {
      while ((1 << shift) < divisor) ++shift;
    } else {
      const uint64_t d = static_cast<uint64_t>(divisor);
      // Example, divisor 3: 2^32 = 3 x 1431655765 + 1, and 2 x 1 is not above 3, so mult =
      // 1431655765. q is at least 1 for any positive int divisor, so mult is nonzero whenever this
      // branch runs.
      const uint64_t q = (uint64_t{1} << 32) / d, r = (uint64_t{1} << 32) % d;
      mult = static_cast<int64_t>(2 * r > d ? q + 1 : q);
    }
  }
};

// Output row by row; `tap` is the distance in bytes between the source bytes
// of neighbouring taps, `first` the offset of kernel[taps - 1]'s byte.
template <bool reciprocal>
void Filter(const uint8_t *src, int srcStep, uint8_t *dst, int dstStep, int bytes, int height,
            const int32_t *kernel, int taps, int tap, int first, const Divisor &div) {
  // half rounds the shift case to nearest; it is 0 for divisor 1.
  const int half = div.shift > 0 ? 1 << (div.shift - 1) : 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < bytes; ++x) {
      const uint8_t *s = src + x + first;
      int sum = 0;
      // kernel is the reversed copy here, so kernel[0] weighs the byte at s and each later tap the
      // byte tap bytes further on.
      for (int k = 0; k < taps; ++k) sum += kernel[k] * s[k * tap];
      int v;
      if (reciprocal) {
        // Adding 2^31 before the shift rounds the product to nearest: sum 9 with divisor 3 gives
        // (9 x 1431655765 + 2^31) >> 32 = 3.
        v = static_cast<int>((sum * div.mult + (int64_t{1} << 31)) >> 32);
      } else {
        // Example: sum 24 with divisor 16 gives (24 + 8) >> 4 = 2.
        v = (sum + half) >> div.shift;
      }
      // Kernels with negative taps can give negative sums, and Clamp stores those as 0.
      dst[x] = Clamp(v);
    }
    src += srcStep;
    dst += dstStep;
  }
}

void FilterAny(const uint8_t *src, int srcStep, uint8_t *dst, int dstStep, int bytes, int height,
               const int32_t *kernel, int taps, int tap, int first, int divisor) {
  // Reversed once, so taps and source bytes advance together.
  int32_t reversed[64];
  // More than 64 taps would overrun reversed, so the function returns without writing dst.
  if (taps > 64) return;
  for (int k = 0; k < taps; ++k) reversed[k] = kernel[taps - 1 - k];
  kernel = reversed;
  const Divisor div(divisor);
  // mult is nonzero only for divisors that aren't powers of two.
  if (div.mult != 0) {
    Filter<true>(src, srcStep, dst, dstStep, bytes, height, kernel, taps, tap, first, div);
  } else {
    Filter<false>(src, srcStep, dst, dstStep, bytes, height, kernel, taps, tap, first, div);
  }
}

}  // namespace

void PlainAddImage(const uint8_t *src1, int src1Step, const uint8_t *src2, int src2Step,
                   uint8_t *dst, int dstStep, int bytes, int height, int scale) {
  Image<true>(src1, src1Step, src2, src2Step, dst, dstStep, bytes, height, scale);
}

void PlainSubImage(const uint8_t *src1, int src1Step, const uint8_t *src2, int src2Step,
                   uint8_t *dst, int dstStep, int bytes, int height, int scale) {
  Image<false>(src1, src1Step, src2, src2Step, dst, dstStep, bytes, height, scale);
}

void PlainAddConst(const uint8_t *src, int srcStep, const uint8_t *value, int channels,
                   uint8_t *dst, int dstStep, int width, int height, int scale) {
  Const<true>(src, srcStep, value, channels, dst, dstStep, width, height, scale);
}

void PlainSubConst(const uint8_t *src, int srcStep, const uint8_t *value, int channels,
                   uint8_t *dst, int dstStep, int width, int height, int scale) {
  Const<false>(src, srcStep, value, channels, dst, dstStep, width, height, scale);
}

// Output x weighs source x + anchor - k with kernel[k]: kernel[taps - 1]
// takes the leftmost (or topmost) byte.
void PlainFilterRow(const uint8_t *src, int srcStep, uint8_t *dst, int dstStep, int width,
                    int height, int channels, const int32_t *kernel, int taps, int anchor,
                    int divisor) {
  // Row taps of one channel are channels bytes apart. With taps 3, anchor 1 and three channels,
  // first is -3, so output byte x reads bytes x - 3, x and x + 3 of its row.
  FilterAny(src, srcStep, dst, dstStep, width * channels, height, kernel, taps, channels,
            (anchor - taps + 1) * channels, divisor);
}

void PlainFilterColumn(const uint8_t *src, int srcStep, uint8_t *dst, int dstStep, int width,
                       int height, int channels, const int32_t *kernel, int taps, int anchor,
                       int divisor) {
  // Column taps are one source row apart, and the first tap lies taps - 1 - anchor rows above the
  // output row: 2 rows for taps 5, anchor 2.
  FilterAny(src, srcStep, dst, dstStep, width * channels, height, kernel, taps, srcStep,
            (anchor - taps + 1) * srcStep, divisor);
}
