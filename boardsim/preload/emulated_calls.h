// What happens to a libc call once it reaches an emulated device node: the
// descriptor and mapping tables, fault injection, the driver, the trace.
#ifndef BOARDSIM_PRELOAD_EMULATED_CALLS_H
#define BOARDSIM_PRELOAD_EMULATED_CALLS_H

#include <sys/types.h>

#include <cstddef>

namespace boardsim {

// The libc functions the wrappers stand in front of.
struct RealLibc {
  int (*open)(const char *, int, ...);
  int (*openat)(int, const char *, int, ...);
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  void *(*mmap)(void *, size_t, int, int, int, off_t);
  void *(*mmap64)(void *, size_t, int, int, int, off64_t);
  int (*munmap)(void *, size_t);
  void *(*fopen)(const char *, const char *);
  ssize_t (*read)(int, void *, size_t);
  ssize_t (*write)(int, const void *, size_t);
  ssize_t (*pread64)(int, void *, size_t, off64_t);
  ssize_t (*pwrite64)(int, const void *, size_t, off64_t);
  off64_t (*lseek64)(int, off64_t, int);
  int (*fcntl)(int, int, ...);
  int (*fcntl64)(int, int, ...);
};
const RealLibc &Real();

// Whether the library has read its options; until then every call goes to
// libc.
bool PreloadReady();

// Each returns true when the call concerned an emulated device (result and
// errno set), false when it must go on to libc.
bool EmulatedOpen(const char *path, int flags, int *result);
bool EmulatedClose(int fd, int *result);
bool EmulatedIoctl(int fd, unsigned long request, void *arg, int *result);
// offset: nullptr for read/write at the file's position, else pread/pwrite's.
bool EmulatedRead(int fd, void *buf, size_t count, const long long *offset, ssize_t *result);
bool EmulatedWrite(int fd, const void *buf, size_t count, const long long *offset, ssize_t *result);
bool EmulatedSeek(int fd, long long offset, int whence, long long *result);
// dup and fcntl's F_DUPFD (target -1: the lowest free from lowest), dup2
// and dup3 (target >= 0) and fcntl's F_DUPFD:
// the new descriptor shares the open file; one that dup2 replaces is closed.
bool EmulatedDup(int fd, int target, int lowest, int flags, int *result);
bool EmulatedMmap(size_t length, int prot, int flags, int fd, off_t offset, void **result);
bool EmulatedMunmap(void *addr, size_t length, int *result);

// What stat says of a path or descriptor: libc's answer, an emulated
// character device (major:minor set), or no such node.
enum class Identity { kLibc, kDevice, kMissing };
Identity PathIdentity(const char *path, unsigned *major, unsigned *minor);
Identity FdIdentity(int fd, unsigned *major, unsigned *minor);

// Writes the trace's last line, listing what the program left claimed; from
// the handler of a signal that ends the program, that signal.
void WriteExitRecord(int signal = 0);

// Whether this is the process the runner started (not a child it forked),
// which alone reports on standard error.
bool IsMainProcess();

}  // namespace boardsim

#endif  // BOARDSIM_PRELOAD_EMULATED_CALLS_H
