// The answer of a stat-like call, whatever its record: libc's own (on the
// path preload/paths.h gives), an emulated character device, or ENOENT.
#ifndef BOARDSIM_PRELOAD_STAT_IDENTITY_H
#define BOARDSIM_PRELOAD_STAT_IDENTITY_H

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "preload/emulated_calls.h"
#include "preload/paths.h"

namespace boardsim {

// What an emulated node's permissions look like: open to everyone, as a
// board's udev rules usually leave them.
inline constexpr unsigned kNodeMode = S_IFCHR | 0666;
// A real character device whose times and owner the answer borrows.
inline constexpr const char *kStandIn = "/dev/null";

template <typename Stat>
void MakeCharDevice(Stat *st, unsigned major, unsigned minor) {
  st->st_mode = kNodeMode;
  st->st_rdev = makedev(major, minor);
  st->st_size = 0;
}

// call(path) runs the real function on a path.
template <typename Stat, typename Call>
int StatPath(const char *path, Stat *st, Call call) {
  unsigned major = 0;
  unsigned minor = 0;
  switch (PreloadReady() ? PathIdentity(path, &major, &minor) : Identity::kLibc) {
    case Identity::kMissing:
      errno = ENOENT;
      return -1;
    case Identity::kDevice: {
      int result = call(kStandIn);
      if (result == 0) MakeCharDevice(st, major, minor);
      return result;
    }
    case Identity::kLibc:
      break;
  }
  if (!PreloadReady()) return call(path);
  std::string real = Redirect(path);
  return call(real.c_str());
}

// call() runs the real function on the descriptor.
template <typename Stat, typename Call>
int StatFd(int fd, Stat *st, Call call) {
  unsigned major = 0;
  unsigned minor = 0;
  int result = call();
  if (result == 0 && PreloadReady() && FdIdentity(fd, &major, &minor) == Identity::kDevice) {
    MakeCharDevice(st, major, minor);
  }
  return result;
}

// call(dirfd, path) runs the real function; an empty path with
// AT_EMPTY_PATH means the descriptor itself.
template <typename Stat, typename Call>
int StatAt(int dirfd, const char *path, int flags, Stat *st, Call call) {
  if (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    return StatFd(dirfd, st, [&] { return call(dirfd, path); });
  }
  if (path == nullptr || path[0] != '/') return call(dirfd, path);
  return StatPath(path, st, [&](const char *p) { return call(dirfd, p); });
}

inline void MakeCharDeviceX(struct statx *st, unsigned major, unsigned minor) {
  st->stx_mode = static_cast<decltype(st->stx_mode)>(kNodeMode);
  st->stx_rdev_major = major;
  st->stx_rdev_minor = minor;
  st->stx_size = 0;
  st->stx_mask |= STATX_TYPE | STATX_MODE;
}

template <typename Call>
int StatxAt(int dirfd, const char *path, int flags, struct statx *st, Call call) {
  unsigned major = 0;
  unsigned minor = 0;
  if (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    int result = call(dirfd, path);
    if (result == 0 && PreloadReady() && FdIdentity(dirfd, &major, &minor) == Identity::kDevice) {
      MakeCharDeviceX(st, major, minor);
    }
    return result;
  }
  if (path == nullptr || path[0] != '/' || !PreloadReady()) return call(dirfd, path);
  switch (PathIdentity(path, &major, &minor)) {
    case Identity::kMissing:
      errno = ENOENT;
      return -1;
    case Identity::kDevice: {
      int result = call(AT_FDCWD, kStandIn);
      if (result == 0) MakeCharDeviceX(st, major, minor);
      return result;
    }
    case Identity::kLibc:
      break;
  }
  std::string real = Redirect(path);
  return call(dirfd, real.c_str());
}

}  // namespace boardsim

#endif  // BOARDSIM_PRELOAD_STAT_IDENTITY_H
