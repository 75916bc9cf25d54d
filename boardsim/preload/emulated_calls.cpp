#include "preload/emulated_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "core/driver.h"
#include "core/faults.h"
#include "core/trace.h"

namespace boardsim {
namespace {

std::mutex g_table_mutex;
std::map<int, std::shared_ptr<OpenFile>> g_files;
std::map<void *, Mapping> g_mappings;

std::shared_ptr<OpenFile> FindFile(int fd) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_files.find(fd);
  return it == g_files.end() ? nullptr : it->second;
}

Json Begin(const std::string &path, const char *op, int fd) {
  Json record;
  record.Add("dev", path).Add("op", op);
  if (fd >= 0) record.Add("fd", fd);
  return record;
}

void Finish(Json &record, long ret, int err) {
  record.Add("ret", ret);
  if (err != 0) {
    record.Add("errno", ErrnoName(err));
  } else {
    record.AddNull("errno");
  }
  Trace::Write(record);
}

template <typename T>
T Lookup(const char *name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

}  // namespace

const RealLibc &Real() {
  static const RealLibc real = {
      Lookup<int (*)(const char *, int, ...)>("open"),
      Lookup<int (*)(int, const char *, int, ...)>("openat"),
      Lookup<int (*)(int)>("close"),
      Lookup<int (*)(int, unsigned long, ...)>("ioctl"),
      Lookup<void *(*)(void *, size_t, int, int, int, off_t)>("mmap"),
      Lookup<void *(*)(void *, size_t, int, int, int, off64_t)>("mmap64"),
      Lookup<int (*)(void *, size_t)>("munmap"),
      Lookup<void *(*)(const char *, const char *)>("fopen"),
  };
  return real;
}

bool EmulatedOpen(const char *path, int flags, int *result) {
  Driver *driver = FindDriver(path);
  if (driver == nullptr) return false;

  Json record = Begin(path, "open", -1);
  record.Add("flags", flags);
  int err = Faults::Check("open", path);
  auto file = std::make_shared<OpenFile>();
  file->path = path;
  file->flags = flags;
  file->driver = driver;
  if (err == 0) err = driver->Open(*file);
  if (err == 0) {
    // A real descriptor, so numbering, reuse and close behave as on the board.
    file->fd = Real().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (file->fd < 0) err = errno;
  }
  if (err != 0) {
    Finish(record, -1, err);
    errno = err;
    *result = -1;
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    g_files[file->fd] = file;
  }
  Finish(record, file->fd, 0);
  *result = file->fd;
  return true;
}

bool EmulatedClose(int fd, int *result) {
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_files.find(fd);
    if (it == g_files.end()) return false;
    file = it->second;
  }
  Json record = Begin(file->path, "close", fd);
  int err = Faults::Check("close", file->path);
  if (err == 0) {
    {
      std::lock_guard<std::mutex> lock(g_table_mutex);
      g_files.erase(fd);
    }
    file->driver->Close(*file, record);
    Real().close(fd);
  }
  Finish(record, err != 0 ? -1 : 0, err);
  errno = err != 0 ? err : errno;
  *result = err != 0 ? -1 : 0;
  return true;
}

bool EmulatedIoctl(int fd, unsigned long request, void *arg, int *result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return false;

  Json record = Begin(file->path, "ioctl", fd);
  const char *name = file->driver->RequestName(request);
  char unknown[32];
  if (name == nullptr) {
    snprintf(unknown, sizeof unknown, "0x%08lx", request);
    name = unknown;
  }
  record.Add("req", name);
  long ret = 0;
  int err = Faults::Check(name, file->path);
  if (err == 0 && name == unknown) err = ENOTTY;
  if (err == 0) {
    ret = file->driver->Ioctl(*file, request, arg, record);
    if (ret < 0) err = static_cast<int>(-ret);
  }
  if (err != 0) ret = -1;
  Finish(record, ret, err);
  *result = static_cast<int>(ret);
  errno = err != 0 ? err : errno;
  return true;
}

bool EmulatedMmap(size_t length, int prot, int flags, int fd, off_t offset, void **result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return false;

  Json record = Begin(file->path, "mmap", fd);
  record.Add("length", static_cast<unsigned long long>(length))
      .Add("offset", static_cast<long long>(offset))
      .Add("prot", prot)
      .Add("flags", flags);
  void *addr = MAP_FAILED;
  int err = Faults::Check("mmap", file->path);
  if (err == 0) err = file->driver->Map(*file, length, prot, flags, offset, &addr, record);
  if (err != 0) {
    Finish(record, -1, err);
    errno = err;
    *result = MAP_FAILED;
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    g_mappings[addr] = Mapping{addr, length, offset, fd, file->path, file->driver};
  }
  record.Add("addr", reinterpret_cast<unsigned long long>(addr));
  Finish(record, 0, 0);
  *result = addr;
  return true;
}

bool EmulatedMunmap(void *addr, size_t length, int *result) {
  Mapping mapping;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_mappings.find(addr);
    if (it == g_mappings.end()) return false;
    mapping = it->second;
  }
  Json record = Begin(mapping.path, "munmap", -1);
  record.Add("addr", reinterpret_cast<unsigned long long>(addr))
      .Add("length", static_cast<unsigned long long>(length));
  int err = Faults::Check("munmap", mapping.path);
  if (err == 0 && length != mapping.length) err = EINVAL;
  if (err == 0) err = mapping.driver->Unmap(mapping, record);
  if (err == 0) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    g_mappings.erase(addr);
  }
  Finish(record, err != 0 ? -1 : 0, err);
  *result = err != 0 ? -1 : 0;
  if (err != 0) errno = err;
  return true;
}

// The exit record: everything the program still holds in the emulated board.
void WriteExitRecord() {
  Json record;
  record.Add("op", "exit");
  JsonArray fds;
  JsonArray maps;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    for (const auto &[fd, file] : g_files) {
      fds.Push(Json().Add("fd", fd).Add("dev", file->path));
    }
    for (const auto &[addr, mapping] : g_mappings) {
      maps.Push(Json()
                    .Add("dev", mapping.path)
                    .Add("addr", reinterpret_cast<unsigned long long>(addr))
                    .Add("length", static_cast<unsigned long long>(mapping.length))
                    .Add("offset", static_cast<long long>(mapping.offset)));
    }
  }
  record.AddRaw("open", fds.Str()).AddRaw("mappings", maps.Str());
  ForEachDriver(
      [](Driver *driver, void *context) { driver->ExitState(*static_cast<Json *>(context)); },
      &record);
  Trace::Write(record);
}

}  // namespace boardsim
