/*
 * Snaps requested capture formats to what the sensor delivers, using a table of five pixel formats
 * and two sizes. AdjustFormat keeps a known format code, otherwise falls back to the first format.
 * It picks the size nearest by summed width and height distance, and computes line length, image
 * size and colorspace. Deliverable runs the same adjustment through a scratch record and returns
 * only width, height and format.
 */
#include "drivers/camera_formats.h"

#include "drivers/camera_scene.h"

namespace boardsim {
namespace camera {
namespace {

// Enumeration order; entry 0 also serves as the fallback for unknown codes.
constexpr PixelFormatInfo kFormats[] = {
    {v4l2rec::kPixFmtUyvy, "UYVY 4:2:2", false, false},
    {v4l2rec::kPixFmtYuyv, "YUYV 4:2:2", false, false},
    {v4l2rec::kPixFmtYuv422p, "Planar YUV 4:2:2", true, false},
    {v4l2rec::kPixFmtGrb422, "8-bit Bayer BGBG/GRGR", false, true},
    {v4l2rec::kPixFmtGrb422p, "Planar GRB 4:2:2", true, true},
};

// VGA comes first, so it wins any tie in AdjustFormat.
constexpr FrameSizeInfo kSizes[] = {{640, 480}, {320, 240}};

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

const PixelFormatInfo *FormatAt(uint32_t index) {
  return index < sizeof kFormats / sizeof kFormats[0] ? &kFormats[index] : nullptr;
}

const PixelFormatInfo *FindFormat(uint32_t code) {
  for (const PixelFormatInfo &format : kFormats) {
    if (format.code == code) return &format;
  }
  return nullptr;
}

const FrameSizeInfo *FrameSizeAt(uint32_t index) {
  return index < sizeof kSizes / sizeof kSizes[0] ? &kSizes[index] : nullptr;
}

FrameFormat Deliverable(const FrameFormat &format, size_t page) {
  uapi::pix_format_full_rec pix = {};
  pix.width = format.width;
  pix.height = format.height;
  pix.pixelformat = format.pixelformat;
  AdjustFormat(pix, page);
  return {pix.width, pix.height, pix.pixelformat};
}

void AdjustFormat(uapi::pix_format_full_rec &pix, size_t page) {
  const PixelFormatInfo *format = FindFormat(pix.pixelformat);
  if (format == nullptr) format = &kFormats[0];
  const FrameSizeInfo *best = &kSizes[0];
  for (const FrameSizeInfo &size : kSizes) {
    // The comparison is strict, so ties keep the earlier size: a 480x360 request is 160+120=280
    // from VGA and 160+120=280 from QVGA, so VGA is kept.
    if (Distance(size.width, pix.width) + Distance(size.height, pix.height) <
        Distance(best->width, pix.width) + Distance(best->height, pix.height)) {
      best = &size;
    }
  }
  pix.width = best->width;
  pix.height = best->height;
  pix.pixelformat = format->code;
  // Only progressive frames come from the sensor.
  pix.field = uapi::kFieldNone;
  // Planar formats report one byte per pixel per line, and packed ones two; a 320-wide UYVY frame
  // gives 640.
  pix.bytesperline = format->planar ? pix.width : pix.width * 2;
  pix.sizeimage = static_cast<uint32_t>(FrameSize(format->code, pix.width, pix.height, page));
  // Bayer formats report sRGB, and the YUV ones SMPTE 170M.
  pix.colorspace = format->bayer ? uapi::kColorspaceSrgb : uapi::kColorspaceSmpte170m;
  // The extended fields that follow are valid; encoding, quantization and
  // transfer function are the colorspace's defaults.
  pix.priv = uapi::kPixFmtPrivMagic;
  pix.flags = 0;
  pix.ycbcr_enc = 0;
  pix.quantization = 0;
  pix.xfer_func = 0;
}

}  // namespace camera
}  // namespace boardsim
