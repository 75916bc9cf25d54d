// The capture device /dev/video0 of the PXA camera driver with an OV7720
// sensor at I2C address 0x21, as its V4L2 interface presents it to old and
// modern programs alike: capabilities, formats and their adjustment, the
// input, controls and their events, stream parameters, priorities,
// memory-mapped streaming buffers filled at the sensor's frame rate, and
// the sensor's and the interface's registers through the debug requests.
// Records are the 32-bit board layouts, and on a 64-bit host also the
// host's own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/driver.h"
#include "core/options.h"
#include "core/user_memory.h"
#include "drivers/camera_controls.h"
#include "drivers/camera_events.h"
#include "drivers/camera_formats.h"
#include "drivers/camera_queue.h"
#include "drivers/camera_readiness.h"
#include "drivers/camera_registers.h"
#include "drivers/camera_uapi.h"

namespace boardsim {
namespace {

using namespace uapi;  // NOLINT(google-build-using-namespace): the uAPI's names, as in C

// True on a 64-bit host, where requests may arrive in the board's 32-bit record layouts and in the
// host's own.
constexpr bool k64 = sizeof(void *) == 8;
// The sensor's I2C address, which the debug register requests must match to reach its registers.
constexpr unsigned kSensorAddress = 0x21;

// Validators return an empty string to accept or the reason to refuse: "4" is accepted, "0" and
// "33" are refused.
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
  // 64 << 20 is the 67108864 bytes the message quotes.
  return ParseInt(text, n) && n >= 1 && n <= (64 << 20) ? "" : "must be 1..67108864";
}
std::string CheckScene(const std::string &text) {
  camera::Scene scene;
  return camera::ParseScene(text, scene) ? "" : "must be chart, flat:V (0..255) or noise:SEED";
}
// Any non-empty text is accepted; LoadOnce creates the folder later.
std::string CheckDir(const std::string &text) { return text.empty() ? "needs a folder" : ""; }

// Registered during static initialisation like every OptionRegistrar; the name is given without
// the leading dashes.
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

// Monotonic seconds, the clock on which the queue's frame times and Dequeue's waits are measured.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The four bytes lowest first, as the trace shows a pixel format; bytes outside printable ASCII
// become '.'.
std::string FourCcText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (8 * i)) & 0xff);
    text += (c >= 32 && c < 127) ? c : '.';
  }
  return text;
}

// Zero-fills the whole array and copies at most N - 1 characters, so the text always ends in NUL,
// even when from is longer.
template <size_t N>
void CopyText(char (&to)[N], const char *from) {
  memset(to, 0, N);
  strncpy(to, from, N - 1);
}

// Copies a request's record in, runs the handler, and copies the record
// back out (also on failure, as the kernel does) when the request returns
// data.  A record the program cannot pass gives EFAULT.
template <typename T, typename Handler>
long WithRecord(void *arg, bool returns_data, Handler handler) {
  // The record is read in even for requests that only return data, so a pointer the program cannot
  // pass fails with EFAULT before the handler runs.
  UserRecord<T> record(arg);
  if (int err = record.In()) return -err;
  long ret = handler(*record);
  if (returns_data) {
    // A failed copy-out replaces the handler's result, a success included.
    if (int err = record.Out()) return -err;
  }
  return ret;
}

// Per open file.
struct FileState {
  int fd = -1;  // the program's descriptor, for the exit record
  // Every file starts at the interactive priority; CheckPriority compares it with the highest
  // among all open files.
  uint32_t priority = kPriorityInteractive;
  camera::EventQueue events;
  camera::Readiness readiness;
  // UpdateReadiness marks this copy, which stays valid after Close closes the descriptor handed to
  // the program.
  int program_end = -1;  // the driver's own copy of the program's descriptor
  // Set by Close, so a dequeue blocked on this file returns EBADF once woken.
  bool closed = false;
  ~FileState() {
    if (program_end >= 0) close(program_end);
  }
};

// file.state must hold a FileState, which Open stores there.
FileState &StateOf(OpenFile &file) { return *static_cast<FileState *>(file.state.get()); }

// Trace fields of a buffer: type, field and memory come from the program's record, the rest from
// the queue; input is always 0.
void AddBuffer(Json &record, const camera::BufferInfo &b, uint32_t type, uint32_t field,
               uint32_t memory) {
  record.Add("index", b.index)
      .Add("type", type)
      .Add("bytesused", b.bytesused)
      .Add("flags", b.flags)
      .Add("field", field)
      .Add("timestamp_sec", static_cast<long long>(b.sec))
      .Add("timestamp_usec", static_cast<long long>(b.usec))
      .Add("sequence", b.sequence)
      .Add("memory", memory)
      .Add("offset", b.offset)
      .Add("length", b.length)
      .Add("input", 0);
}

// A buffer record of either layout, to and from the queue's view.
template <typename Rec>
void WriteBuffer(const camera::BufferInfo &info, Rec &out) {
  // Zeroing first means every field not set below reaches the program as 0, in either layout.
  memset(&out, 0, sizeof out);
  out.index = info.index;
  out.type = kBufTypeVideoCapture;
  out.bytesused = info.bytesused;
  out.flags = info.flags;
  out.field = kFieldNone;
  out.timestamp_sec = static_cast<decltype(out.timestamp_sec)>(info.sec);
  out.timestamp_usec = static_cast<decltype(out.timestamp_usec)>(info.usec);
  out.sequence = info.sequence;
  out.memory = kMemoryMmap;
  out.offset = info.offset;
  out.length = info.length;
}

class Camera : public Driver {
 public:
  // Only /dev/video0; its number 81:0 places it in the video4linux class of the sysfs tree.
  bool Claims(const std::string &path) const override { return path == "/dev/video0"; }

  bool DeviceNumber(const std::string &path, unsigned &major, unsigned &minor) const override {
    (void)path;
    major = 81;
    minor = 0;
    return true;
  }

  // Loads the options on the first open, opens the registers, then gives the program a readiness
  // descriptor as the file's backing, keeping a duplicate of its own so readiness can still be
  // signalled. Failures return a positive errno before anything is recorded in files_.
  int Open(OpenFile &file) override {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadOnce();
    if (int err = registers_.Open()) return err;
    auto state = std::make_shared<FileState>();
    const int program = state->readiness.Open();
    // readiness.Open gives a negative errno on failure, turned positive here.
    if (program < 0) return -program;
    state->program_end = KeepHigh(fcntl(program, F_DUPFD_CLOEXEC, 0));
    file.backing = program;
    state->fd = file.fd;
    file.state = state;
    // files_ holds a reference, so the state lives on until Close erases it.
    files_.insert(state);
    return 0;
  }

