// Memory that belongs to a device rather than to a process: frame-buffer
// memory, an EEPROM's cells, a sensor's registers.  It lives in a file under
// ROOT/state/ (a memfd when there is no root folder), so a second process
// with the same root sees what the first left, and every mapping handed to
// the program is a real shared mapping of that file: two mappings of one
// buffer alias the same bytes, protections and page-rounded lengths behave
// as on Linux, and after munmap the memory is gone from the program.
#ifndef BOARDSIM_CORE_DEVICE_MEMORY_H
#define BOARDSIM_CORE_DEVICE_MEMORY_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace boardsim {

struct OpenFile;

class DeviceMemory {
 public:
  DeviceMemory() = default;
  ~DeviceMemory();
  DeviceMemory(const DeviceMemory &) = delete;
  DeviceMemory &operator=(const DeviceMemory &) = delete;

  // Opens ROOT/state/NAME of size bytes, or one private to this process when
  // name is empty or there is no root.  A file that is new or of another
  // size starts as fill bytes; init, if given, then writes its first
  // contents.  Returns 0 or an errno.
  int Open(const std::string &name, size_t size, uint8_t fill = 0,
           void (*init)(uint8_t *data, size_t size, void *context) = nullptr,
           void *context = nullptr);
  bool IsOpen() const { return data_ != nullptr; }

  // The emulator's own view of the bytes.
  uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  // Whether Open found what an earlier process left.
  bool Persisted() const { return persisted_; }

  // Maps length bytes from offset (a page multiple) for the program, as the
  // kernel's mmap of device memory does: the length may run up to the end of
  // the last page; MAP_SHARED with PROT_WRITE needs a descriptor open for
  // writing (EACCES).  0 and *addr set, or an errno.  The preload releases
  // the mapping for real when the program unmaps it.
  int MapForProgram(const OpenFile &file, size_t length, int prot, int flags, off_t offset,
                    void **addr) const;

  static size_t PageSize();

 private:
  int fd_ = -1;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  bool persisted_ = false;
};

// The file under the root folder that holds a device's state, or "" when
// there is no root folder.
std::string StatePath(const std::string &name);

// Mappings MapForProgram made, which munmap must really release.
bool TakeProgramMapping(void *addr, size_t *length);

}  // namespace boardsim

#endif  // BOARDSIM_CORE_DEVICE_MEMORY_H
