// The board's LCD panel as fbdev describes it: one fixed mode (W x H, 18-bit
// colour packed into three bytes), the screen information it reports, and
// the kernel's rules for setting a mode and panning on a driver whose
// panel cannot change its mode.
#ifndef BOARDSIM_DRIVERS_FB_PANEL_H
#define BOARDSIM_DRIVERS_FB_PANEL_H

#include <linux/fb.h>

#include <cstdint>

namespace boardsim {

class FbPanel {
 public:
  // The driver's name for the panel: fix.id, and the sysfs name.
  static constexpr const char *kId = "pxa27x-lcd";

  FbPanel(unsigned width, unsigned height);

  unsigned Width() const { return width_; }
  unsigned Height() const { return height_; }
  uint32_t SmemLen() const { return width_ * height_ * 3; }

  fb_fix_screeninfo Fixed() const;
  const fb_var_screeninfo &Variable() const { return var_; }

  // FBIOPUT_VSCREENINFO: 0 or minus an errno; var comes back as the mode
  // the panel takes (its own, whatever smaller one was asked for).
  int SetVariable(fb_var_screeninfo &var);
  // FBIOPAN_DISPLAY: the panel's virtual screen is its visible one.
  int Pan(const fb_var_screeninfo &var);

 private:
  fb_var_screeninfo PanelMode() const;

  unsigned width_;
  unsigned height_;
  fb_var_screeninfo var_;
};

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_FB_PANEL_H
