// The capture device /dev/video0 of the PXA camera driver with an OV7720
// sensor at I2C address 0x21, as its V4L2 interface presents it: input and
// format selection, the sensor's private size control, memory-mapped
// streaming buffers filled at the sensor's frame rate, and the sensor's
// register file through the debug-register requests.  Records and request
// numbers are the 32-bit board layouts the tool itself uses.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/driver.h"
#include "core/options.h"
#include "drivers/camera_scene.h"
#include "v4l2_records.h"

namespace boardsim {
namespace {

using namespace v4l2rec;

constexpr unsigned kSensorAddress = 0x21;
constexpr uint32_t kFlagMapped = 0x0001;
constexpr uint32_t kFlagQueued = 0x0002;
constexpr uint32_t kFlagDone = 0x0004;
constexpr uint32_t kColorspaceSmpte170m = 1;
constexpr uint32_t kColorspaceSrgb = 8;
constexpr unsigned kRegCom7 = 0x12;
constexpr uint8_t kCom7Qvga = 0x40;

std::string CheckCount(const std::string &text) {
  long long n = 0;
  return ParseInt(text, n) && n >= 1 && n <= 32 ? "" : "must be 1..32";
}
std::string CheckFps(const std::string &text) {
  long long n = 0;
  return ParseInt(text, n) && n >= 1 && n <= 10000 ? "" : "must be 1..10000";
}
std::string CheckLength(const std::string &text) {
  long long n = 0;
  return ParseInt(text, n) && n >= 1 && n <= (64 << 20) ? "" : "must be 1..67108864";
}
std::string CheckScene(const std::string &text) {
  camera::Scene scene;
  return camera::ParseScene(text, scene) ? "" : "must be chart, flat:V (0..255) or noise:SEED";
}
std::string CheckDir(const std::string &text) { return text.empty() ? "needs a folder" : ""; }

const OptionRegistrar kBuffers({"camera-buffers", "N",
                                "most streaming buffers /dev/video0 grants (default 4)", false,
                                &CheckCount});
const OptionRegistrar kFps({"camera-fps", "F", "frames per second of the camera (default 30)",
                            false, &CheckFps});
const OptionRegistrar kLength({"camera-length", "BYTES",
                               "buffer length the camera reports (default: the frame size "
                               "rounded up to whole pages)",
                               false, &CheckLength});
const OptionRegistrar kScene({"camera-scene", "chart|flat:V|noise:SEED",
                              "what the camera sees (default chart: colour bars, a grey ramp and "
                              "a moving square)",
                              false, &CheckScene});
const OptionRegistrar kDump({"camera-dump", "DIR",
                             "also write each dequeued frame to DIR/frame-SEQUENCE.raw", false,
                             &CheckDir});

// OV7720 power-on register values (those the data sheet leaves undefined
// are zero).
std::vector<uint8_t> ResetRegisters() {
  std::vector<uint8_t> regs(256, 0);
  const struct {
    unsigned reg;
    uint8_t value;
  } kReset[] = {
      {0x00, 0x00},  // GAIN (AGC)
      {0x01, 0x80},  // BLUE
      {0x02, 0x80},  // RED
      {0x08, 0x00},  // AECH
      {0x0a, 0x77},  // PID
      {0x0b, 0x21},  // VER
      {0x0c, 0x10},  // COM3
      {0x0d, 0x41},  // COM4
      {0x0e, 0x01},  // COM5
      {0x10, 0x40},  // AEC
      {0x11, 0x80},  // CLKRC
      {0x12, 0x00},  // COM7: VGA, YUV
      {0x13, 0x8f},  // COM8: AGC, AWB, AEC enabled
      {0x14, 0x4a},  // COM9: gain ceiling 8x
      {0x15, 0x00},  // COM10
      {0x17, 0x23},  // HSTART
      {0x18, 0xa0},  // HSIZE
      {0x19, 0x07},  // VSTRT
      {0x1a, 0xf0},  // VSIZE
      {0x1c, 0x7f},  // MIDH
      {0x1d, 0xa2},  // MIDL
      {0x24, 0x75},  // AEW
      {0x25, 0x63},  // AEB
      {0x26, 0xd4},  // VPT
  };
  for (const auto &r : kReset) regs[r.reg] = r.value;
  return regs;
}

// Memory of one buffer: the reported length rounded up to pages, then an
// inaccessible page, so a program reading past its mapping faults.
struct Memory {
  uint8_t *base = nullptr;
  size_t size = 0;  // accessible bytes
  size_t page = 4096;
  explicit Memory(size_t length) {
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = (length + page - 1) / page * page;
    void *p =
        ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base = static_cast<uint8_t *>(p);
    ::mprotect(base + size, page, PROT_NONE);
  }
  // Straight to the kernel: libc's munmap is the emulator's own wrapper,
  // which would take this for the program's mapping of the same address.
  ~Memory() {
    if (base != nullptr) syscall(SYS_munmap, base, size + page);
  }
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;
};

struct Buffer {
  std::shared_ptr<Memory> memory;
  uint32_t offset = 0;
  uint32_t length = 0;
  bool queued = false;
  bool done = false;
  int mappings = 0;
  uint32_t bytesused = 0;
  uint32_t sequence = 0;
  int32_t sec = 0;
  int32_t usec = 0;
};

struct Stream {
  int fd = -1;
  bool nonblocking = false;
  unsigned width = 640;
  unsigned height = 480;
  uint32_t pixelformat = kPixFmtUyvy;
  std::vector<uint8_t> regs = ResetRegisters();
  std::vector<Buffer> buffers;
  std::deque<unsigned> queued;
  std::deque<unsigned> done;
  bool streaming = false;
  double start_mono = 0;
  double start_real = 0;
  uint64_t next_frame = 0;
};

double Now(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string FourCcText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (8 * i)) & 0xff);
    text += (c >= 32 && c < 127) ? c : '.';
  }
  return text;
}

