// stat and its relatives for emulated nodes: a character device with the
// node's real major:minor, as the kernel's devtmpfs node would show, and no
// such file for a node no driver has.  Every name a C library exports for
// them is covered: the plain and 64-bit calls, the __xstat family older
// programs call, fstatat and statx.  Other paths go to libc, moved as
// preload/paths.h says.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "preload/emulated_calls.h"
#include "preload/paths.h"
#include "preload/stat_identity.h"

extern "C" {
// Declared with C linkage so the definitions below export these names; the version argument is
// passed through to the real function unchanged.
int __xstat(int version, const char *path, struct stat *st);
int __lxstat(int version, const char *path, struct stat *st);
int __fxstat(int version, int fd, struct stat *st);
int __fxstatat(int version, int dirfd, const char *path, struct stat *st, int flags);
int __xstat64(int version, const char *path, struct stat64 *st);
int __lxstat64(int version, const char *path, struct stat64 *st);
int __fxstat64(int version, int fd, struct stat64 *st);
int __fxstatat64(int version, int dirfd, const char *path, struct stat64 *st, int flags);
}

using boardsim::StatAt;
using boardsim::StatFd;
using boardsim::StatPath;

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a type and names
#define REAL(name, type) static const auto real = reinterpret_cast<type>(dlsym(RTLD_NEXT, name))
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {

int stat(const char *path, struct stat *st) {
  // real is a function-local static, so dlsym(RTLD_NEXT) runs once per wrapper, on its first call,
  // and finds the next definition of the name after this library in lookup order.
  REAL("stat", int (*)(const char *, struct stat *));
  // StatPath either fails with ENOENT, or stats /dev/null and overwrites mode, rdev and size, or
  // calls the real function on the redirected path; the lambda writes into the caller's st.
  return StatPath(path, st, [&](const char *p) { return real(p, st); });
}

int lstat(const char *path, struct stat *st) {
  REAL("lstat", int (*)(const char *, struct stat *));
  return StatPath(path, st, [&](const char *p) { return real(p, st); });
}

int fstat(int fd, struct stat *st) {
  REAL("fstat", int (*)(int, struct stat *));
  // The real fstat runs first; mode, rdev and size are replaced only when it succeeds and
  // FdIdentity calls the descriptor an emulated device, so times and owner stay as the kernel
  // reported them.
  return StatFd(fd, st, [&] { return real(fd, st); });
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
  REAL("fstatat", int (*)(int, const char *, struct stat *, int));
  // StatAt sends an empty path with AT_EMPTY_PATH to the descriptor branch, passes null and
  // relative paths unchanged, and treats absolute paths like stat, for which the kernel ignores
  // dirfd.
  return StatAt(dirfd, path, flags, st,
                [&](int d, const char *p) { return real(d, p, st, flags); });
}

int stat64(const char *path, struct stat64 *st) {
  REAL("stat64", int (*)(const char *, struct stat64 *));
  // The 64-bit records share the templates, because MakeCharDevice only uses field names that
  // struct stat64 also has.
  return StatPath(path, st, [&](const char *p) { return real(p, st); });
}

int lstat64(const char *path, struct stat64 *st) {
  REAL("lstat64", int (*)(const char *, struct stat64 *));
  return StatPath(path, st, [&](const char *p) { return real(p, st); });
}

int fstat64(int fd, struct stat64 *st) {
  REAL("fstat64", int (*)(int, struct stat64 *));
  return StatFd(fd, st, [&] { return real(fd, st); });
}

int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) {
  REAL("fstatat64", int (*)(int, const char *, struct stat64 *, int));
  return StatAt(dirfd, path, flags, st,
                [&](int d, const char *p) { return real(d, p, st, flags); });
}

int __xstat(int version, const char *path, struct stat *st) {
  REAL("__xstat", int (*)(int, const char *, struct stat *));
  // The __xstat family goes through the same helpers as stat, so programs built against the older
  // entry points see the same emulated nodes.
  return StatPath(path, st, [&](const char *p) { return real(version, p, st); });
}

int __lxstat(int version, const char *path, struct stat *st) {
  REAL("__lxstat", int (*)(int, const char *, struct stat *));
  return StatPath(path, st, [&](const char *p) { return real(version, p, st); });
}

