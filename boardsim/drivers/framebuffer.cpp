// The board's LCD as the kernel's fbdev presents it on /dev/fb0: an 18-bit
// panel whose pixels are packed into three bytes each (bits 0-5 blue, 6-11
// green, 12-17 red, low byte first) behind a driver with one fixed mode.
// The frame-buffer memory belongs to the display, not to a process: it
// lives in the root folder, so what one program drew the next one reads,
// through a mapping or read(); the screen information, blanking and colour
// map are the process's own.  Whenever the program blanks the display or
// lets go of a mapping, the screen can be written out as a picture.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/device_memory.h"
#include "core/driver.h"
#include "core/user_memory.h"
#include "drivers/fb_colormap.h"
#include "drivers/fb_panel.h"
#include "drivers/fb_screen_files.h"

namespace boardsim {
namespace {

constexpr unsigned kFbMajor = 29;
// The panel refreshes 60 times a second; a wait for the next refresh on a
// blanked panel (controller off) gives up after this long.
constexpr long kFrameNanoseconds = 1000000000L / 60;
constexpr long kVsyncTimeoutNanoseconds = 50000000L;
// The most a colour map request may ask the kernel to allocate.
constexpr uint64_t kMaxColormapBytes = 4 << 20;

const char *BlankName(int level) {
  switch (level) {
    case FB_BLANK_UNBLANK:
      return "unblank";
    case FB_BLANK_NORMAL:
      return "normal";
    case FB_BLANK_VSYNC_SUSPEND:
      return "vsync_suspend";
    case FB_BLANK_HSYNC_SUSPEND:
      return "hsync_suspend";
    case FB_BLANK_POWERDOWN:
      return "powerdown";
    default:
      return nullptr;
  }
}

class Framebuffer : public Driver {
 public:
  bool Claims(const std::string &path) const override { return path == "/dev/fb0"; }

  bool DeviceNumber(const std::string &path, unsigned &major, unsigned &minor) const override {
    if (!Claims(path)) return false;
    major = kFbMajor;
    minor = 0;
    return true;
  }

  std::string NodeName(const std::string &path) const override {
    (void)path;
    return FbPanel::kId;
  }

