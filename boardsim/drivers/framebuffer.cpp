// The board's LCD as the kernel's fbdev presents it on /dev/fb0: an 18-bit
// panel whose pixels are packed into three bytes each (bits 0-5 blue, 6-11
// green, 12-17 red, low byte first), screen-information and blanking
// requests, and a mapping of the frame-buffer memory.  The memory belongs to
// the display, not to a mapping: it keeps what was drawn across unmaps, and
// can be written out as a picture whenever the program blanks the display or
// lets go of the memory.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/driver.h"
#include "core/options.h"
#include "drivers/fb_colormap.h"
#include "drivers/fb_panel.h"

namespace boardsim {
namespace {

constexpr long long kMaxSide = 4096;
constexpr unsigned kDefaultWidth = 640;
constexpr unsigned kDefaultHeight = 480;
// The panel refreshes 60 times a second; a wait for the next refresh on a
// blanked panel (controller off) gives up after this long.
constexpr long kFrameNanoseconds = 1000000000L / 60;
constexpr long kVsyncTimeoutNanoseconds = 50000000L;

// Copies between the program's memory and the driver's; false for a bad
// pointer, which the kernel answers with EFAULT.
bool FromUser(void *to, const void *from, size_t size) {
  if (size == 0) return true;
  if (from == nullptr) return false;
  memcpy(to, from, size);
  return true;
}
bool ToUser(void *to, const void *from, size_t size) {
  if (size == 0) return true;
  if (to == nullptr) return false;
  memcpy(to, from, size);
  return true;
}

// The most a colour map request may ask the kernel to allocate.
constexpr uint64_t kMaxColormapBytes = 4 << 20;

bool ParseSize(const std::string &text, unsigned &width, unsigned &height) {
  std::string rest;
  std::string w = Split(text, 'x', rest);
  long long x = 0;
  long long y = 0;
  if (!ParseInt(w, x) || !ParseInt(rest, y)) return false;
  if (x < 1 || x > kMaxSide || y < 1 || y > kMaxSide) return false;
  width = static_cast<unsigned>(x);
  height = static_cast<unsigned>(y);
  return true;
}

std::string CheckSize(const std::string &text) {
  unsigned width = 0;
  unsigned height = 0;
  return ParseSize(text, width, height) ? "" : "expected WIDTHxHEIGHT, each 1..4096";
}

std::string CheckFile(const std::string &text) { return text.empty() ? "needs a file name" : ""; }

const OptionRegistrar kSize({"fb", "WxH", "size of the LCD behind /dev/fb0 (default 640x480)",
                             false, &CheckSize});
const OptionRegistrar kDump({"fb-dump", "FILE",
                             "write what the LCD shows as a PPM picture whenever the program "
                             "blanks it or unmaps its memory",
                             false, &CheckFile});
const OptionRegistrar kRaw(
    {"fb-raw", "FILE",
     "write the raw frame-buffer memory (smem_len bytes) at the same moments "
     "as --fb-dump",
     false, &CheckFile});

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

// Writes the whole buffer with the kernel's own calls: the file is the
// user's, named by a path the runner made absolute, and must not go through
// the /var/tmp redirection or the fault rules meant for the program.
bool WriteFile(const std::string &path, const std::string &head, const uint8_t *data, size_t size) {
  int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) return false;
  bool ok = true;
  const uint8_t *parts[2] = {reinterpret_cast<const uint8_t *>(head.data()), data};
  const size_t sizes[2] = {head.size(), size};
  for (int i = 0; i < 2 && ok; ++i) {
    size_t done = 0;
    while (done < sizes[i]) {
      long n = syscall(SYS_write, fd, parts[i] + done, sizes[i] - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  syscall(SYS_close, fd);
  return ok;
}

class Framebuffer : public Driver {
 public:
  bool Claims(const std::string &path) const override { return path == "/dev/fb0"; }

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
        if (!ToUser(arg, &fix, sizeof fix)) return -EFAULT;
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
        if (!ToUser(arg, &var, sizeof var)) return -EFAULT;
        AddVariable(record, var);
        return 0;
      }
      case FBIOPUT_VSCREENINFO: {
        fb_var_screeninfo var;
        if (!FromUser(&var, arg, sizeof var)) return -EFAULT;
        AddVariable(record, var);
        int ret = panel_->SetVariable(var);
        // The mode the panel took goes back to the caller.
        if (ret == 0 && !ToUser(arg, &var, sizeof var)) return -EFAULT;
        return ret;
      }
      case FBIOPAN_DISPLAY: {
        fb_var_screeninfo var;
        if (!FromUser(&var, arg, sizeof var)) return -EFAULT;
        record.Add("xoffset", var.xoffset).Add("yoffset", var.yoffset).Add("vmode", var.vmode);
        int ret = panel_->Pan(var);
        if (ret == 0 && !ToUser(arg, &var, sizeof var)) return -EFAULT;
        return ret;
      }
      case FBIOGETCMAP:
      case FBIOPUTCMAP: {
        fb_cmap cmap;
        if (!FromUser(&cmap, arg, sizeof cmap)) return -EFAULT;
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
        if (level != FB_BLANK_UNBLANK) Dump();
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }

  int Map(OpenFile &file, size_t length, int prot, int flags, off_t offset, void **addr,
          Json &record) override {
    (void)file, (void)prot, (void)flags, (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t size = SmemLen();
    if (length == 0 || offset < 0 || static_cast<size_t>(offset) % PageSize() != 0 ||
        static_cast<size_t>(offset) > size || length > size - static_cast<size_t>(offset)) {
      return EINVAL;
    }
    *addr = memory_ + offset;
    return 0;
  }

  int Unmap(const Mapping &mapping, Json &record) override {
    (void)mapping, (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    Dump();
    return 0;
  }

  void ExitState(Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (memory_ != nullptr) record.Add("fb_blank", BlankName(blank_));
  }

 private:
  static size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

  uint32_t SmemLen() const { return panel_->SmemLen(); }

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
    if (!ToUser(cmap.red + to, colormap_.Red() + first, bytes) ||
        !ToUser(cmap.green + to, colormap_.Green() + first, bytes) ||
        !ToUser(cmap.blue + to, colormap_.Blue() + first, bytes)) {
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
    if (!FromUser(red.data(), cmap.red, bytes) || !FromUser(green.data(), cmap.green, bytes) ||
        !FromUser(blue.data(), cmap.blue, bytes) ||
        (cmap.transp != nullptr && !FromUser(transp.data(), cmap.transp, bytes))) {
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
    if (!FromUser(&crtc, arg, sizeof crtc)) return -EFAULT;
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

  // The display memory lives as long as the process: a real panel's memory
  // does not go away when the device is closed.
  int LoadOnce() {
    if (memory_ != nullptr) return 0;
    unsigned width = kDefaultWidth;
    unsigned height = kDefaultHeight;
    if (auto size = Config::Get().Value("fb")) ParseSize(*size, width, height);
    panel_ = std::make_unique<FbPanel>(width, height);
    dump_ = Config::Get().Value("fb-dump").value_or("");
    raw_ = Config::Get().Value("fb-raw").value_or("");
    const size_t page = PageSize();
    const size_t bytes = (SmemLen() + page - 1) / page * page;
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return ENOMEM;
    memory_ = static_cast<uint8_t *>(memory);
    return 0;
  }

  // The screen as 8-bit RGB, each 6-bit component widened by repeating its
  // top bits.
  void Dump() const {
    if (memory_ == nullptr) return;
    if (!raw_.empty()) WriteFile(raw_, "", memory_, SmemLen());
    if (dump_.empty()) return;
    std::vector<uint8_t> rgb(SmemLen());
    for (size_t i = 0; i < rgb.size(); i += 3) {
      const uint32_t pixel = memory_[i] | memory_[i + 1] << 8 | memory_[i + 2] << 16;
      const uint32_t components[3] = {(pixel >> 12) & 0x3f, (pixel >> 6) & 0x3f, pixel & 0x3f};
      for (int c = 0; c < 3; ++c) {
        rgb[i + c] = static_cast<uint8_t>(components[c] << 2 | components[c] >> 4);
      }
    }
    char head[64];
    snprintf(head, sizeof head, "P6\n%u %u\n255\n", panel_->Width(), panel_->Height());
    WriteFile(dump_, head, rgb.data(), rgb.size());
  }

  std::mutex mutex_;
  std::unique_ptr<FbPanel> panel_;
  FbColormap colormap_;
  std::string dump_;
  std::string raw_;
  uint8_t *memory_ = nullptr;
  int blank_ = FB_BLANK_UNBLANK;
};

Framebuffer g_framebuffer;
const DriverRegistrar kRegistered(&g_framebuffer);

}  // namespace
}  // namespace boardsim
