// An emulated device driver.  One instance per driver answers every device
// node it claims; the interposed libc calls reach it with the descriptor's
// state and a trace record to fill with the fields of each request.
#ifndef BOARDSIM_CORE_DRIVER_H
#define BOARDSIM_CORE_DRIVER_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "core/trace.h"

namespace boardsim {

class Driver;

// One open descriptor of an emulated device node.
struct OpenFile {
  int fd = -1;
  std::string path;
  int flags = 0;  // as given to open()
  Driver *driver = nullptr;
  std::shared_ptr<void> state;  // the driver's per-descriptor state
};

// One mapping a driver handed out.
struct Mapping {
  void *addr = nullptr;
  size_t length = 0;
  off_t offset = 0;
  int fd = -1;
  std::string path;
  Driver *driver = nullptr;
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
};

// A request number and the name the tools give it, for RequestName tables:
//   static constexpr NamedRequest kNames[] = {BOARDSIM_REQUEST(I2C_SLAVE), ...};
struct NamedRequest {
  unsigned long request;
  const char *name;
};
#define BOARDSIM_REQUEST(request) \
  ::boardsim::NamedRequest { (request), #request }

template <size_t N>
const char *FindRequestName(const NamedRequest (&names)[N], unsigned long request) {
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
void ForEachDriver(void (*visit)(Driver *driver, void *context), void *context);

}  // namespace boardsim

#endif  // BOARDSIM_CORE_DRIVER_H
