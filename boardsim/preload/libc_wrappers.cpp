// The libc entry points the emulated board stands in front of.  A call that
// concerns an emulated device node is answered by its driver; everything
// else goes to libc unchanged, except that paths under /var/tmp are moved
// into the run's root folder so runs never touch the real /var/tmp.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/faults.h"
#include "core/options.h"
#include "core/trace.h"
#include "preload/emulated_calls.h"

namespace boardsim {
namespace {

// Function-local, because the constructor below may run before this file's
// other globals are initialised.
std::string &Root() {
  static std::string root;  // empty: no redirection
  return root;
}
bool g_ready = false;

void MakeDirs(const std::string &path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0755);
  }
}

__attribute__((constructor)) void Start() {
  int saved = errno;
  if (const char *text = getenv(kConfigEnv)) Config::Get().Deserialize(text);
  if (auto root = Config::Get().Value("root")) {
    Root() = *root;
    MakeDirs(Root() + "/var/tmp");
  }
  Faults::Load();
  Trace::Open();
  Real();
  g_ready = true;
  errno = saved;
}

__attribute__((destructor)) void Stop() {
  int saved = errno;
  if (g_ready) WriteExitRecord();
  errno = saved;
}

bool UnderVarTmp(const char *path) {
  return strncmp(path, "/var/tmp", 8) == 0 && (path[8] == '\0' || path[8] == '/');
}

// The path libc should really use.
std::string Redirect(const char *path) {
  if (!Root().empty() && path != nullptr && UnderVarTmp(path)) return Root() + path;
  return path != nullptr ? path : "";
}

bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int OpenAt(int dirfd, const char *path, int flags, mode_t mode) {
  if (g_ready && path != nullptr && path[0] == '/') {
    int result = -1;
    if (EmulatedOpen(path, flags, &result)) return result;
    if (int err = Faults::Check("open", path, false)) {
      errno = err;
      return -1;
    }
  }
  std::string real = Redirect(path);
  return Real().openat(dirfd, real.c_str(), flags, mode);
}

}  // namespace
}  // namespace boardsim

using boardsim::OpenAt;

// open() passes a mode only when its flags create a file; reading one that
// was not passed would take whatever lies in the argument registers.  The
// arguments name a variable and a parameter, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define OPTIONAL_MODE(mode, flags)  \
  mode_t mode = 0;                  \
  if (boardsim::NeedsMode(flags)) { \
    va_list args;                   \
    va_start(args, flags);          \
    mode = va_arg(args, mode_t);    \
    va_end(args);                   \
  }
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {

int open(const char *path, int flags, ...) {
  OPTIONAL_MODE(mode, flags);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  OPTIONAL_MODE(mode, flags);
  return OpenAt(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  OPTIONAL_MODE(mode, flags);
  return OpenAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  OPTIONAL_MODE(mode, flags);
  return OpenAt(dirfd, path, flags | O_LARGEFILE, mode);
}

int __openat_2(int dirfd, const char *path, int flags) { return OpenAt(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) {
  return OpenAt(dirfd, path, flags | O_LARGEFILE, 0);
}

int __open_2(const char *path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags) {
  return OpenAt(AT_FDCWD, path, flags | O_LARGEFILE, 0);
}

int close(int fd) {
  int result = 0;
  if (boardsim::g_ready && boardsim::EmulatedClose(fd, &result)) return result;
  return boardsim::Real().close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  int result = 0;
  if (boardsim::g_ready && boardsim::EmulatedIoctl(fd, request, arg, &result)) return result;
  return boardsim::Real().ioctl(fd, request, arg);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  void *result = nullptr;
  if (boardsim::g_ready && fd >= 0 &&
      boardsim::EmulatedMmap(length, prot, flags, fd, offset, &result)) {
    return result;
  }
  return boardsim::Real().mmap(addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  void *result = nullptr;
  if (boardsim::g_ready && fd >= 0 &&
      boardsim::EmulatedMmap(length, prot, flags, fd, static_cast<off_t>(offset), &result)) {
    return result;
  }
  return boardsim::Real().mmap64(addr, length, prot, flags, fd, offset);
}

int munmap(void *addr, size_t length) {
  int result = 0;
  if (boardsim::g_ready && boardsim::EmulatedMunmap(addr, length, &result)) return result;
  return boardsim::Real().munmap(addr, length);
}

ssize_t read(int fd, void *buf, size_t count) {
  ssize_t result = 0;
  if (boardsim::g_ready && boardsim::EmulatedRead(fd, buf, count, nullptr, &result)) return result;
  return boardsim::Real().read(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t size) {
  if (count > size) abort();  // what the fortified libc does on overflow
  return read(fd, buf, count);
}

ssize_t write(int fd, const void *buf, size_t count) {
  ssize_t result = 0;
  if (boardsim::g_ready && boardsim::EmulatedWrite(fd, buf, count, nullptr, &result)) {
    return result;
  }
  return boardsim::Real().write(fd, buf, count);
}

ssize_t pread64(int fd, void *buf, size_t count, off64_t offset) {
  ssize_t result = 0;
  long long at = offset;
  if (boardsim::g_ready && boardsim::EmulatedRead(fd, buf, count, &at, &result)) return result;
  return boardsim::Real().pread64(fd, buf, count, offset);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
  return pread64(fd, buf, count, offset);
}

ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t offset, size_t size) {
  if (count > size) abort();
  return pread64(fd, buf, count, offset);
}

ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t size) {
  if (count > size) abort();
  return pread64(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  ssize_t result = 0;
  long long at = offset;
  if (boardsim::g_ready && boardsim::EmulatedWrite(fd, buf, count, &at, &result)) return result;
  return boardsim::Real().pwrite64(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  return pwrite64(fd, buf, count, offset);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  long long result = 0;
  if (boardsim::g_ready && boardsim::EmulatedSeek(fd, offset, whence, &result)) return result;
  return boardsim::Real().lseek64(fd, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
  off64_t result = lseek64(fd, offset, whence);
  if (result != static_cast<off_t>(result)) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<off_t>(result);
}

// glibc's fopen opens its file internally, past the open wrapper above.
FILE *fopen(const char *path, const char *mode) {
  if (boardsim::g_ready && path != nullptr && path[0] == '/') {
    if (int err = boardsim::Faults::Check("open", path, false)) {
      errno = err;
      return nullptr;
    }
  }
  std::string real = boardsim::Redirect(path);
  return static_cast<FILE *>(boardsim::Real().fopen(real.c_str(), mode));
}

FILE *fopen64(const char *path, const char *mode) { return fopen(path, mode); }

}  // extern "C"
