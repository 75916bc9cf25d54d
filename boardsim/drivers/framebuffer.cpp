// The board's LCD as the kernel's fbdev presents it on /dev/fb0: an 18-bit
// panel whose pixels are packed into three bytes each (bits 0-5 blue, 6-11
// green, 12-17 red, low byte first), screen-information and blanking
// requests, and a mapping of the frame-buffer memory.  The memory belongs to
// the display, not to a mapping: it keeps what was drawn across unmaps, and
// can be written out as a picture whenever the program blanks the display or
// lets go of the memory.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/driver.h"
#include "core/options.h"

namespace boardsim {
namespace {

constexpr long long kMaxSide = 4096;
constexpr unsigned kDefaultWidth = 640;
constexpr unsigned kDefaultHeight = 480;
// Where the display memory and the LCD controller's registers sit in the
// processor's physical address space.
constexpr unsigned long kMemoryBase = 0xa3e00000UL;
constexpr unsigned long kRegisterBase = 0x44000000UL;
constexpr uint32_t kRegisterLength = 0x10000;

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
    static constexpr NamedRequest kNames[] = {BOARDSIM_REQUEST(FBIOGET_FSCREENINFO),
                                              BOARDSIM_REQUEST(FBIOGET_VSCREENINFO),
                                              BOARDSIM_REQUEST(FBIOBLANK)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    (void)file;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
      case FBIOGET_FSCREENINFO: {
        if (arg == nullptr) return -EFAULT;
        fb_fix_screeninfo fix = Fixed();
        memcpy(arg, &fix, sizeof fix);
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
        if (arg == nullptr) return -EFAULT;
        fb_var_screeninfo var = Variable();
        memcpy(arg, &var, sizeof var);
        record.Add("xres", var.xres)
            .Add("yres", var.yres)
            .Add("xoffset", var.xoffset)
            .Add("yoffset", var.yoffset)
            .Add("bits_per_pixel", var.bits_per_pixel)
            .Add("grayscale", var.grayscale)
            .Add("activate", var.activate);
        return 0;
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

  uint32_t SmemLen() const { return width_ * height_ * 3; }

  // The display memory lives as long as the process: a real panel's memory
  // does not go away when the device is closed.
  int LoadOnce() {
    if (memory_ != nullptr) return 0;
    if (auto size = Config::Get().Value("fb")) ParseSize(*size, width_, height_);
    dump_ = Config::Get().Value("fb-dump").value_or("");
    raw_ = Config::Get().Value("fb-raw").value_or("");
    const size_t page = PageSize();
    const size_t bytes = (SmemLen() + page - 1) / page * page;
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return ENOMEM;
    memory_ = static_cast<uint8_t *>(memory);
    return 0;
  }

  fb_fix_screeninfo Fixed() const {
    fb_fix_screeninfo fix;
    memset(&fix, 0, sizeof fix);
    snprintf(fix.id, sizeof fix.id, "pxa27x-lcd");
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

  fb_var_screeninfo Variable() const {
    fb_var_screeninfo var;
    memset(&var, 0, sizeof var);
    var.xres = var.xres_virtual = width_;
    var.yres = var.yres_virtual = height_;
    var.bits_per_pixel = 24;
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

  // The screen as 8-bit RGB, each 6-bit component widened by repeating its
  // top bits.
  void Dump() const {
    if (memory_ == nullptr) return;
    if (!raw_.empty()) WriteFile(raw_, "", memory_, SmemLen());
    if (dump_.empty()) return;
    std::vector<uint8_t> rgb(static_cast<size_t>(width_) * height_ * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
      const uint32_t pixel = memory_[i] | memory_[i + 1] << 8 | memory_[i + 2] << 16;
      const uint32_t components[3] = {(pixel >> 12) & 0x3f, (pixel >> 6) & 0x3f, pixel & 0x3f};
      for (int c = 0; c < 3; ++c) {
        rgb[i + c] = static_cast<uint8_t>(components[c] << 2 | components[c] >> 4);
      }
    }
    char head[64];
    snprintf(head, sizeof head, "P6\n%u %u\n255\n", width_, height_);
    WriteFile(dump_, head, rgb.data(), rgb.size());
  }

  std::mutex mutex_;
  unsigned width_ = kDefaultWidth;
  unsigned height_ = kDefaultHeight;
  std::string dump_;
  std::string raw_;
  uint8_t *memory_ = nullptr;
  int blank_ = FB_BLANK_UNBLANK;
};

Framebuffer g_framebuffer;
const DriverRegistrar kRegistered(&g_framebuffer);

}  // namespace
}  // namespace boardsim
