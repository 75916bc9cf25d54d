/*
 * Backs emulated device memory with a real file: Open creates or reopens a file under the root's
 * state folder, or an anonymous memfd, sizes it, maps it shared for the emulator, and seeds fresh
 * contents. MapForProgram checks a program's request as the kernel would, then makes a separate
 * shared mapping of the same descriptor, so the program's view and the emulator's alias. Each
 * program mapping is recorded under a mutex so that TakeProgramMapping can hand it back exactly
 * once for release.
 */
#include "core/device_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/driver.h"
#include "core/options.h"

namespace boardsim {
namespace {

// Guards the map from ProgramMappings. MapForProgram inserts into it and TakeProgramMapping
// removes from it.
std::mutex g_program_mutex;
std::map<void *, size_t> &ProgramMappings() {
  static std::map<void *, size_t> mappings;
  return mappings;
}

// For example, n=5000 with page 4096 gives (5000+4095)/4096*4096 = 8192, and n=0 gives 0.
size_t RoundUp(size_t n, size_t page) { return (n + page - 1) / page * page; }

// Files and folders through the kernel's own calls: open is the emulator's
// wrapper, and device state must not meet the program's fault rules.  A
// mapping of the state file goes through mmap, which passes any descriptor
// that is not an emulated device straight to libc.
void MakeDirs(const std::string &path) {
  // Each '/'-ended prefix and then the whole path is created, so "/a/b" makes "/a" and then
  // "/a/b". Errors such as EEXIST are ignored; a real failure shows later when openat fails.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      syscall(SYS_mkdirat, AT_FDCWD, path.substr(0, at).c_str(), 0755);
    }
  }
}

}  // namespace

size_t DeviceMemory::PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// An empty name also gives "", which sends Open to a memfd.
std::string StatePath(const std::string &name) {
  auto root = Config::Get().Value("root");
  if (!root || root->empty() || name.empty()) return "";
  return *root + "/state/" + name;
}

DeviceMemory::~DeviceMemory() {
  // The munmap length is the page-rounded one that mmap was given.
  if (data_ != nullptr) syscall(SYS_munmap, data_, mapped_);
  if (fd_ >= 0) syscall(SYS_close, fd_);
}

int DeviceMemory::Open(const std::string &name, size_t size, uint8_t fill,
                       void (*init)(uint8_t *data, size_t size, void *context), void *context) {
  // A second Open on an open object succeeds and keeps the first file and size, even if the
  // arguments differ.
  if (data_ != nullptr) return 0;
  if (size == 0) return EINVAL;
  std::string path = StatePath(name);
  int fd = -1;
  if (!path.empty()) {
    MakeDirs(path.substr(0, path.rfind('/')));
    fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  } else {
    fd = static_cast<int>(syscall(SYS_memfd_create, "boardsim-device", MFD_CLOEXEC));
  }
  if (fd < 0) return errno;
  fd = KeepHigh(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    syscall(SYS_close, fd);
    return err;
  }
  // A new file has size 0, so it counts as fresh. Truncating to 0 before resizing drops old
  // contents; for example, an existing 100-byte file opened with size 200 comes back as all zeros.
  const bool fresh = static_cast<size_t>(st.st_size) != size;
  if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    int err = errno;
    syscall(SYS_close, fd);
    return err;
  }
  const size_t mapped = RoundUp(size, PageSize());
  void *data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    int err = errno;
    syscall(SYS_close, fd);
    return err;
  }
  fd_ = fd;
  data_ = static_cast<uint8_t *>(data);
  size_ = size;
  mapped_ = mapped;
  // A memfd always starts empty and size is nonzero, so only a state file of exactly size bytes is
  // persisted.
  persisted_ = !fresh;
  if (fresh) {
    // A fill of 0 is skipped because the truncation already left zeros.
    if (fill != 0) memset(data_, fill, size_);
    if (init != nullptr) init(data_, size_, context);
  }
  return 0;
}

int DeviceMemory::MapForProgram(const OpenFile &file, size_t length, int prot, int flags,
                                off_t offset, void **addr) const {
  if (data_ == nullptr) return ENODEV;
  const size_t page = PageSize();
  if (length == 0 || offset < 0 || static_cast<size_t>(offset) % page != 0) return EINVAL;
  // Bounds are checked against the page-rounded size. For example, with size 6000 the end is 8192:
  // offset 4096 with length 4096 passes, while length 4097 rounds to 8192 and fails. The
  // subtraction follows the offset check, so it cannot wrap.
  const size_t end = RoundUp(size_, page);
  if (static_cast<size_t>(offset) > end ||
      RoundUp(length, page) > end - static_cast<size_t>(offset)) {
    return EINVAL;
  }
  const int type = flags & MAP_TYPE;
  if (type != MAP_SHARED && type != MAP_PRIVATE && type != MAP_SHARED_VALIDATE) return EINVAL;
  const int access = file.flags & O_ACCMODE;
  // A write-only descriptor cannot be mapped at all. A writable shared mapping needs O_RDWR, while
  // a writable private one does not.
  if (access == O_WRONLY) return EACCES;
  if (type != MAP_PRIVATE && (prot & PROT_WRITE) != 0 && access != O_RDWR) return EACCES;
  // What the program's mapping may keep of its flags: the rest concern
  // where it lands, which the kernel decides here.
  const int kept = type | (flags & (MAP_POPULATE | MAP_NORESERVE | MAP_LOCKED));
  void *mapped = mmap(nullptr, length, prot, kept, fd_, offset);
  if (mapped == MAP_FAILED) return errno;
  {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    // The recorded length is the one the program asked for, not the rounded one.
    ProgramMappings()[mapped] = length;
  }
  *addr = mapped;
  return 0;
}

// The lookup and the erase happen under one lock, so each mapping is taken once. Addresses that
// MapForProgram did not make give false.
bool TakeProgramMapping(void *addr, size_t *length) {
  std::lock_guard<std::mutex> lock(g_program_mutex);
  auto it = ProgramMappings().find(addr);
  if (it == ProgramMappings().end()) return false;
  *length = it->second;
  ProgramMappings().erase(it);
  return true;
}

}  // namespace boardsim