  void Close(OpenFile &file, Json &record) override {
    (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    auto state = std::static_pointer_cast<FileState>(file.state);
    // A file that is not in files_ is ignored, so a second Close does nothing.
    if (files_.erase(state) == 0) return;
    state->closed = true;
    // Only the program's backing descriptor is closed here; program_end stays open until the
    // FileState is destroyed.
    if (file.backing >= 0) close(file.backing);
    file.backing = -1;
    // The last user of the queue lets go of its buffers; memory still
    // mapped lives on until it is unmapped.
    if (owner_ == state.get()) {
      queue_.Free();
      owner_ = nullptr;
    }
    // Wakes dequeues on this file, so they see closed and return EBADF, and those of other files,
    // so they recheck the owner.
    wake_.notify_all();
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {
        BOARDSIM_REQUEST(VIDIOC_QUERYCAP),
        BOARDSIM_REQUEST(VIDIOC_ENUM_FMT),
        BOARDSIM_REQUEST(VIDIOC_G_FMT),
        BOARDSIM_REQUEST(VIDIOC_S_FMT),
        BOARDSIM_REQUEST(VIDIOC_TRY_FMT),
        BOARDSIM_REQUEST(VIDIOC_REQBUFS),
        BOARDSIM_REQUEST(VIDIOC_QUERYBUF),
        BOARDSIM_REQUEST(VIDIOC_QBUF),
        BOARDSIM_REQUEST(VIDIOC_DQBUF),
        BOARDSIM_REQUEST(VIDIOC_PREPARE_BUF),
        BOARDSIM_REQUEST(VIDIOC_CREATE_BUFS),
        BOARDSIM_REQUEST(VIDIOC_STREAMON),
        BOARDSIM_REQUEST(VIDIOC_STREAMOFF),
        BOARDSIM_REQUEST(VIDIOC_G_PARM),
        BOARDSIM_REQUEST(VIDIOC_S_PARM),
        BOARDSIM_REQUEST(VIDIOC_ENUMINPUT),
        BOARDSIM_REQUEST(VIDIOC_G_INPUT),
        BOARDSIM_REQUEST(VIDIOC_S_INPUT),
        BOARDSIM_REQUEST(VIDIOC_QUERYCTRL),
        BOARDSIM_REQUEST(VIDIOC_QUERY_EXT_CTRL),
        BOARDSIM_REQUEST(VIDIOC_QUERYMENU),
        BOARDSIM_REQUEST(VIDIOC_G_CTRL),
        BOARDSIM_REQUEST(VIDIOC_S_CTRL),
        BOARDSIM_REQUEST(VIDIOC_G_EXT_CTRLS),
        BOARDSIM_REQUEST(VIDIOC_S_EXT_CTRLS),
        BOARDSIM_REQUEST(VIDIOC_TRY_EXT_CTRLS),
        BOARDSIM_REQUEST(VIDIOC_ENUM_FRAMESIZES),
        BOARDSIM_REQUEST(VIDIOC_ENUM_FRAMEINTERVALS),
        BOARDSIM_REQUEST(VIDIOC_G_PRIORITY),
        BOARDSIM_REQUEST(VIDIOC_S_PRIORITY),
        BOARDSIM_REQUEST(VIDIOC_LOG_STATUS),
        BOARDSIM_REQUEST(VIDIOC_DQEVENT),
        BOARDSIM_REQUEST(VIDIOC_SUBSCRIBE_EVENT),
        BOARDSIM_REQUEST(VIDIOC_UNSUBSCRIBE_EVENT),
        BOARDSIM_REQUEST(VIDIOC_DBG_G_CHIP_INFO),
        NamedRequest{VIDIOC_DBG_G_REGISTER_OLD, "VIDIOC_DBG_G_REGISTER"},
        NamedRequest{VIDIOC_DBG_S_REGISTER_OLD, "VIDIOC_DBG_S_REGISTER"},
        BOARDSIM_REQUEST(VIDIOC_DBG_G_REGISTER),
        BOARDSIM_REQUEST(VIDIOC_DBG_S_REGISTER),
    };
    // The host's own layouts, under the same names.
    static constexpr NamedRequest kHostNames[] = {
        NamedRequest{VIDIOC_G_FMT_64, "VIDIOC_G_FMT"},
        NamedRequest{VIDIOC_S_FMT_64, "VIDIOC_S_FMT"},
        NamedRequest{VIDIOC_TRY_FMT_64, "VIDIOC_TRY_FMT"},
        NamedRequest{VIDIOC_QUERYBUF_64, "VIDIOC_QUERYBUF"},
        NamedRequest{VIDIOC_QBUF_64, "VIDIOC_QBUF"},
        NamedRequest{VIDIOC_DQBUF_64, "VIDIOC_DQBUF"},
        NamedRequest{VIDIOC_PREPARE_BUF_64, "VIDIOC_PREPARE_BUF"},
        NamedRequest{VIDIOC_CREATE_BUFS_64, "VIDIOC_CREATE_BUFS"},
        NamedRequest{VIDIOC_G_EXT_CTRLS_64, "VIDIOC_G_EXT_CTRLS"},
        NamedRequest{VIDIOC_S_EXT_CTRLS_64, "VIDIOC_S_EXT_CTRLS"},
        NamedRequest{VIDIOC_TRY_EXT_CTRLS_64, "VIDIOC_TRY_EXT_CTRLS"},
        NamedRequest{VIDIOC_DQEVENT_64, "VIDIOC_DQEVENT"},
    };
    // On a 64-bit host the host-layout numbers are looked up first, then the board's.
    if (k64) {
      if (const char *name = FindRequestName(kHostNames, request)) return name;
    }
    // Records with a pointer or a long exist in one layout per target.
    if (k64 && (request == VIDIOC_CREATE_BUFS || request == VIDIOC_G_EXT_CTRLS ||
                request == VIDIOC_S_EXT_CTRLS || request == VIDIOC_TRY_EXT_CTRLS ||
                request == VIDIOC_DQEVENT)) {
      return nullptr;
    }
    return FindRequestName(kNames, request);
  }

  // DQBUF skips the lock taken here because Dequeue takes mutex_ itself and may wait on it. Every
  // other request runs with mutex_ held, after the queue has been advanced to the present, and the
  // readiness of every file is refreshed afterwards.
  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    if (request == VIDIOC_DQBUF) return DequeueRequest<buffer_rec>(file, arg, record);
    if (k64 && request == VIDIOC_DQBUF_64) return DequeueRequest<buffer64_rec>(file, arg, record);
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the descriptor current for the streaming list ExitState writes.
    StateOf(file).fd = file.fd;
    queue_.Advance(Now());
    long ret = Dispatch(file, request, arg, record);
    UpdateReadiness();
    return ret;
  }

