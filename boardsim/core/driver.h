// An emulated device driver.  One instance per driver answers every device
// node it claims; the interposed libc calls reach it with the descriptor's
// state and a trace record to fill with the fields of each request.
//
// How a driver uses the machinery:
//  - Identity: DeviceNumber gives the node's major:minor; stat and friends
//    then report a character device, as the kernel's node would, and the
//    sysfs entries clients read (ROOT/sys, core/sysfs_tree.h) are written
//    for it, with NodeName in the class folder's name file.
//  - Descriptors: by default the program's descriptor is a real /dev/null
//    opened with the open's access mode, O_NONBLOCK and O_CLOEXEC.  Open
//    may instead set file.backing to a descriptor of its own (an eventfd it
//    writes when a frame is done, the read end of a pipe); the program then
//    gets a duplicate of it at the number open() would have given, so
//    poll/select/epoll watch it natively.  The preload moves the driver's
//    copy out of the program's way (file.backing changes); any other
//    descriptor a driver keeps goes through KeepHigh.  dup'd descriptors share
//    one OpenFile; Close comes with the last of them.
//  - Blocking: Nonblocking(file) reads O_NONBLOCK from the descriptor at the
//    moment of the request, so a later fcntl(F_SETFL) counts.
//  - read/write/lseek/pread/pwrite: Read and Write get emulator-owned bytes
//    (the preload copies to and from the program, EFAULT on a bad pointer)
//    and the position to use; Seek moves file.position.
//  - Records: an ioctl's arg is the program's pointer.  Copy it in with
//    CopyFromUser and out with CopyToUser (core/user_memory.h), which give
//    EFAULT instead of crashing on a bad pointer.
//  - Memory and state: DeviceMemory (core/device_memory.h) is a file under
//    ROOT/state/ (a memfd without a root) that a second process with the same
//    root sees; MapForProgram hands the program a real shared mapping of it,
//    so two mappings alias, protections hold and munmap releases it.
#ifndef BOARDSIM_CORE_DRIVER_H
#define BOARDSIM_CORE_DRIVER_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/trace.h"

namespace boardsim {

class Driver;

// One open file of an emulated device node, shared by every descriptor
// dup'd from the one open() returned.
struct OpenFile {
  int fd = -1;  // the lowest descriptor still referring to it
  std::string path;
  int flags = 0;  // as given to open()
  Driver *driver = nullptr;
  std::shared_ptr<void> state;  // the driver's per-descriptor state
  int backing = -1;             // set by Open to give the program a duplicate of it
  long long position = 0;       // for read, write and lseek
};

// Whether requests on the file must not block now: O_NONBLOCK as the
// descriptor has it at this moment.
bool Nonblocking(const OpenFile &file);

// Moves a descriptor the emulator keeps above those a program uses (which
// must be numbered as on the board); returns the new one, closing the old.
int KeepHigh(int fd);

// One mapping a driver handed out.
struct Mapping {
  void *addr = nullptr;
  size_t length = 0;
  off_t offset = 0;
  int fd = -1;
  std::string path;
  Driver *driver = nullptr;
  // Whether mprotect may make it writable: not a shared mapping of a file
  // opened read-only (Linux refuses that with EACCES).
  bool may_write = true;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // Whether this driver answers for the path.
  virtual bool Claims(const std::string &path) const = 0;

  // Returns 0 or an errno (ENOENT for a node that does not exist).
  virtual int Open(OpenFile &file) = 0;
  virtual void Close(OpenFile &file, Json &record) {
    (void)file;
    (void)record;
  }

  // The request's name as the tools spell it, or nullptr when this driver
  // does not know it (the call then fails with ENOTTY, as a real driver's).
  // Answered from a table through FindRequestName.
  virtual const char *RequestName(unsigned long request) const = 0;

  // Answers a known request: the result (>= 0) or minus an errno.  Fill the
  // record with the fields sent and returned.
  virtual long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) = 0;

  // Maps device memory: 0 and *addr set, or an errno.  The memory stays the
  // driver's; Unmap tells it the program let go of it.
  virtual int Map(OpenFile &file, size_t length, int prot, int flags, off_t offset, void **addr,
                  Json &record) {
    (void)file, (void)length, (void)prot, (void)flags, (void)offset, (void)addr, (void)record;
    return ENODEV;
  }
  virtual int Unmap(const Mapping &mapping, Json &record) {
    (void)mapping, (void)record;
    return 0;
  }

  // Adds to the exit record what the program left claimed in this driver.
  virtual void ExitState(Json &record) { (void)record; }

  // The node's device number, false when no such node exists (stat then
  // fails with ENOENT).
  virtual bool DeviceNumber(const std::string &path, unsigned &major, unsigned &minor) const {
    (void)path, (void)major, (void)minor;
    return false;
  }

  // What the node's sysfs folder gives as its name (a V4L2 card, a frame
  // buffer's id, an I2C adapter's name); the node's own name when empty.
  virtual std::string NodeName(const std::string &path) const {
    (void)path;
    return "";
  }

  // read(2) and pread(2): up to count bytes into out, from *position
  // (file.position, or pread's offset); moves *position on.  Returns the
  // count or minus an errno; a character device without read gives EINVAL.
  virtual long Read(OpenFile &file, uint8_t *out, size_t count, long long *position, Json &record) {
    (void)file, (void)out, (void)count, (void)position, (void)record;
    return -EINVAL;
  }
  virtual long Write(OpenFile &file, const uint8_t *in, size_t count, long long *position,
                     Json &record) {
    (void)file, (void)in, (void)count, (void)position, (void)record;
    return -EINVAL;
  }
  // lseek(2): the new file.position or minus an errno; without it, ESPIPE
  // as for a node opened non-seekable.
  virtual long long Seek(OpenFile &file, long long offset, int whence, Json &record) {
    (void)file, (void)offset, (void)whence, (void)record;
    return -ESPIPE;
  }
  // Whether pread/pwrite are allowed (ESPIPE otherwise, as nonseekable_open).
  virtual bool Positional() const { return false; }
};

// A request number and the name the tools give it, for RequestName tables:
//   static constexpr NamedRequest kNames[] = {BOARDSIM_REQUEST(I2C_SLAVE), ...};
struct NamedRequest {
  unsigned long request;
  const char *name;
};
#define BOARDSIM_REQUEST(request) \
  ::boardsim::NamedRequest { (request), #request }

// Remembers a table FindRequestName searched, for IsKnownRequestName.
void NoteRequestTable(const NamedRequest *names, size_t count);

// RequestName looks its answer up here, which also lets --fail rules be
// checked against every name a driver knows.
template <size_t N>
const char *FindRequestName(const NamedRequest (&names)[N], unsigned long request) {
  NoteRequestTable(names, N);
  for (const NamedRequest &entry : names) {
    if (entry.request == request) return entry.name;
  }
  return nullptr;
}

// Registers a driver instance at static-initialisation time.
class DriverRegistrar {
 public:
  explicit DriverRegistrar(Driver *driver);
};

Driver *FindDriver(const std::string &path);
// Whether some driver has a request of that name ("VIDIOC_DQBUF").
bool IsKnownRequestName(const std::string &name);
void ForEachDriver(void (*visit)(Driver *driver, void *context), void *context);

}  // namespace boardsim

#endif  // BOARDSIM_CORE_DRIVER_H
