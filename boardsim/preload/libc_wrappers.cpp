// The libc entry points the emulated board stands in front of.  A call that
// concerns an emulated device node is answered by its driver; everything
// else goes to libc unchanged, except for the paths preload/paths.h moves
// into the run's root folder.
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/faults.h"
#include "core/options.h"
#include "core/trace.h"
#include "preload/descriptor_table.h"
#include "preload/emulated_calls.h"
#include "preload/paths.h"

namespace boardsim {
namespace {

bool g_ready = false;

// Signals that end a program by default: the exit record is written, then
// the signal ends the program as it would have.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                  SIGABRT, SIGSYS,  SIGXCPU, SIGXFSZ};
std::atomic<bool> g_exit_written{false};

void OnEndingSignal(int signal) {
  int saved = errno;
  if (!g_exit_written.exchange(true)) WriteExitRecord(signal);
  errno = saved;
  // The handler was reset to the default on entry and the signal is not
  // blocked (SA_NODEFER): raising it again ends the program by it.
  raise(signal);
}

void CatchEndingSignals() {
  for (int signal : kEndingSignals) {
    struct sigaction now {};
    // Only where the program (or a sanitizer) has not taken the signal already.
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = OnEndingSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    sigaction(signal, &ours, nullptr);
  }
}

__attribute__((constructor)) void Start() {
  int saved = errno;
  if (const char *text = getenv(kConfigEnv)) Config::Get().Deserialize(text);
  if (auto root = Config::Get().Value("root")) UseRoot(*root);
  Faults::Load();
  Trace::Open();
  Real();
  CatchEndingSignals();
  g_ready = true;
  errno = saved;
}

__attribute__((destructor)) void Stop() {
  int saved = errno;
  if (g_ready && !g_exit_written.exchange(true)) WriteExitRecord();
  errno = saved;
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

bool PreloadReady() { return g_ready; }

}  // namespace boardsim

namespace boardsim {
namespace {

int Fcntl(int (*real)(int, int, ...), int fd, int command, void *arg) {
  if (g_ready && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) {
    int result = -1;
    const int lowest = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (EmulatedDup(fd, -1, lowest, command == F_DUPFD_CLOEXEC ? O_CLOEXEC : 0, &result)) {
      return result;
    }
  }
  return real(fd, command, arg);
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

// The memory behind a device mapping is the emulator's read-write file, so
// the kernel would let a read-only one become writable: refused as Linux
// refuses it for the device itself.
int mprotect(void *addr, size_t length, int prot) {
  if (boardsim::g_ready && (prot & PROT_WRITE) != 0 && boardsim::WriteRefused(addr, length)) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_mprotect, addr, length, prot));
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

int dup(int fd) {
  int result = -1;
  if (boardsim::g_ready && boardsim::EmulatedDup(fd, -1, 0, 0, &result)) return result;
  return static_cast<int>(syscall(SYS_dup, fd));
}

int dup3(int fd, int target, int flags) {
  int result = -1;
  if (fd == target) {
    errno = EINVAL;
    return -1;
  }
  if (boardsim::g_ready && boardsim::EmulatedDup(fd, target, 0, flags, &result)) return result;
  return static_cast<int>(syscall(SYS_dup3, fd, target, flags));
}

int dup2(int fd, int target) {
  int result = -1;
  if (boardsim::g_ready && boardsim::EmulatedDup(fd, target, 0, 0, &result)) return result;
  if (fd == target) return boardsim::Real().fcntl(fd, F_GETFD) < 0 ? -1 : fd;
  return static_cast<int>(syscall(SYS_dup3, fd, target, 0));
}

// The argument is an int or a pointer, as the command says; either fits.
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void *arg = va_arg(args, void *);
  va_end(args);
  return boardsim::Fcntl(boardsim::Real().fcntl, fd, command, arg);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void *arg = va_arg(args, void *);
  va_end(args);
  return boardsim::Fcntl(boardsim::Real().fcntl64, fd, command, arg);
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