int __fxstat(int version, int fd, struct stat *st) {
  REAL("__fxstat", int (*)(int, int, struct stat *));
  return StatFd(fd, st, [&] { return real(version, fd, st); });
}

int __fxstatat(int version, int dirfd, const char *path, struct stat *st, int flags) {
  REAL("__fxstatat", int (*)(int, int, const char *, struct stat *, int));
  return StatAt(dirfd, path, flags, st,
                [&](int d, const char *p) { return real(version, d, p, st, flags); });
}

int __xstat64(int version, const char *path, struct stat64 *st) {
  REAL("__xstat64", int (*)(int, const char *, struct stat64 *));
  return StatPath(path, st, [&](const char *p) { return real(version, p, st); });
}

int __lxstat64(int version, const char *path, struct stat64 *st) {
  REAL("__lxstat64", int (*)(int, const char *, struct stat64 *));
  return StatPath(path, st, [&](const char *p) { return real(version, p, st); });
}

int __fxstat64(int version, int fd, struct stat64 *st) {
  REAL("__fxstat64", int (*)(int, int, struct stat64 *));
  return StatFd(fd, st, [&] { return real(version, fd, st); });
}

int __fxstatat64(int version, int dirfd, const char *path, struct stat64 *st, int flags) {
  REAL("__fxstatat64", int (*)(int, int, const char *, struct stat64 *, int));
  return StatAt(dirfd, path, flags, st,
                [&](int d, const char *p) { return real(version, d, p, st, flags); });
}

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *st) {
  REAL("statx", int (*)(int, const char *, int, unsigned, struct statx *));
  // statx has its own helper because struct statx holds the device number as separate major and
  // minor fields; mask is forwarded unchanged, and MakeCharDeviceX adds STATX_TYPE and STATX_MODE
  // to the returned mask.
  return boardsim::StatxAt(dirfd, path, flags, st,
                           [&](int d, const char *p) { return real(d, p, flags, mask, st); });
}

}  // extern "C"

// Calls that look a path up the same way: a folder listing, a permission
// check, a link.
extern "C" {

DIR *opendir(const char *path) {
  REAL("opendir", DIR * (*)(const char *));
  // Until PreloadReady reports true, the path reaches the real function untouched.
  if (!boardsim::PreloadReady()) return real(path);
  // Only redirection applies here, with no emulated-node lookup: a folder under /var/tmp, or one
  // that sysfs answers for, is listed from ROOT's copy. A null path becomes an empty string.
  return real(boardsim::Redirect(path).c_str());
}

int faccessat(int dirfd, const char *path, int mode, int flags) {
  REAL("faccessat", int (*)(int, const char *, int, int));
  unsigned major = 0;
  unsigned minor = 0;
  // Relative paths skip both the node lookup and redirection.
  if (!boardsim::PreloadReady() || path[0] != '/') {
    return real(dirfd, path, mode, flags);
  }
  switch (boardsim::PathIdentity(path, &major, &minor)) {
    case boardsim::Identity::kMissing:
      errno = ENOENT;
      return -1;
    case boardsim::Identity::kDevice:
      // kNodeMode grants read and write to everyone, so only execute is refused; F_OK, R_OK and
      // W_OK succeed without touching the file system.
      if ((mode & X_OK) != 0) {
        errno = EACCES;
        return -1;
      }
      return 0;
    case boardsim::Identity::kLibc:
      break;
  }
  return real(dirfd, boardsim::Redirect(path).c_str(), mode, flags);
}

// access shares faccessat's emulated answers, called with AT_FDCWD and no flags.
int access(const char *path, int mode) { return faccessat(AT_FDCWD, path, mode, 0); }

ssize_t readlink(const char *path, char *buf, size_t size) {
  REAL("readlink", ssize_t(*)(const char *, char *, size_t));
  if (!boardsim::PreloadReady()) return real(path, buf, size);
  // The link is read from ROOT when the path is redirected; the text it returns is not rewritten
  // back into program paths.
  return real(boardsim::Redirect(path).c_str(), buf, size);
}

}  // extern "C"
