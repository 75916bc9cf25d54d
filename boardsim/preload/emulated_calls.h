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
};
const RealLibc &Real();

// Each returns true when the call concerned an emulated device (result and
// errno set), false when it must go on to libc.
bool EmulatedOpen(const char *path, int flags, int *result);
bool EmulatedClose(int fd, int *result);
bool EmulatedIoctl(int fd, unsigned long request, void *arg, int *result);
// offset: nullptr for read/write at the file's position, else pread/pwrite's.
bool EmulatedRead(int fd, void *buf, size_t count, const long long *offset, ssize_t *result);
bool EmulatedWrite(int fd, const void *buf, size_t count, const long long *offset, ssize_t *result);
bool EmulatedSeek(int fd, long long offset, int whence, long long *result);
bool EmulatedMmap(size_t length, int prot, int flags, int fd, off_t offset, void **result);
bool EmulatedMunmap(void *addr, size_t length, int *result);

// Writes the trace's last line, listing what the program left claimed.
void WriteExitRecord();

}  // namespace boardsim

#endif  // BOARDSIM_PRELOAD_EMULATED_CALLS_H
