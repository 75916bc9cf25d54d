// readdir for 32-bit programs under qemu-user.  The host's file system
// hands the 64-bit qemu process 64-bit directory offsets, which a 32-bit
// readdir cannot return (EOVERFLOW), so listing any folder fails where the
// board's kernel would have given 32-bit offsets.  The entries are read
// with readdir64 and the offset, which only telldir/seekdir interpret (and
// they keep their own), is narrowed.
#include <dirent.h>
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

static_assert(sizeof(long) == 4, "only 32-bit C libraries have a narrow readdir");

extern "C" {

struct dirent *readdir(DIR *dir) {
  static const auto real64 =
      reinterpret_cast<struct dirent64 *(*)(DIR *)>(dlsym(RTLD_NEXT, "readdir64"));
  // Like the C library's, the entry lives until the next call in this thread.
  static thread_local struct dirent entry;
  struct dirent64 *wide = real64(dir);
  if (wide == nullptr) return nullptr;
  if (wide->d_ino > UINT32_MAX) {
    errno = EOVERFLOW;
    return nullptr;
  }
  entry.d_ino = static_cast<ino_t>(wide->d_ino);
  entry.d_off = static_cast<off_t>(wide->d_off);
  entry.d_reclen = sizeof entry;
  entry.d_type = wide->d_type;
  strncpy(entry.d_name, wide->d_name, sizeof entry.d_name - 1);
  entry.d_name[sizeof entry.d_name - 1] = '\0';
  return &entry;
}

}  // extern "C"