  int Map(OpenFile &file, size_t length, int prot, int flags, off_t offset, void **addr,
          Json &record) override {
    (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only shared mappings whose offset fits in 32 bits are accepted; the offset picks the buffer,
    // as QUERYBUF reported it.
    if ((flags & MAP_SHARED) == 0 || offset < 0 || (static_cast<uint64_t>(offset) >> 32) != 0) {
      return EINVAL;
    }
    uint32_t buffer_length = 0;
    std::shared_ptr<DeviceMemory> memory =
        queue_.MemoryAt(static_cast<uint32_t>(offset), &buffer_length);
    if (memory == nullptr || length == 0) return EINVAL;
    const size_t page = DeviceMemory::PageSize();
    // Lengths are compared in whole pages: with 4096-byte pages a 614400-byte buffer is 150 pages,
    // so any length up to 614400 passes, while 614401 needs 151 pages and is refused.
    if ((length + page - 1) / page * page > (buffer_length + page - 1) / page * page) {
      return EINVAL;
    }
    // The memory is always mapped from its own start (offset 0), whatever offset selected it.
    if (int err = memory->MapForProgram(file, length, prot, flags, 0, addr)) return err;
    // Noted by address so Unmap can tell the queue which mapping went away.
    queue_.Mapped(*addr, memory);
    return 0;
  }

  int Unmap(const Mapping &mapping, Json &record) override {
    (void)record;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.Unmapped(mapping.addr);
    return 0;
  }

  // The exit record lists the owner's descriptor while its queue is streaming, and an empty array
  // otherwise.
  void ExitState(Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    JsonArray streaming;
    if (owner_ != nullptr && queue_.Streaming()) {
      streaming.Push(static_cast<long long>(owner_->fd));
    }
    record.AddRaw("streaming", streaming.Str());
  }

 private:
  // Runs once per process, at the first Open, under mutex_. A value that fails to parse leaves the
  // QueueSettings default in place.
  void LoadOnce() {
    if (loaded_) return;
    loaded_ = true;
    camera::QueueSettings settings;
    const Config &config = Config::Get();
    long long n = 0;
    if (auto v = config.Value("camera-buffers"); v && ParseInt(*v, n)) {
      settings.max_buffers = static_cast<uint32_t>(n);
    }
    if (auto v = config.Value("camera-fps"); v && ParseInt(*v, n)) {
      settings.fps = static_cast<double>(n);
    }
    if (auto v = config.Value("camera-length"); v && ParseInt(*v, n)) settings.length = n;
    if (auto v = config.Value("camera-scene")) camera::ParseScene(*v, settings.scene);
    if (auto v = config.Value("camera-dump")) {
      settings.dump_dir = *v;
      // Creates each prefix of the dump folder in turn; failures, including an existing folder,
      // are ignored.
      for (size_t at = 1; at <= settings.dump_dir.size(); ++at) {
        if (at == settings.dump_dir.size() || settings.dump_dir[at] == '/') {
          mkdir(settings.dump_dir.substr(0, at).c_str(), 0755);
        }
      }
    }
    queue_.Configure(settings);
  }

  // The rate is stored as a double but set only from an integer option, so truncating loses
  // nothing.
  uint32_t Fps() const { return static_cast<uint32_t>(queue_.Settings().fps); }

  long Dispatch(OpenFile &file, unsigned long request, void *arg, Json &record) {
    FileState &state = StateOf(file);
    // LOG_STATUS takes no record, so it is the only request allowed a null argument.
    if (request == VIDIOC_LOG_STATUS) return LogStatus(record);
    if (arg == nullptr) return -EFAULT;  // every other request takes a record
    switch (request) {
      case VIDIOC_QUERYCAP:
        return WithRecord<capability_rec>(
            arg, true, [&](capability_rec &cap) -> long { return QueryCapabilities(cap); });
      case VIDIOC_ENUM_FMT:
        return WithRecord<fmtdesc_rec>(
            arg, true, [&](fmtdesc_rec &desc) -> long { return EnumFormat(desc, record); });
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT:
      case VIDIOC_TRY_FMT:
        return WithRecord<format_rec>(arg, true, [&](format_rec &fmt) -> long {
          // The union's raw bytes are passed on so FormatRequest can read and write the pixel
          // format at their start.
          return FormatRequest(file, request, fmt.type, fmt.fmt.raw_data, record);
        });
      case VIDIOC_REQBUFS:
        return WithRecord<requestbuffers_modern_rec>(arg, true,
                                                     [&](requestbuffers_modern_rec &req) -> long {
                                                       return RequestBuffers(file, req, record);
                                                     });
      case VIDIOC_CREATE_BUFS:
        // The board layout; DispatchHost serves the host's layout of the same request.
        return WithRecord<create_buffers32_rec>(
            arg, true, [&](create_buffers32_rec &create) -> long {
              return CreateBuffers(file, create, create.format.type, create.format.fmt.raw_data,
                                   record);
            });
      case VIDIOC_QUERYBUF:
      case VIDIOC_QBUF:
      case VIDIOC_PREPARE_BUF:
        return BufferRequest<buffer_rec>(file, request, arg, record);
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        // The buffer type is only read, so the program's integer is never written back.
        return WithRecord<int32_t>(arg, false, [&](int32_t &type) -> long {
          return Streaming(file, request == VIDIOC_STREAMON, type, record);
        });
      case VIDIOC_G_PARM:
      case VIDIOC_S_PARM:
        return WithRecord<streamparm_rec>(arg, true, [&](streamparm_rec &parm) -> long {
          return Parameters(state, request == VIDIOC_S_PARM, parm);
        });
      case VIDIOC_ENUMINPUT:
        return WithRecord<input_rec>(arg, true,
                                     [&](input_rec &input) -> long { return EnumInput(input); });
      case VIDIOC_G_INPUT:
        return WithRecord<int32_t>(arg, true, [&](int32_t &input) -> long {
          // Only input 0 exists.
          input = 0;
          return 0L;
        });
      case VIDIOC_S_INPUT:
        return WithRecord<int32_t>(arg, true, [&](int32_t &input) -> long {
          // Traced before the priority check, so refused calls show the input too.
          record.Add("input", input);
          if (long err = CheckPriority(state)) return err;
          return input == 0 ? 0L : -EINVAL;
        });
      case VIDIOC_QUERYCTRL:
        return WithRecord<queryctrl_rec>(arg, true, [&](queryctrl_rec &q) -> long {
          const camera::ControlInfo *info = camera::QueryControl(q.id);
          if (info == nullptr) return -EINVAL;
          camera::FillQuery(*info, q.id, q);
          return 0L;
        });
      case VIDIOC_QUERY_EXT_CTRL:
        return WithRecord<query_ext_ctrl_rec>(arg, true, [&](query_ext_ctrl_rec &q) -> long {
          const camera::ControlInfo *info = camera::QueryControl(q.id);
          if (info == nullptr) return -EINVAL;
          camera::FillQuery(*info, q.id, q);
          return 0L;
        });
      case VIDIOC_QUERYMENU:
        // No control has a menu, so every QUERYMENU is refused.
        return WithRecord<querymenu_rec>(arg, true,
                                         [&](querymenu_rec &) -> long { return -EINVAL; });
      case VIDIOC_G_CTRL:
      case VIDIOC_S_CTRL:
        return WithRecord<control_rec>(arg, true, [&](control_rec &ctrl) -> long {
          return Control(file, request == VIDIOC_S_CTRL, ctrl, record);
        });
      case VIDIOC_ENUM_FRAMESIZES:
        return WithRecord<frmsizeenum_rec>(
            arg, true, [&](frmsizeenum_rec &size) -> long { return EnumSize(size); });
      case VIDIOC_ENUM_FRAMEINTERVALS:
        return WithRecord<frmivalenum_rec>(
            arg, true, [&](frmivalenum_rec &interval) -> long { return EnumInterval(interval); });
      case VIDIOC_G_PRIORITY:
        return WithRecord<uint32_t>(arg, true, [&](uint32_t &priority) -> long {
          // Reports the highest priority among open files, not the caller's own.
          priority = MaxPriority();
          return 0L;
        });
      case VIDIOC_S_PRIORITY:
        return WithRecord<uint32_t>(arg, false, [&](uint32_t &priority) -> long {
          record.Add("priority", priority);
          if (long err = CheckPriority(state)) return err;
          // The range is background to record; an outranked file is refused before the range is
          // checked.
          if (priority < kPriorityBackground || priority > kPriorityRecord) return -EINVAL;
          state.priority = priority;
          return 0L;
        });
      case VIDIOC_SUBSCRIBE_EVENT:
      case VIDIOC_UNSUBSCRIBE_EVENT:
        return WithRecord<event_subscription_rec>(
            arg, false, [&](event_subscription_rec &sub) -> long {
              return Subscription(state, request == VIDIOC_SUBSCRIBE_EVENT, sub);
            });
      case VIDIOC_DBG_G_CHIP_INFO:
        return WithRecord<dbg_chip_info_rec>(
            arg, true, [&](dbg_chip_info_rec &chip) -> long { return ChipInfo(chip); });
      case VIDIOC_DBG_G_REGISTER_OLD:
      case VIDIOC_DBG_S_REGISTER_OLD:
        // The get form copies the record back, the set form does not.
        return WithRecord<register_rec>(
            arg, request == VIDIOC_DBG_G_REGISTER_OLD, [&](register_rec &reg) -> long {
              return OldRegister(request == VIDIOC_DBG_S_REGISTER_OLD, reg, record);
            });
      case VIDIOC_DBG_G_REGISTER:
      case VIDIOC_DBG_S_REGISTER:
        return WithRecord<dbg_register_rec>(
            arg, request == VIDIOC_DBG_G_REGISTER, [&](dbg_register_rec &reg) -> long {
              return Register(request == VIDIOC_DBG_S_REGISTER, reg, record);
            });
      default:
        break;
    }
    // Requests still unmatched are those whose records differ between the two targets.
    if (k64) return DispatchHost(file, request, arg, record);
    return DispatchBoard(file, request, arg, record);
  }

  // Requests whose records hold a pointer or a long: the board's layout.
  long DispatchBoard(OpenFile &file, unsigned long request, void *arg, Json &record) {
    switch (request) {
      case VIDIOC_G_EXT_CTRLS:
      case VIDIOC_S_EXT_CTRLS:
      case VIDIOC_TRY_EXT_CTRLS:
        return ExtControlsRequest<ext_controls32_rec>(file, request - VIDIOC_G_EXT_CTRLS, arg,
                                                      record);
      case VIDIOC_DQEVENT:
        return DequeueEvent<event32_rec>(StateOf(file), arg);
      default:
        return -ENOTTY;
    }
  }

  // The same on a 64-bit host, plus the host layouts of the format and
  // buffer records.
  long DispatchHost(OpenFile &file, unsigned long request, void *arg, Json &record) {
    switch (request) {
      case VIDIOC_G_FMT_64:
      case VIDIOC_S_FMT_64:
      case VIDIOC_TRY_FMT_64: {
        // The host's record is handled by the board path's code, told which request it is by the
        // board number.
        const unsigned long as32 = request == VIDIOC_G_FMT_64   ? VIDIOC_G_FMT
                                   : request == VIDIOC_S_FMT_64 ? VIDIOC_S_FMT
                                                                : VIDIOC_TRY_FMT;
        return WithRecord<format64_rec>(arg, true, [&](format64_rec &fmt) -> long {
          return FormatRequest(file, as32, fmt.type, fmt.fmt.raw_data, record);
        });
      }
      case VIDIOC_CREATE_BUFS_64:
        return WithRecord<create_buffers64_rec>(
            arg, true, [&](create_buffers64_rec &create) -> long {
              return CreateBuffers(file, create, create.format.type, create.format.fmt.raw_data,
                                   record);
            });
      case VIDIOC_QUERYBUF_64:
        return BufferRequest<buffer64_rec>(file, VIDIOC_QUERYBUF, arg, record);
      case VIDIOC_QBUF_64:
        return BufferRequest<buffer64_rec>(file, VIDIOC_QBUF, arg, record);
      case VIDIOC_PREPARE_BUF_64:
        return BufferRequest<buffer64_rec>(file, VIDIOC_PREPARE_BUF, arg, record);
      case VIDIOC_G_EXT_CTRLS_64:
      case VIDIOC_S_EXT_CTRLS_64:
      case VIDIOC_TRY_EXT_CTRLS_64:
        return ExtControlsRequest<ext_controls64_rec>(file, request - VIDIOC_G_EXT_CTRLS_64, arg,
                                                      record);
      case VIDIOC_DQEVENT_64:
        return DequeueEvent<event64_rec>(StateOf(file), arg);
      default:
        return -ENOTTY;
    }
  }

  // The names are fixed. version packs the host kernel's release: 6.1.55 gives 0x060137 (55 is
  // 0x37), and a patch level over 255 is clamped so it cannot spill into the minor byte.
  long QueryCapabilities(capability_rec &cap) {
    memset(&cap, 0, sizeof cap);
    CopyText(cap.driver, "pxa27x-camera");
    CopyText(cap.card, "PXA27x camera with OV7720");
    CopyText(cap.bus_info, "platform:pxa27x-camera");
    // Drivers report the kernel's version.
    utsname name;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    if (uname(&name) == 0) sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
    cap.version = (major << 16) | (minor << 8) | (patch > 255 ? 255 : patch);
    cap.device_caps = kCapVideoCapture | kCapStreaming | kCapExtPixFormat;
    // capabilities also carries the flag saying that device_caps is filled in.
    cap.capabilities = cap.device_caps | kCapDeviceCaps;
    return 0;
  }

  // While the queue is busy its own format is the one in use; otherwise the registers' format,
  // made deliverable for the page size.
  camera::FrameFormat CurrentFormat() const {
    if (queue_.Busy()) return queue_.Format();
    // What the state file holds may come from another process or be damaged.
    return camera::Deliverable(registers_.Format(), DeviceMemory::PageSize());
  }

  long LogStatus(Json &record) {
    const camera::FrameFormat format = CurrentFormat();
    record.Add("width", format.width)
        .Add("height", format.height)
        .Add("fourcc", FourCcText(format.pixelformat))
        .Add("buffers", queue_.Count())
        .Add("streaming", queue_.Streaming() ? 1 : 0);
    return 0;
  }

  long EnumFormat(fmtdesc_rec &desc, Json &record) {
    // Traced before the checks, so refused enumerations show what was asked.
    record.Add("index", desc.index).Add("type", desc.type);
    if (desc.type != kBufTypeVideoCapture) return -EINVAL;
    const camera::PixelFormatInfo *format = camera::FormatAt(desc.index);
    if (format == nullptr) return -EINVAL;
    const uint32_t index = desc.index;
    // Clears everything but index and type, so no stale bytes from the program come back.
    memset(&desc, 0, sizeof desc);
    desc.index = index;
    desc.type = kBufTypeVideoCapture;
    CopyText(desc.description, format->description);
    desc.pixelformat = format->code;
    return 0;
  }

  // Shared by G_FMT, S_FMT and TRY_FMT in both layouts. G_FMT starts from the current format,
  // S_FMT and TRY_FMT from the program's request; all three pass through AdjustFormat, and only
  // S_FMT stores the result in the registers.
  long FormatRequest(OpenFile &file, unsigned long request, uint32_t type, uint8_t *raw,
                     Json &record) {
    pix_format_full_rec pix;
    memcpy(&pix, raw, sizeof pix);
    record.Add("type", type);
    if (request != VIDIOC_G_FMT) {
      record.Add("width", pix.width)
          .Add("height", pix.height)
          .Add("pixelformat", pix.pixelformat)
          .Add("fourcc", FourCcText(pix.pixelformat))
          .Add("field", pix.field);
    }
    if (type != kBufTypeVideoCapture) return -EINVAL;
    if (request == VIDIOC_S_FMT) {
      if (long err = CheckPriority(StateOf(file))) return err;
      // Refused while the queue is busy, because CurrentFormat then reports the queue's format and
      // not the registers'.
      if (queue_.Busy()) return -EBUSY;
    }
    if (request == VIDIOC_G_FMT) {
      const camera::FrameFormat format = CurrentFormat();
      pix.width = format.width;
      pix.height = format.height;
      pix.pixelformat = format.pixelformat;
    }
    camera::AdjustFormat(pix, DeviceMemory::PageSize());
    if (request == VIDIOC_S_FMT) {
      registers_.SetFormat({pix.width, pix.height, pix.pixelformat});
    }
    // The union's 200 bytes stay the program's beyond the pixel format.
    memcpy(raw, &pix, sizeof pix);
    // The adjusted values are traced; width_out and height_out show what adjustment made of a GET
    // or TRY.
    record.Add("bytesperline", pix.bytesperline).Add("sizeimage", pix.sizeimage);
    if (request != VIDIOC_S_FMT) {
      record.Add("width_out", pix.width).Add("height_out", pix.height);
    }
    return 0;
  }

  // Only the file holding the buffers may use them; when no file holds any, every file may.
  long CheckOwner(const OpenFile &file) const {
    return owner_ != nullptr && owner_ != file.state.get() ? -EBUSY : 0;
  }

  // Frees any buffers, then allocates min(count, camera-buffers) for the current format: with 4
  // allowed, a request for 8 gets at most 4, and req.count reports what Add actually granted. A
  // count of 0 only frees and leaves no owner.
  long RequestBuffers(OpenFile &file, requestbuffers_modern_rec &req, Json &record) {
    record.Add("count", req.count).Add("type", req.type).Add("memory", req.memory);
    if (req.type != kBufTypeVideoCapture || req.memory != kMemoryMmap) return -EINVAL;
    if (long err = CheckPriority(StateOf(file))) return err;
    if (long err = CheckOwner(file)) return err;
    // Buffers cannot be replaced while the queue is streaming.
    if (queue_.Streaming()) return -EBUSY;
    req.capabilities = kBufCapSupportsMmap | kBufCapSupportsOrphanedBufs;
    req.flags = 0;
    memset(req.reserved, 0, sizeof req.reserved);
    queue_.Free();
    // The new buffers take the format current at this moment.
    queue_.Format() = CurrentFormat();
    owner_ = nullptr;
    // Wakes dequeues waiting on the freed buffers so they recheck ownership.
    wake_.notify_all();
    const uint32_t max = queue_.Settings().max_buffers;
    const uint32_t want = req.count < max ? req.count : max;
    req.count = 0;
    if (want > 0) {
      const long added = queue_.Add(want, queue_.FrameBytes());
      // A negative errno from Add is returned as it is; the old buffers are already freed and
      // owner_ is null.
      if (added < 0) return added;
      req.count = static_cast<uint32_t>(added);
      owner_ = &StateOf(file);
    }
    record.Add("granted", req.count);
    return 0;
  }

  // Adds buffers to those already held, without freeing any; index reports the first new one,
  // which is the count before. A sizeimage of 0 sizes the new buffers to the frame, a larger one
  // is used as given, and a smaller one is refused. A count of 0 only fills in index and
  // capabilities.
  template <typename Create>
  long CreateBuffers(OpenFile &file, Create &create, uint32_t type, uint8_t *raw, Json &record) {
    record.Add("count", create.count).Add("memory", create.memory);
    if (type != kBufTypeVideoCapture || create.memory != kMemoryMmap) return -EINVAL;
    if (long err = CheckPriority(StateOf(file))) return err;
    if (long err = CheckOwner(file)) return err;
    pix_format_full_rec pix;
    memcpy(&pix, raw, sizeof pix);
    // With the queue idle it first adopts the current format, so FrameBytes below measures that
    // format.
    if (!queue_.Busy()) queue_.Format() = CurrentFormat();
    // A size the current format's frame does not fit in cannot be used.
    const size_t frame = queue_.FrameBytes();
    if (pix.sizeimage != 0 && pix.sizeimage < frame) return -EINVAL;
    create.capabilities = kBufCapSupportsMmap | kBufCapSupportsOrphanedBufs;
    create.flags = 0;
    memset(create.reserved, 0, sizeof create.reserved);
    create.index = queue_.Count();
    if (create.count == 0) return 0;
    // Refused once the queue holds its hard maximum, whatever camera-buffers allows.
    if (queue_.Count() >= camera::Queue::kMaxBuffers) return -ENOBUFS;
    const long added = queue_.Add(create.count, pix.sizeimage > frame ? pix.sizeimage : frame);
    if (added < 0) return added;
    create.count = static_cast<uint32_t>(added);
    // The creating file becomes the owner, even if no file owned the queue before.
    owner_ = &StateOf(file);
    record.Add("index", create.index).Add("granted", create.count);
    return 0;
  }

  // QUERYBUF, QBUF and PREPARE_BUF in either layout. QUERYBUF needs neither MMAP memory nor
  // ownership; the other two need both. On success the record is rewritten from the queue's view
  // and traced.
  template <typename Rec>
  long BufferRequest(OpenFile &file, unsigned long request, void *arg, Json &record) {
    return WithRecord<Rec>(arg, true, [&](Rec &buf) -> long {
      record.Add("index", buf.index).Add("type", buf.type).Add("memory", buf.memory);
      if (buf.type != kBufTypeVideoCapture) return -EINVAL;
      camera::BufferInfo info;
      long ret = 0;
      if (request == VIDIOC_QUERYBUF) {
        ret = queue_.Query(buf.index, info);
      } else {
        if (buf.memory != kMemoryMmap) return -EINVAL;
        if (long err = CheckOwner(file)) return err;
        if (request == VIDIOC_PREPARE_BUF) {
          ret = queue_.Prepare(buf.index, info);
        } else {
          ret = queue_.Enqueue(buf.index, info);
          // A queued buffer can end a dequeue's open-ended wait and gives the ticker a completion
          // time to wait for.
          wake_.notify_all();
          tick_.notify_all();
        }
      }
      if (ret != 0) return ret;
      WriteBuffer(info, buf);
      AddBuffer(record, info, buf.type, buf.field, buf.memory);
      return 0L;
    });
  }

  // Runs without the lock Ioctl takes for other requests; Dequeue takes mutex_ and may block.
  template <typename Rec>
  long DequeueRequest(OpenFile &file, void *arg, Json &record) {
    return WithRecord<Rec>(arg, true, [&](Rec &buf) -> long {
      record.Add("type", buf.type).Add("memory", buf.memory);
      if (buf.type != kBufTypeVideoCapture || buf.memory != kMemoryMmap) return -EINVAL;
      camera::BufferInfo info;
      long ret = Dequeue(file, info);
      if (ret != 0) return ret;
      WriteBuffer(info, buf);
      AddBuffer(record, info, buf.type, buf.field, buf.memory);
      return 0L;
    });
  }

  // Loops until a filled buffer is ready, each pass rechecking close and ownership and advancing
  // the queue to now. With none done, a stopped queue gives EINVAL and a non-blocking descriptor
  // EAGAIN; otherwise it waits on wake_ until the next frame is due, or, with nothing queued,
  // until notified.
  long Dequeue(OpenFile &file, camera::BufferInfo &info) {
    std::unique_lock<std::mutex> lock(mutex_);
    const FileState &state = StateOf(file);
    for (;;) {
      if (state.closed) return -EBADF;
      if (long err = CheckOwner(file)) return err;
      queue_.Advance(Now());
      // Checked before streaming, so a done buffer is returned whether or not the queue still
      // streams.
      if (queue_.HasDone()) break;
      if (!queue_.Streaming()) return -EINVAL;
      if (Nonblocking(file)) return -EAGAIN;
      const double due = queue_.NextCompletion();
      // Nothing queued: wait for another thread's QBUF, STREAMOFF or close.
      if (due < 0) {
        wake_.wait(lock);
      } else {
        // The extra microsecond makes sure Advance finds the frame due when the wait ends.
        const double wait = due - Now() + 1e-6;
        if (wait > 0) wake_.wait_for(lock, std::chrono::duration<double>(wait));
      }
    }
    // Readiness is refreshed here because this path skips the update in Ioctl.
    queue_.Dequeue(info);
    UpdateReadiness();
    return 0;
  }

  // STREAMON needs buffers and starts, or nudges, the ticker; STREAMOFF stops the queue and wakes
  // blocked dequeues, which then return EINVAL unless a buffer is done.
  long Streaming(OpenFile &file, bool on, int32_t type, Json &record) {
    record.Add("type", type);
    if (type != static_cast<int32_t>(kBufTypeVideoCapture)) return -EINVAL;
    if (long err = CheckPriority(StateOf(file))) return err;
    if (long err = CheckOwner(file)) return err;
    if (on) {
      if (!queue_.Busy()) return -EINVAL;
      queue_.StreamOn(Now());
      StartTicker();
      return 0;
    }
    queue_.StreamOff();
    wake_.notify_all();
    return 0;
  }

  // Get and set both answer with the one fixed rate: at 30 fps timeperframe is 1/30, whatever was
  // asked.
  long Parameters(const FileState &state, bool set, streamparm_rec &parm) {
    if (parm.type != kBufTypeVideoCapture) return -EINVAL;
    if (set) {
      if (long err = CheckPriority(state)) return err;
    }
    // The sensor runs at one rate: a request for another gets that one.
    memset(&parm.parm, 0, sizeof parm.parm);
    parm.parm.capture.capability = kCapTimeperframe;
    parm.parm.capture.timeperframe = {1, Fps()};
    return 0;
  }

  static long EnumInput(input_rec &input) {
    // Only input 0, reported as a camera.
    if (input.index != 0) return -EINVAL;
    memset(&input, 0, sizeof input);
    CopyText(input.name, "Camera");
    input.type = kInputTypeCamera;
    return 0;
  }

  // Every known format has the same list of frame sizes; index walks it.
  static long EnumSize(frmsizeenum_rec &size) {
    if (camera::FindFormat(size.pixel_format) == nullptr) return -EINVAL;
    const camera::FrameSizeInfo *info = camera::FrameSizeAt(size.index);
    if (info == nullptr) return -EINVAL;
    const uint32_t index = size.index;
    const uint32_t code = size.pixel_format;
    memset(&size, 0, sizeof size);
    size.index = index;
    size.pixel_format = code;
    size.type = kFrmsizeTypeDiscrete;
    size.width = info->width;
    size.height = info->height;
    return 0;
  }

  // Only index 0 exists: one interval, the camera's rate, for a size in the list.
  long EnumInterval(frmivalenum_rec &interval) {
    if (camera::FindFormat(interval.pixel_format) == nullptr || interval.index != 0) {
      return -EINVAL;
    }
    bool known = false;
    // Walks the sizes until FrameSizeAt returns null.
    for (uint32_t i = 0; const camera::FrameSizeInfo *size = camera::FrameSizeAt(i); ++i) {
      known = known || (size->width == interval.width && size->height == interval.height);
    }
    if (!known) return -EINVAL;
    const frmivalenum_rec asked = interval;
    memset(&interval, 0, sizeof interval);
    interval.index = 0;
    interval.pixel_format = asked.pixel_format;
    interval.width = asked.width;
    interval.height = asked.height;
    interval.type = kFrmivalTypeDiscrete;
    interval.discrete = {1, Fps()};
    return 0;
  }

  // Background when no file raises it.
  uint32_t MaxPriority() const {
    uint32_t max = kPriorityBackground;
    for (const auto &file : files_) {
      const uint32_t p = file->priority;
      max = p > max ? p : max;
    }
    return max;
  }

  // Refused only when some open file has a strictly higher priority; equal priorities all pass.
  // Once one file sets record, interactive files get EBUSY on each changing request.
  long CheckPriority(const FileState &state) const {
    return state.priority < MaxPriority() ? -EBUSY : 0;
  }

  // G_CTRL reads the value from the registers. S_CTRL checks priority, then the range, then sets.
  // Control class entries carry no value and are refused.
  long Control(OpenFile &file, bool set, control_rec &ctrl, Json &record) {
    record.Add("id", ctrl.id);
    if (set) record.Add("value", ctrl.value);
    const camera::ControlInfo *info = camera::FindControl(ctrl.id);
    if (info == nullptr || info->type == kCtrlTypeCtrlClass) return -EINVAL;
    if (!set) {
      ctrl.value = camera::ControlValue(*info, registers_);
      record.Add("value", ctrl.value);
      return 0;
    }
    if (long err = CheckPriority(StateOf(file))) return err;
    if (int err = camera::CheckControlValue(*info, ctrl.value)) return -err;
    SetControl(file, *info, ctrl.value);
    return 0;
  }

  // The value is written even when unchanged, but only a real change posts an event, to each file
  // whose subscription Watches accepts, the setter judged by its own flags.
  void SetControl(OpenFile &setter, const camera::ControlInfo &info, int32_t value) {
    const bool changed = camera::ControlValue(info, registers_) != value;
    camera::SetControlValue(info, value, registers_);
    if (!changed) return;
    for (const auto &file : files_) {
      FileState &state = *file;
      if (state.events.Watches(info.id, file.get() == setter.state.get())) {
        state.events.Post(info, kEventCtrlChValue, value);
      }
    }
  }

  // kind: 0 get, 1 set, 2 try, in the order of the request numbers.
  template <typename Rec>
  long ExtControlsRequest(OpenFile &file, unsigned long kind, void *arg, Json &record) {
    return WithRecord<Rec>(arg, true, [&](Rec &ctrls) -> long {
      record.Add("which", ctrls.which).Add("count", ctrls.count);
      return ExtControls(file, kind, ctrls, record);
    });
  }

  // The list is copied in and every entry checked before any is read or set, so a failing set
  // changes nothing. The request-value which, an unknown which, and writes of default values are
  // refused without naming a control.
  template <typename Rec>
  long ExtControls(OpenFile &file, unsigned long kind, Rec &ctrls, Json &record) {
    (void)record;
    const bool get = kind == 0;
    const bool set = kind == 1;
    const uint32_t which = ctrls.which;
    if (which == kCtrlWhichRequestVal || !camera::ValidWhich(which)) {
      ctrls.error_idx = ctrls.count;
      return -EINVAL;
    }
    if (which == kCtrlWhichDefVal && !get) {
      ctrls.error_idx = ctrls.count;
      return -EINVAL;
    }
    // An empty list succeeds once which has passed its checks.
    if (ctrls.count == 0) return 0;
    // The count is capped before the list is allocated: 1024 entries are accepted, 1025 refused.
    constexpr uint32_t kMaxControls = 1024;
    if (ctrls.count > kMaxControls) {
      ctrls.error_idx = ctrls.count;
      return -EINVAL;
    }
    std::vector<ext_control_rec> list(ctrls.count);
    // Served only in the program's own layout, where the field is a pointer.
    void *user = nullptr;
    // A record of the other layout has a controls field of another size, so the request ends as
    // ENOTTY before any copy.
    if constexpr (sizeof ctrls.controls != sizeof user) return -ENOTTY;
    memcpy(&user, &ctrls.controls, sizeof user);
    const size_t bytes = list.size() * sizeof(ext_control_rec);
    if (int err = CopyFromUser(list.data(), user, bytes)) return -err;
    // Validation first: a get or set that fails it touches nothing and
    // names no control (error_idx = count); a try names the control.
    std::vector<const camera::ControlInfo *> infos(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const camera::ControlInfo *info = camera::FindControl(list[i].id);
      // A which naming a control class admits only controls of that class, bits 16 to 27 of the
      // id.
      const bool in_class = which == kCtrlWhichCurVal || which == kCtrlWhichDefVal ||
                            (info != nullptr && (info->id & 0x0fff0000) == which);
      long err = 0;
      // Private-range ids are refused even if FindControl knows them.
      if (info == nullptr || !in_class || list[i].id >= kCidPrivateBase) {
        err = -EINVAL;
      } else if (info->type == kCtrlTypeCtrlClass) {
        err = -EACCES;
      } else if (!get) {
        if (int range = camera::CheckControlValue(*info, list[i].value)) err = -range;
      }
      if (err != 0) {
        ctrls.error_idx = kind == 2 ? static_cast<uint32_t>(i) : ctrls.count;
        return err;
      }
      infos[i] = info;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      if (get) {
        // Default reads take the table's default, the others the current register value.
        list[i].value = which == kCtrlWhichDefVal ? infos[i]->default_value
                                                  : camera::ControlValue(*infos[i], registers_);
      }
    }
    if (set) {
      // Priority is checked after validation, so an outranked file's malformed set fails with the
      // validation error first.
      if (long err = CheckPriority(StateOf(file))) {
        ctrls.error_idx = ctrls.count;
        return err;
      }
      // Each control is set in list order, posting its own change event.
      for (size_t i = 0; i < list.size(); ++i) SetControl(file, *infos[i], list[i].value);
    }
    if (get) {
      if (int err = CopyToUser(user, list.data(), bytes)) return -err;
    }
    return 0;
  }

  long Subscription(FileState &state, bool subscribe, const event_subscription_rec &sub) {
    constexpr uint32_t kEventAll = 0;
    // Type 0 on unsubscribe drops every subscription; on subscribe it fails the type check below.
    if (!subscribe && sub.type == kEventAll) {
      state.events.UnsubscribeAll();
      return 0;
    }
    if (sub.type != kEventCtrl) return -EINVAL;
    const camera::ControlInfo *info = camera::FindControl(sub.id);
    if (info == nullptr || sub.id >= kCidPrivateBase) return -EINVAL;
    if (!subscribe) {
      state.events.Unsubscribe(sub.id);
      return 0;
    }
    state.events.Subscribe(sub.id, sub.flags);
    // SEND_INITIAL posts the current value at once, marked as a value and flags change, except for
    // write-only controls.
    if ((sub.flags & kEventSubFlSendInitial) != 0 && (info->flags & kCtrlFlagWriteOnly) == 0) {
      state.events.Post(*info, kEventCtrlChValue | kEventCtrlChFlags,
                        camera::ControlValue(*info, registers_));
    }
    return 0;
  }

  template <typename Rec>
  long DequeueEvent(FileState &state, void *arg) {
    return WithRecord<Rec>(arg, true, [&](Rec &event) -> long {
      // Only control events exist, and they come from requests of this
      // process, so waiting for one on a blocking descriptor would hang.
      if (state.events.Empty()) return -ENOENT;
      const camera::ControlEvent taken = state.events.Take();
      memset(&event, 0, sizeof event);
      event.type = kEventCtrl;
      event.u.ctrl.changes = taken.changes;
      event.u.ctrl.type = taken.info->type;
      event.u.ctrl.value64 = 0;
      event.u.ctrl.value = taken.value;
      event.u.ctrl.flags = taken.info->flags;
      event.u.ctrl.minimum = taken.info->minimum;
      event.u.ctrl.maximum = taken.info->maximum;
      event.u.ctrl.step = taken.info->step;
      event.u.ctrl.default_value = taken.info->default_value;
      // Pending counts the events still queued after this one was taken.
      event.pending = static_cast<uint32_t>(state.events.Pending());
      event.sequence = taken.sequence;
      event.timestamp_sec = static_cast<decltype(event.timestamp_sec)>(taken.sec);
      event.timestamp_nsec = static_cast<decltype(event.timestamp_nsec)>(taken.nsec);
      event.id = taken.id;
      return 0L;
    });
  }

  static long ChipInfo(dbg_chip_info_rec &chip) {
    const char *name = nullptr;
    // Bridge 0 is the interface and sub-device 0 the sensor; any other match is refused.
    if (chip.match.type == kChipMatchBridge && chip.match.addr == 0) name = "pxa27x-camera";
    if (chip.match.type == kChipMatchSubdev && chip.match.addr == 0) name = "ov7720 0-0021";
    if (name == nullptr) return -EINVAL;
    CopyText(chip.name, name);
    chip.flags = kChipFlagReadable | kChipFlagWritable;
    memset(chip.reserved, 0, sizeof chip.reserved);
    return 0;
  }

  // The older 24-byte record: the sensor chosen by its I2C address.
  long OldRegister(bool write, register_rec &reg, Json &record) {
    record.Add("match_type", reg.match_type)
        .Add("match_chip", reg.match_chip)
        .Add("reg", static_cast<unsigned long long>(reg.reg));
    if (write) record.Add("val", static_cast<unsigned long long>(reg.val));
    // Only the sensor, matched by I2C address, with registers 0 to 0xff; a write keeps the low
    // byte of val.
    if (reg.match_type != kChipMatchI2cAddr || reg.match_chip != kSensorAddress) return -EINVAL;
    if (reg.reg > 0xff) return -EINVAL;
    if (write) {
      registers_.SetSensor(static_cast<unsigned>(reg.reg), static_cast<uint8_t>(reg.val));
    } else {
      reg.val = registers_.Sensor(static_cast<unsigned>(reg.reg));
      record.Add("val", static_cast<unsigned long long>(reg.val));
    }
    return 0;
  }

  // The 56-byte record: the interface itself (bridge 0, 32-bit registers)
  // or the sensor (sub-device 0, or its I2C address; 8-bit registers).
  long Register(bool write, dbg_register_rec &reg, Json &record) {
    const uint32_t type = reg.match.type;
    const uint32_t addr = reg.match.addr;
    const uint64_t number = reg.reg;
    const uint64_t value = reg.val;
    record.Add("match_type", type)
        .Add("match_chip", addr)
        .Add("reg", static_cast<unsigned long long>(number));
    if (write) record.Add("val", static_cast<unsigned long long>(value));
    const bool bridge = type == kChipMatchBridge && addr == 0;
    // The sensor answers by sub-device 0 or by its I2C address alike.
    const bool sensor = (type == kChipMatchSubdev && addr == 0) ||
                        (type == kChipMatchI2cAddr && addr == kSensorAddress);
    if (bridge) {
      // Bridge registers are 32 bits and 4-aligned: offset 8 passes, while 6, or any offset at or
      // past the bridge's size, is refused.
      if (number % 4 != 0 || number >= camera::kBridgeRegisterBytes) return -EINVAL;
      const auto offset = static_cast<unsigned>(number);
      if (write) registers_.SetBridge(offset, static_cast<uint32_t>(value));
      // After a write the register is read back, so val returns what the register now holds.
      reg.val = registers_.Bridge(offset);
      reg.size = 4;
    } else if (sensor) {
      // Sensor registers are 8 bits, numbers 0 to 0xff; a write keeps the low byte of val.
      if (number > 0xff) return -EINVAL;
      const auto offset = static_cast<unsigned>(number);
      if (write) registers_.SetSensor(offset, static_cast<uint8_t>(value));
      reg.val = registers_.Sensor(offset);
      reg.size = 1;
    } else {
      return -EINVAL;
    }
    if (!write) record.Add("val", static_cast<unsigned long long>(reg.val));
    return 0;
  }

  // Each file's descriptor shows whether a dequeue would not block (the
  // queue's owner, with a filled buffer) and whether an event waits.
  void UpdateReadiness() {
    for (const auto &file : files_) {
      // Readable only for the owner with a buffer done; pending events are tracked per file.
      file->readiness.Set(file->program_end, file.get() == owner_ && queue_.HasDone(),
                          !file->events.Empty());
    }
  }

  // Fills buffers on time while streaming, so a program that polls sees
  // its descriptor become readable when the frame is due.  One thread per
  // process (a forked child starts its own).
  void StartTicker() {
    // One ticker per process: within it a second STREAMON only wakes the thread, while a forked
    // child, which inherits no threads, starts its own.
    if (ticker_pid_ == getpid()) {
      tick_.notify_all();
      return;
    }
    ticker_pid_ = getpid();
    // Detached: it runs for the life of the process on the driver, which is never destroyed.
    std::thread([this] { Tick(); }).detach();
  }

  // Holds mutex_ except while waiting. Each pass completes due frames, refreshes readiness and
  // wakes dequeues, then sleeps until the next completion or, with nothing pending, until a QBUF
  // or STREAMON notifies tick_. It loops as long as ticker_pid_ names its own process.
  void Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    const pid_t mine = getpid();
    while (ticker_pid_ == mine) {
      queue_.Advance(Now());
      UpdateReadiness();
      wake_.notify_all();
      const double due = queue_.NextCompletion();
      if (due < 0) {
        tick_.wait(lock);
      } else {
        // The extra microsecond makes sure Advance finds the frame due on waking.
        tick_.wait_for(lock, std::chrono::duration<double>(due - Now() + 1e-6));
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // blocked dequeues
  std::condition_variable tick_;  // the ticker
  // The process whose ticker runs, compared with getpid so a forked child starts its own.
  pid_t ticker_pid_ = 0;
  // Guards LoadOnce.
  bool loaded_ = false;
  camera::Registers registers_;
  camera::Queue queue_;
  FileState *owner_ = nullptr;  // the file whose buffers the queue holds
  // Every open file's state; priorities, events and readiness are computed across all of them.
  std::set<std::shared_ptr<FileState>> files_;
};

// Never destroyed: the ticker thread, or a program thread blocked in a
// dequeue, may still use it while the process exits.  Kept in a variable
// that stays in the image, so leak checkers see it is still reachable.
[[gnu::used]] Camera *const g_camera = new Camera;  // NOLINT(cppcoreguidelines-owning-memory)
// Hands the driver to the core during static initialisation.
const DriverRegistrar kRegistered(g_camera);

}  // namespace
}  // namespace boardsim
