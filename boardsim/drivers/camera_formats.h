// The capture formats of the PXA camera interface with the OV7720: which
// pixel formats and sizes exist, and how a requested format is adjusted to
// the nearest one the hardware delivers, as VIDIOC_TRY_FMT answers.
#ifndef BOARDSIM_DRIVERS_CAMERA_FORMATS_H
#define BOARDSIM_DRIVERS_CAMERA_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "drivers/camera_uapi.h"

namespace boardsim {
namespace camera {

struct PixelFormatInfo {
  uint32_t code;
  const char *description;
  bool planar;
  bool bayer;
};

// The formats in enumeration order; nullptr past the end.
const PixelFormatInfo *FormatAt(uint32_t index);
const PixelFormatInfo *FindFormat(uint32_t code);

struct FrameSizeInfo {
  uint32_t width;
  uint32_t height;
};
// The sensor's sizes (VGA, then QVGA); nullptr past the end.
const FrameSizeInfo *FrameSizeAt(uint32_t index);

// The format the device is set to.
struct FrameFormat {
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t pixelformat = v4l2rec::kPixFmtUyvy;
};

// The nearest deliverable format.
FrameFormat Deliverable(const FrameFormat &format, size_t page);

// Adjusts pix in place to the nearest deliverable format and fills in
// every field the driver computes.
void AdjustFormat(uapi::pix_format_full_rec &pix, size_t page);

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_FORMATS_H