  int Open(OpenFile &file) override {
    (void)file;
    std::lock_guard<std::mutex> lock(mutex_);
    return LoadOnce();
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {
        BOARDSIM_REQUEST(FBIOGET_FSCREENINFO), BOARDSIM_REQUEST(FBIOGET_VSCREENINFO),
        BOARDSIM_REQUEST(FBIOPUT_VSCREENINFO), BOARDSIM_REQUEST(FBIOPAN_DISPLAY),
        BOARDSIM_REQUEST(FBIOGETCMAP),         BOARDSIM_REQUEST(FBIOPUTCMAP),
        BOARDSIM_REQUEST(FBIO_WAITFORVSYNC),   BOARDSIM_REQUEST(FBIOBLANK)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    (void)file;
    if (request == FBIO_WAITFORVSYNC) return WaitForVsync(arg, record);
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
      case FBIOGET_FSCREENINFO: {
        fb_fix_screeninfo fix = panel_->Fixed();
        if (int err = CopyToUser(arg, &fix, sizeof fix)) return -err;
        record.Add("id", std::string(fix.id, strnlen(fix.id, sizeof fix.id)))
            .Add("smem_start", fix.smem_start)
            .Add("smem_len", fix.smem_len)
            .Add("type", fix.type)
            .Add("visual", fix.visual)
            .Add("line_length", fix.line_length)
            .Add("mmio_start", fix.mmio_start)
            .Add("mmio_len", fix.mmio_len);
        return 0;
      }
      case FBIOGET_VSCREENINFO: {
        const fb_var_screeninfo &var = panel_->Variable();
        if (int err = CopyToUser(arg, &var, sizeof var)) return -err;
        AddVariable(record, var);
        return 0;
      }
      case FBIOPUT_VSCREENINFO: {
        fb_var_screeninfo var;
        if (int err = CopyFromUser(&var, arg, sizeof var)) return -err;
        AddVariable(record, var);
        int ret = panel_->SetVariable(var);
        // The mode the panel took goes back to the caller.
        if (ret == 0 && CopyToUser(arg, &var, sizeof var) != 0) return -EFAULT;
        return ret;
      }
      case FBIOPAN_DISPLAY: {
        fb_var_screeninfo var;
        if (int err = CopyFromUser(&var, arg, sizeof var)) return -err;
        record.Add("xoffset", var.xoffset).Add("yoffset", var.yoffset).Add("vmode", var.vmode);
        int ret = panel_->Pan(var);
        if (ret == 0 && CopyToUser(arg, &var, sizeof var) != 0) return -EFAULT;
        return ret;
      }
      case FBIOGETCMAP:
      case FBIOPUTCMAP: {
        fb_cmap cmap;
        if (int err = CopyFromUser(&cmap, arg, sizeof cmap)) return -err;
        record.Add("start", cmap.start).Add("len", cmap.len);
        return request == FBIOGETCMAP ? GetColormap(cmap) : PutColormap(cmap);
      }
      case FBIOBLANK: {
        // The kernel takes the level from the low bits of the argument.
        int level = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
        record.Add("blank", level);
        const char *name = BlankName(level);
        if (name == nullptr) return -EINVAL;
        blank_ = level;
        record.Add("state", name);
        if (level != FB_BLANK_UNBLANK) WriteScreenFiles(options_, memory_.Data());
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }

  int Map(OpenFile &file, size_t length, int prot, int flags, off_t offset, void **addr,
          Json &record) override {
    (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_.MapForProgram(file, length, prot, flags, offset, addr);
  }

  int Unmap(const Mapping &mapping, Json &record) override {
    (void)mapping, (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    WriteScreenFiles(options_, memory_.Data());
    return 0;
  }

  // read() and write() as fb_read and fb_write: within smem_len, 0 at the
  // end for a read; a write that starts past the end is EFBIG, one that
  // starts at the end ENOSPC, one that runs over it is cut short.
  long Read(OpenFile &file, uint8_t *out, size_t count, long long *position,
            Json &record) override {
    (void)file, (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = static_cast<unsigned long long>(*position);
    const size_t total = SmemLen();
    if (at >= total) return 0;
    if (count > total - at) count = total - static_cast<size_t>(at);
    memcpy(out, memory_.Data() + at, count);
    *position += static_cast<long long>(count);
    return static_cast<long>(count);
  }

  long Write(OpenFile &file, const uint8_t *in, size_t count, long long *position,
             Json &record) override {
    (void)file, (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = static_cast<unsigned long long>(*position);
    const size_t total = SmemLen();
    if (at > total) return -EFBIG;
    long err = 0;
    if (count > total) {
      err = -EFBIG;
      count = total;
    }
    if (count > total - at) {
      if (err == 0) err = -ENOSPC;
      count = total - static_cast<size_t>(at);
    }
    if (count == 0) return err;
    memcpy(memory_.Data() + at, in, count);
    *position += static_cast<long long>(count);
    return static_cast<long>(count);
  }

  // The node's size is 0, as for every character device.
  long long Seek(OpenFile &file, long long offset, int whence, Json &record) override {
    (void)record;
    long long to = offset;
    switch (whence) {
      case SEEK_SET:
      case SEEK_END:
        break;
      case SEEK_CUR:
        to = file.position + offset;
        break;
      case SEEK_DATA:
      case SEEK_HOLE:
        return -ENXIO;
      default:
        return -EINVAL;
    }
    if (to < 0) return -EINVAL;
    file.position = to;
    return to;
  }

  bool Positional() const override { return true; }

  void ExitState(Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (memory_.IsOpen()) record.Add("fb_blank", BlankName(blank_));
  }

 private:
  uint32_t SmemLen() const { return panel_->SmemLen(); }

  int LoadOnce() {
    if (memory_.IsOpen()) return 0;
    options_ = ReadFbOptions();
    panel_ = std::make_unique<FbPanel>(options_.width, options_.height);
    return memory_.Open("fb0", SmemLen());
  }

  static void AddVariable(Json &record, const fb_var_screeninfo &var) {
    record.Add("xres", var.xres)
        .Add("yres", var.yres)
        .Add("xoffset", var.xoffset)
        .Add("yoffset", var.yoffset)
        .Add("bits_per_pixel", var.bits_per_pixel)
        .Add("grayscale", var.grayscale)
        .Add("activate", var.activate);
  }

  long GetColormap(const fb_cmap &cmap) {
    uint32_t first = 0;
    uint32_t to = 0;
    uint32_t count = 0;
    if (int err = FbColormap::Overlap(cmap.start, cmap.len, &first, &to, &count)) return -err;
    const size_t bytes = count * sizeof(uint16_t);
    if (CopyToUser(cmap.red + to, colormap_.Red() + first, bytes) != 0 ||
        CopyToUser(cmap.green + to, colormap_.Green() + first, bytes) != 0 ||
        CopyToUser(cmap.blue + to, colormap_.Blue() + first, bytes) != 0) {
      return -EFAULT;
    }
    // The map has no transparency; a transp array is left as it is.
    return 0;
  }

  long PutColormap(const fb_cmap &cmap) {
    // The kernel sizes its copy in an int and takes start as one.
    const uint64_t bytes = uint64_t{cmap.len} * sizeof(uint16_t);
    if (bytes > INT_MAX) return -E2BIG;
    if (bytes > kMaxColormapBytes) return -ENOMEM;
    std::vector<uint16_t> red(cmap.len);
    std::vector<uint16_t> green(cmap.len);
    std::vector<uint16_t> blue(cmap.len);
    std::vector<uint16_t> transp(cmap.transp != nullptr ? cmap.len : 0);
    if (CopyFromUser(red.data(), cmap.red, bytes) != 0 ||
        CopyFromUser(green.data(), cmap.green, bytes) != 0 ||
        CopyFromUser(blue.data(), cmap.blue, bytes) != 0 ||
        (cmap.transp != nullptr && CopyFromUser(transp.data(), cmap.transp, bytes) != 0)) {
      return -EFAULT;
    }
    if (cmap.start > INT_MAX) return -EINVAL;
    // Entries past the pseudo palette are refused one by one, silently.
    for (uint32_t i = 0; i < cmap.len && cmap.start + i < FbColormap::kEntries; ++i) {
      colormap_.Red()[cmap.start + i] = red[i];
      colormap_.Green()[cmap.start + i] = green[i];
      colormap_.Blue()[cmap.start + i] = blue[i];
    }
    return 0;
  }

  long WaitForVsync(void *arg, Json &record) {
    uint32_t crtc = 0;
    if (CopyFromUser(&crtc, arg, sizeof crtc)) return -EFAULT;
    record.Add("crtc", crtc);
    if (crtc != 0) return -ENODEV;
    bool lit = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lit = blank_ == FB_BLANK_UNBLANK;
    }
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long wait = kVsyncTimeoutNanoseconds;
    if (lit) wait = kFrameNanoseconds - (now.tv_nsec % kFrameNanoseconds);
    const timespec pause = {0, wait};
    nanosleep(&pause, nullptr);
    return lit ? 0 : -ETIMEDOUT;
  }
  std::mutex mutex_;
  FbOptions options_;
  std::unique_ptr<FbPanel> panel_;
  FbColormap colormap_;
  DeviceMemory memory_;
  int blank_ = FB_BLANK_UNBLANK;
};

Framebuffer g_framebuffer;
const DriverRegistrar kRegistered(&g_framebuffer);

}  // namespace
}  // namespace boardsim
