#include "drivers/fb_panel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace boardsim {
namespace {

// Where the display memory and the LCD controller's registers sit in the
// processor's physical address space.
constexpr unsigned long kMemoryBase = 0xa3e00000UL;
constexpr unsigned long kRegisterBase = 0x44000000UL;
constexpr uint32_t kRegisterLength = 0x10000;
constexpr uint32_t kBitsPerPixel = 24;

// The fields that make a video mode, as the kernel compares modes.
bool SameMode(const fb_var_screeninfo &a, const fb_var_screeninfo &b) {
  return a.xres == b.xres && a.yres == b.yres && a.pixclock == b.pixclock &&
         a.left_margin == b.left_margin && a.right_margin == b.right_margin &&
         a.upper_margin == b.upper_margin && a.lower_margin == b.lower_margin &&
         a.hsync_len == b.hsync_len && a.vsync_len == b.vsync_len && a.sync == b.sync &&
         a.vmode == b.vmode;
}

}  // namespace

FbPanel::FbPanel(unsigned width, unsigned height)
    : width_(width), height_(height), var_(PanelMode()) {}

fb_var_screeninfo FbPanel::PanelMode() const {
  fb_var_screeninfo var;
  memset(&var, 0, sizeof var);
  var.xres = var.xres_virtual = width_;
  var.yres = var.yres_virtual = height_;
  var.bits_per_pixel = kBitsPerPixel;
  var.blue = {0, 6, 0};
  var.green = {6, 6, 0};
  var.red = {12, 6, 0};
  var.activate = FB_ACTIVATE_NOW;
  // A panel with a 0.11 mm dot pitch, driven with VGA-like blanking
  // intervals at 60 frames a second.
  var.width = width_ * 11 / 100;
  var.height = height_ * 11 / 100;
  var.left_margin = 48;
  var.right_margin = 16;
  var.hsync_len = 96;
  var.upper_margin = 33;
  var.lower_margin = 10;
  var.vsync_len = 2;
  const unsigned long long dots_per_second =
      60ULL * (width_ + 48 + 16 + 96) * (height_ + 33 + 10 + 2);
  var.pixclock = static_cast<uint32_t>(1000000000000ULL / dots_per_second);
  var.vmode = FB_VMODE_NONINTERLACED;
  return var;
}

fb_fix_screeninfo FbPanel::Fixed() const {
  fb_fix_screeninfo fix;
  memset(&fix, 0, sizeof fix);
  snprintf(fix.id, sizeof fix.id, "%s", kId);
  fix.smem_start = kMemoryBase;
  fix.smem_len = SmemLen();
  fix.type = FB_TYPE_PACKED_PIXELS;
  fix.visual = FB_VISUAL_TRUECOLOR;
  fix.line_length = width_ * 3;
  fix.mmio_start = kRegisterBase;
  fix.mmio_len = kRegisterLength;
  fix.accel = FB_ACCEL_NONE;
  return fix;
}

int FbPanel::SetVariable(fb_var_screeninfo &var) {
  if ((var.activate & FB_ACTIVATE_INV_MODE) != 0) {
    // Dropping a mode from the list: never the one in use.
    return SameMode(var, var_) ? -EINVAL : 0;
  }
  if ((var.activate & FB_ACTIVATE_FORCE) == 0 && memcmp(&var, &var_, sizeof var) == 0) return 0;
  if (var.xres < 8 || var.yres < 8) return -EINVAL;
  // The smallest mode at least as large and as deep as the request; this
  // panel has just the one.
  if (var.xres > width_ || var.yres > height_ || var.bits_per_pixel > kBitsPerPixel) {
    return -EINVAL;
  }
  const uint32_t activate = var.activate;
  var = PanelMode();
  var.activate = activate;
  if ((activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_NOW) return 0;
  var_ = var;
  return 0;
}

int FbPanel::Pan(const fb_var_screeninfo &var) {
  // No pan steps: only the origin is a valid offset.
  if (var.xoffset != 0 || var.yoffset != 0) return -EINVAL;
  var_.xoffset = 0;
  var_.yoffset = 0;
  if ((var.vmode & FB_VMODE_YWRAP) != 0) {
    var_.vmode |= FB_VMODE_YWRAP;
  } else {
    var_.vmode &= ~FB_VMODE_YWRAP;
  }
  return 0;
}

}  // namespace boardsim
