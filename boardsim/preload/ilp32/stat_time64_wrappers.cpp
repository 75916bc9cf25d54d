// On a 32-bit C library, programs built with 64-bit times call stat and its
// relatives under other names (__stat64_time64 ...) with a record of their
// own.  Compiled with those settings, the plain names below are those.
#include <dlfcn.h>
#include <sys/stat.h>

#include "preload/stat_identity.h"

#if !defined(__USE_TIME_BITS64)
#error "build this file with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"
#endif

using boardsim::StatAt;
using boardsim::StatFd;
using boardsim::StatPath;

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a type and names
#define REAL(name, type) static const auto real = reinterpret_cast<type>(dlsym(RTLD_NEXT, name))
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {

int stat(const char *path, struct stat *st) {
  REAL("__stat64_time64", int (*)(const char *, struct stat *));
  return StatPath(path, st, [&](const char *p) { return real(p, st); });
}

int lstat(const char *path, struct stat *st) {
  REAL("__lstat64_time64", int (*)(const char *, struct stat *));
  return StatPath(path, st, [&](const char *p) { return real(p, st); });
}

int fstat(int fd, struct stat *st) {
  REAL("__fstat64_time64", int (*)(int, struct stat *));
  return StatFd(fd, st, [&] { return real(fd, st); });
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
  REAL("__fstatat64_time64", int (*)(int, const char *, struct stat *, int));
  return StatAt(dirfd, path, flags, st,
                [&](int d, const char *p) { return real(d, p, st, flags); });
}

}  // extern "C"