void AddBuffer(Json &record, const buffer_rec &b) {
  record.Add("index", b.index)
      .Add("type", b.type)
      .Add("bytesused", b.bytesused)
      .Add("flags", b.flags)
      .Add("field", b.field)
      .Add("timestamp_sec", b.timestamp_sec)
      .Add("timestamp_usec", b.timestamp_usec)
      .Add("sequence", b.sequence)
      .Add("memory", b.memory)
      .Add("offset", b.offset)
      .Add("length", b.length)
      .Add("input", b.input);
}

class Camera : public Driver {
 public:
  bool Claims(const std::string &path) const override { return path == "/dev/video0"; }

  int Open(OpenFile &file) override {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadOnce();
    auto stream = std::make_shared<Stream>();
    stream->nonblocking = (file.flags & O_NONBLOCK) != 0;
    file.state = stream;
    streams_.insert(stream.get());
    return 0;
  }

  void Close(OpenFile &file, Json &record) override {
    (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    Stream *s = static_cast<Stream *>(file.state.get());
    // Closing stops the stream and gives the buffers back; memory still
    // mapped lives on until it is unmapped.
    s->streaming = false;
    s->buffers.clear();
    streams_.erase(s);
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {
        BOARDSIM_REQUEST(VIDIOC_S_INPUT),       BOARDSIM_REQUEST(VIDIOC_S_CTRL),
        BOARDSIM_REQUEST(VIDIOC_S_FMT),         BOARDSIM_REQUEST(VIDIOC_REQBUFS),
        BOARDSIM_REQUEST(VIDIOC_QUERYBUF),      BOARDSIM_REQUEST(VIDIOC_QBUF),
        BOARDSIM_REQUEST(VIDIOC_DQBUF),         BOARDSIM_REQUEST(VIDIOC_STREAMON),
        BOARDSIM_REQUEST(VIDIOC_STREAMOFF),     BOARDSIM_REQUEST(VIDIOC_DBG_G_REGISTER),
        BOARDSIM_REQUEST(VIDIOC_DBG_S_REGISTER)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    Stream &s = *static_cast<Stream *>(file.state.get());
    if (arg == nullptr) return -EFAULT;  // every request here takes a record
    if (request == VIDIOC_DQBUF)
      return Dequeue(s, file.fd, *static_cast<buffer_rec *>(arg), record);
    std::lock_guard<std::mutex> lock(mutex_);
    s.fd = file.fd;
    Advance(s);
    switch (request) {
      case VIDIOC_S_INPUT: {
        int32_t input = *static_cast<int32_t *>(arg);
        record.Add("input", input);
        return input == 0 ? 0 : -EINVAL;
      }
      case VIDIOC_S_CTRL:
        return SetControl(s, *static_cast<control_rec *>(arg), record);
      case VIDIOC_S_FMT:
        return SetFormat(s, *static_cast<format_rec *>(arg), record);
      case VIDIOC_REQBUFS:
        return RequestBuffers(s, *static_cast<requestbuffers_rec *>(arg), record);
      case VIDIOC_QUERYBUF:
        return QueryBuffer(s, *static_cast<buffer_rec *>(arg), record);
      case VIDIOC_QBUF:
        return Queue(s, *static_cast<buffer_rec *>(arg), record);
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return Streaming(s, request == VIDIOC_STREAMON, *static_cast<int32_t *>(arg), record);
      case VIDIOC_DBG_G_REGISTER:
      case VIDIOC_DBG_S_REGISTER:
        return Register(s, request == VIDIOC_DBG_S_REGISTER, *static_cast<register_rec *>(arg),
                        record);
      default:
        return -ENOTTY;
    }
  }

  int Map(OpenFile &file, size_t length, int prot, int flags, off_t offset, void **addr,
          Json &record) override {
    (void)prot, (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    Stream &s = *static_cast<Stream *>(file.state.get());
    if ((flags & MAP_SHARED) == 0) return EINVAL;
    for (Buffer &b : s.buffers) {
      if (static_cast<off_t>(b.offset) != offset) continue;
      if (length == 0 || b.memory->base == nullptr || length > b.memory->size) return EINVAL;
      ++b.mappings;
      mapped_[b.memory->base] = b.memory;
      *addr = b.memory->base;
      return 0;
    }
    return EINVAL;
  }

  int Unmap(const Mapping &mapping, Json &record) override {
    (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Stream *s : streams_) {
      for (Buffer &b : s->buffers) {
        if (b.memory->base == mapping.addr && b.mappings > 0) --b.mappings;
      }
    }
    mapped_.erase(static_cast<uint8_t *>(mapping.addr));
    return 0;
  }

  void ExitState(Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    JsonArray streaming;
    for (Stream *s : streams_) {
      if (s->streaming) streaming.Push(static_cast<long long>(s->fd));
    }
    record.AddRaw("streaming", streaming.Str());
  }

 private:
  void LoadOnce() {
    if (loaded_) return;
    loaded_ = true;
    const Config &config = Config::Get();
    long long n = 0;
    if (auto v = config.Value("camera-buffers"); v && ParseInt(*v, n)) max_buffers_ = n;
    if (auto v = config.Value("camera-fps"); v && ParseInt(*v, n)) fps_ = static_cast<double>(n);
    if (auto v = config.Value("camera-length"); v && ParseInt(*v, n)) length_ = n;
    if (auto v = config.Value("camera-scene")) camera::ParseScene(*v, scene_);
    if (auto v = config.Value("camera-dump")) {
      dump_dir_ = *v;
      for (size_t at = 1; at <= dump_dir_.size(); ++at) {
        if (at == dump_dir_.size() || dump_dir_[at] == '/') {
          mkdir(dump_dir_.substr(0, at).c_str(), 0755);
        }
      }
    }
  }

  size_t Page() const { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  size_t FrameBytes(const Stream &s) const {
    return camera::FrameSize(s.pixelformat, s.width, s.height, Page());
  }

  long SetControl(Stream &s, control_rec &ctrl, Json &record) {
    record.Add("id", ctrl.id).Add("value", ctrl.value);
    if (ctrl.id != kCidPrivateBase) return -EINVAL;
    if (ctrl.value != 0 && ctrl.value != 1) return -ERANGE;
    // The sensor's own QVGA switch.
    s.regs[kRegCom7] = static_cast<uint8_t>(ctrl.value != 0 ? s.regs[kRegCom7] | kCom7Qvga
                                                            : s.regs[kRegCom7] & ~kCom7Qvga);
    return 0;
  }

  long SetFormat(Stream &s, format_rec &fmt, Json &record) {
    pix_format_rec &pix = fmt.fmt.pix;
    record.Add("type", fmt.type)
        .Add("width", pix.width)
        .Add("height", pix.height)
        .Add("pixelformat", pix.pixelformat)
        .Add("fourcc", FourCcText(pix.pixelformat))
        .Add("field", pix.field);
    if (fmt.type != kBufTypeVideoCapture || pix.field != kFieldNone) return -EINVAL;
    bool size_ok =
        (pix.width == 640 && pix.height == 480) || (pix.width == 320 && pix.height == 240);
    if (!size_ok || camera::FrameSize(pix.pixelformat, pix.width, pix.height, Page()) == 0) {
      return -EINVAL;
    }
    if (!s.buffers.empty()) return -EBUSY;
    s.width = pix.width;
    s.height = pix.height;
    s.pixelformat = pix.pixelformat;
    bool planar = pix.pixelformat == kPixFmtYuv422p || pix.pixelformat == kPixFmtGrb422p;
    pix.bytesperline = planar ? pix.width : pix.width * 2;
    pix.sizeimage = static_cast<uint32_t>(FrameBytes(s));
    bool bayer = pix.pixelformat == kPixFmtGrb422 || pix.pixelformat == kPixFmtGrb422p;
    pix.colorspace = bayer ? kColorspaceSrgb : kColorspaceSmpte170m;
    record.Add("bytesperline", pix.bytesperline).Add("sizeimage", pix.sizeimage);
    return 0;
  }

  long RequestBuffers(Stream &s, requestbuffers_rec &req, Json &record) {
    record.Add("count", req.count).Add("type", req.type).Add("memory", req.memory);
    if (req.type != kBufTypeVideoCapture || req.memory != kMemoryMmap) return -EINVAL;
    if (s.streaming) return -EBUSY;
    for (const Buffer &b : s.buffers) {
      if (b.mappings > 0) return -EBUSY;
    }
    s.buffers.clear();
    s.queued.clear();
    s.done.clear();
    uint32_t grant = req.count < max_buffers_ ? req.count : static_cast<uint32_t>(max_buffers_);
    const size_t frame = FrameBytes(s);
    const size_t page = Page();
    const uint32_t length = length_ > 0 ? static_cast<uint32_t>(length_)
                                        : static_cast<uint32_t>((frame + page - 1) / page * page);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < grant; ++i) {
      Buffer b;
      b.memory = std::make_shared<Memory>(length);
      if (b.memory->base == nullptr) {
        s.buffers.clear();
        return -ENOMEM;
      }
      b.length = length;
      b.offset = offset;
      offset += static_cast<uint32_t>(b.memory->size);
      s.buffers.push_back(b);
    }
    req.count = grant;
    record.Add("granted", grant);
    return 0;
  }

  void Fill(const Stream &s, const Buffer &b, buffer_rec &out, uint32_t index) const {
    out.index = index;
    out.type = kBufTypeVideoCapture;
    out.bytesused = b.done ? b.bytesused : 0;
    out.flags = (b.mappings > 0 ? kFlagMapped : 0) | (b.queued ? kFlagQueued : 0) |
                (b.done ? kFlagDone : 0);
    out.field = kFieldNone;
    out.timestamp_sec = b.sec;
    out.timestamp_usec = b.usec;
    memset(&out.timecode, 0, sizeof out.timecode);
    out.sequence = b.sequence;
    out.memory = kMemoryMmap;
    out.offset = b.offset;
    out.length = b.length;
    out.input = 0;
    (void)s;
  }

  static long CheckBufferRecord(const Stream &s, const buffer_rec &buf) {
    if (buf.type != kBufTypeVideoCapture) return -EINVAL;
    if (buf.index >= s.buffers.size()) return -EINVAL;
    return 0;
  }

  long QueryBuffer(Stream &s, buffer_rec &buf, Json &record) {
    record.Add("index", buf.index).Add("type", buf.type).Add("memory", buf.memory);
    if (long err = CheckBufferRecord(s, buf)) return err;
    Fill(s, s.buffers[buf.index], buf, buf.index);
    AddBuffer(record, buf);
    return 0;
  }

  long Queue(Stream &s, buffer_rec &buf, Json &record) {
    record.Add("index", buf.index).Add("type", buf.type).Add("memory", buf.memory);
    if (long err = CheckBufferRecord(s, buf)) return err;
    if (buf.memory != kMemoryMmap) return -EINVAL;
    Buffer &b = s.buffers[buf.index];
    if (b.queued || b.done) return -EINVAL;
    b.queued = true;
    b.bytesused = 0;
    s.queued.push_back(buf.index);
    Fill(s, b, buf, buf.index);
    AddBuffer(record, buf);
    return 0;
  }

  long Dequeue(Stream &s, int fd, buffer_rec &buf, Json &record) {
    record.Add("type", buf.type).Add("memory", buf.memory);
    std::unique_lock<std::mutex> lock(mutex_);
    s.fd = fd;
    if (buf.type != kBufTypeVideoCapture || buf.memory != kMemoryMmap) return -EINVAL;
    for (;;) {
      Advance(s);
      if (!s.done.empty()) break;
      if (!s.streaming || s.queued.empty()) return -EINVAL;  // nothing will ever arrive
      if (s.nonblocking) return -EAGAIN;
      double wait = s.start_mono + static_cast<double>(s.next_frame) / fps_ - Now(CLOCK_MONOTONIC);
      lock.unlock();
      if (wait > 0) {
        timespec ts = {
            static_cast<time_t>(wait),
            static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9) +
                1000};
        if (ts.tv_nsec >= 1000000000) ts.tv_sec += 1, ts.tv_nsec -= 1000000000;
        nanosleep(&ts, nullptr);
      }
      lock.lock();
    }
    unsigned index = s.done.front();
    s.done.pop_front();
    Buffer &b = s.buffers[index];
    Fill(s, b, buf, index);
    b.done = false;
    AddBuffer(record, buf);
    Dump(b);
    return 0;
  }

  // Delivers every frame whose time has come: into the oldest queued
  // buffer, or nowhere when none is queued (the sequence numbers then skip).
  void Advance(Stream &s) {
    if (!s.streaming) return;
    const double now = Now(CLOCK_MONOTONIC);
    for (;;) {
      double due = static_cast<double>(s.next_frame) / fps_;
      if (s.start_mono + due > now) break;
      if (!s.queued.empty()) {
        unsigned index = s.queued.front();
        s.queued.pop_front();
        Buffer &b = s.buffers[index];
        const size_t frame = FrameBytes(s);
        scratch_.resize(frame);
        camera::RenderFrame(scene_, s.pixelformat, s.width, s.height, Page(), s.next_frame,
                            scratch_.data());
        // Bytes past the frame are marked, so whoever copies them is seen.
        memset(b.memory->base, 0xee, b.memory->size);
        size_t n = frame < b.length ? frame : b.length;
        memcpy(b.memory->base, scratch_.data(), n);
        double stamp = s.start_real + due;
        b.sec = static_cast<int32_t>(stamp);
        b.usec = static_cast<int32_t>((stamp - static_cast<double>(b.sec)) * 1e6);
        if (b.usec > 999999) b.usec = 999999;
        b.sequence = static_cast<uint32_t>(s.next_frame);
        b.bytesused = static_cast<uint32_t>(n);
        b.queued = false;
        b.done = true;
        s.done.push_back(index);
      }
      ++s.next_frame;
    }
  }

  void Dump(const Buffer &b) {
    if (dump_dir_.empty()) return;
    char name[48];
    snprintf(name, sizeof name, "/frame-%06u.raw", b.sequence);
    FILE *f = fopen((dump_dir_ + name).c_str(), "wb");
    if (f == nullptr) return;
    fwrite(b.memory->base, 1, b.bytesused, f);
    fclose(f);
  }

  long Streaming(Stream &s, bool on, int32_t type, Json &record) {
    record.Add("type", type);
    if (type != static_cast<int32_t>(kBufTypeVideoCapture)) return -EINVAL;
    if (on) {
      if (s.buffers.empty()) return -EINVAL;
      if (s.streaming) return 0;
      s.streaming = true;
      s.start_mono = Now(CLOCK_MONOTONIC);
      s.start_real = Now(CLOCK_REALTIME);
      s.next_frame = 0;
      return 0;
    }
    // Stopping hands every buffer back to the program, filled or not.
    s.streaming = false;
    s.queued.clear();
    s.done.clear();
    for (Buffer &b : s.buffers) b.queued = b.done = false;
    return 0;
  }

  long Register(Stream &s, bool write, register_rec &reg, Json &record) {
    record.Add("match_type", reg.match_type)
        .Add("match_chip", reg.match_chip)
        .Add("reg", static_cast<unsigned long long>(reg.reg));
    if (write) record.Add("val", static_cast<unsigned long long>(reg.val));
    if (reg.match_type != kMatchI2cAddr || reg.match_chip != kSensorAddress) return -EINVAL;
    if (reg.reg > 0xff) return -EINVAL;
    if (write) {
      s.regs[reg.reg] = static_cast<uint8_t>(reg.val);
    } else {
      reg.val = s.regs[reg.reg];
      record.Add("val", static_cast<unsigned long long>(reg.val));
    }
    return 0;
  }

  std::mutex mutex_;
  bool loaded_ = false;
  uint32_t max_buffers_ = 4;
  double fps_ = 30;
  long long length_ = 0;
  camera::Scene scene_;
  std::string dump_dir_;
  std::set<Stream *> streams_;
  std::map<uint8_t *, std::shared_ptr<Memory>> mapped_;
  std::vector<uint8_t> scratch_;
};

Camera g_camera;
const DriverRegistrar kRegistered(&g_camera);

}  // namespace
}  // namespace boardsim
