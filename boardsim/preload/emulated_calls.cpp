/*
 * Carries out each libc call that reaches an emulated device. It looks the descriptor or mapping
 * up in the tables, lets Faults::Check inject an error by operation name and path, hands the call
 * to the file's Driver, and writes one trace record per call, started by Begin and written by
 * Finish. Drivers report failure either as a positive errno (Open, Map, Unmap) or as a negative
 * return (Ioctl, Read, Write, Seek); both become -1 with errno set. Open gets a real placeholder
 * descriptor before the driver is asked, and close and dup keep the table in step with the
 * kernel's numbering.
 */
#include "preload/emulated_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "core/device_memory.h"
#include "core/driver.h"
#include "core/faults.h"
#include "core/options.h"
#include "core/trace.h"
#include "core/user_memory.h"
#include "preload/descriptor_table.h"

namespace boardsim {
namespace {

// Puts the driver's backing descriptor where the placeholder is, so the
// program's descriptor is the driver's file under the number open() chose.
int AdoptBacking(OpenFile &file, int flags) {
  // dup3 replaces the placeholder at file.fd and keeps its number. Only O_CLOEXEC is passed, since
  // dup3 accepts no other flag. A failure returns the errno, and EmulatedOpen treats it like a
  // driver refusal.
  if (syscall(SYS_dup3, file.backing, file.fd, flags & O_CLOEXEC) < 0) return errno;
  // The adopted descriptor shares the backing's open file, so the placeholder's status flags are
  // gone. An O_NONBLOCK asked of open() must therefore be set again here.
  if ((flags & O_NONBLOCK) != 0) {
    int now = fcntl(file.fd, F_GETFL);
    if (now < 0 || fcntl(file.fd, F_SETFL, now | O_NONBLOCK) < 0) return errno;
  }
  file.backing = KeepHigh(file.backing);
  return 0;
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
  // RTLD_NEXT finds the next definition after this library in lookup order, so the wrappers that
  // share these names are skipped.
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

}  // namespace

const RealLibc &Real() {
  // As a function-local static, the lookups run once, on first use, and the initialization is
  // thread-safe.
  static const RealLibc real = {
      Lookup<int (*)(const char *, int, ...)>("open"),
      Lookup<int (*)(int, const char *, int, ...)>("openat"),
      Lookup<int (*)(int)>("close"),
      Lookup<int (*)(int, unsigned long, ...)>("ioctl"),
      Lookup<void *(*)(void *, size_t, int, int, int, off_t)>("mmap"),
      Lookup<void *(*)(void *, size_t, int, int, int, off64_t)>("mmap64"),
      Lookup<int (*)(void *, size_t)>("munmap"),
      Lookup<void *(*)(const char *, const char *)>("fopen"),
      Lookup<ssize_t (*)(int, void *, size_t)>("read"),
      Lookup<ssize_t (*)(int, const void *, size_t)>("write"),
      Lookup<ssize_t (*)(int, void *, size_t, off64_t)>("pread64"),
      Lookup<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64"),
      Lookup<off64_t (*)(int, off64_t, int)>("lseek64"),
      Lookup<int (*)(int, int, ...)>("fcntl"),
      // Older C libraries have only fcntl, whose records then have 64-bit offsets.
      dlsym(RTLD_NEXT, "fcntl64") != nullptr ? Lookup<int (*)(int, int, ...)>("fcntl64")
                                             : Lookup<int (*)(int, int, ...)>("fcntl"),
  };
  return real;
}

bool IsMainProcess() {
  std::optional<std::string> pid = Config::Get().Value("main-pid");
  // Without a main-pid option, every process counts as main. With one, only the process whose pid
  // matches counts.
  return !pid || *pid == std::to_string(getpid());
}

Identity PathIdentity(const char *path, unsigned *major, unsigned *minor) {
  // Null and relative paths are never emulated. A path that a driver claims but has no device
  // number for reads as missing.
  if (path == nullptr || path[0] != '/') return Identity::kLibc;
  Driver *driver = FindDriver(path);
  if (driver == nullptr) return Identity::kLibc;
  return driver->DeviceNumber(path, *major, *minor) ? Identity::kDevice : Identity::kMissing;
}

Identity FdIdentity(int fd, unsigned *major, unsigned *minor) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return Identity::kLibc;
  // An emulated descriptor always stats as a device, as 0:0 when its driver gives no number for
  // the path.
  if (!file->driver->DeviceNumber(file->path, *major, *minor)) *major = *minor = 0;
  return Identity::kDevice;
}

bool EmulatedOpen(const char *path, int flags, int *result) {
  Driver *driver = FindDriver(path);
  if (driver == nullptr) return false;

  Json record = Begin(path, "open", -1);
  record.Add("flags", flags);
  // The fault is checked first but acted on only once the OpenFile is built. A refused open is
  // still traced with its flags and never reaches the driver.
  int err = Faults::Check("open", path);
  auto file = std::make_shared<OpenFile>();
  file->path = path;
  file->flags = flags;
  file->driver = driver;
  // A real descriptor first, so numbering, reuse, O_NONBLOCK and close
  // behave as on the board, and a driver is never told of an open that
  // could not get one.
  if (err == 0) {
    // Only the access mode, O_NONBLOCK and O_CLOEXEC reach the placeholder. For example,
    // O_RDWR|O_CREAT|O_CLOEXEC opens /dev/null with O_RDWR|O_CLOEXEC.
    file->fd = Real().open("/dev/null", (flags & (O_ACCMODE | O_NONBLOCK | O_CLOEXEC)));
    if (file->fd < 0) err = errno;
  }
  if (err == 0) {
    err = driver->Open(*file);
    // A driver may set file->backing to a descriptor of its own. Without one, the placeholder
    // itself stays as the program's descriptor.
    if (err == 0 && file->backing >= 0) {
      err = AdoptBacking(*file, flags);
      if (err != 0) {
        Json ignored;
        // The driver had accepted the open, so it is closed again. Its close fields are discarded,
        // because the trace records the open's failure.
        driver->Close(*file, ignored);
      }
    }
    // Any failure after the placeholder was opened frees its number again.
    if (err != 0) Real().close(file->fd);
  }
  if (err != 0) {
    Finish(record, -1, err);
    errno = err;
    *result = -1;
    return true;
  }
  // The file is registered only on success, under the number the kernel gave the placeholder.
  AddFile(file->fd, file);
  Finish(record, file->fd, 0);
  *result = file->fd;
  return true;
}

bool EmulatedClose(int fd, int *result) {
  bool last = false;
  // The entry leaves the table before the real close. Once the kernel can reuse the number, a
  // concurrent open's new entry cannot be erased by this close.
  std::shared_ptr<OpenFile> file = ForgetFile(fd, &last);
  if (file == nullptr) return false;
  Json record = Begin(file->path, "close", fd);
  // Linux frees the descriptor even when close reports an error.
  int err = Faults::Check("close", file->path);
  Real().close(fd);
  // For example, after a dup, closing one of the two descriptors leaves the driver untouched.
  if (last) file->driver->Close(*file, record);
  Finish(record, err != 0 ? -1 : 0, err);
  if (err != 0) errno = err;
  *result = err != 0 ? -1 : 0;
  return true;
}

bool EmulatedIoctl(int fd, unsigned long request, void *arg, int *result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return false;

  Json record = Begin(file->path, "ioctl", fd);
  const char *name = file->driver->RequestName(request);
  char unknown[32];
  // Unknown requests are named by their hex value, so 0x1234 becomes "0x00001234" in the trace and
  // in fault rules.
  if (name == nullptr) {
    snprintf(unknown, sizeof unknown, "0x%08lx", request);
    name = unknown;
  }
  record.Add("req", name);
  long ret = 0;
  // Fault rules match the request's name, not "ioctl".
  int err = Faults::Check(name, file->path);
  // Pointer equality with unknown marks a request the driver cannot name. It gets ENOTTY, unless a
  // fault rule already chose another error.
  if (err == 0 && name == unknown) err = ENOTTY;
  if (err == 0) {
    ret = file->driver->Ioctl(*file, request, arg, record);
    if (ret < 0) err = static_cast<int>(-ret);
  }
  if (err != 0) ret = -1;
  Finish(record, ret, err);
  *result = static_cast<int>(ret);
  // On success, errno is left as it was.
  errno = err != 0 ? err : errno;
  return true;
}

namespace {

// The most one read or write moves through the emulator's own buffer; a
// device may always return less than asked.
constexpr size_t kMostPerTransfer = 16u << 20;

// Serves read, write, pread and pwrite. For the plain calls, position points at file.position,
// which the driver advances; otherwise it points at the caller's copy, so pread and pwrite never
// move the file's position. That pointer comparison also decides whether the offset is traced and
// whether the driver must be positional.
long Transfer(OpenFile &file, int fd, bool write, void *buf, size_t count, long long *position,
              const char *op) {
  Json record = Begin(file.path, op, fd);
  record.Add("count", static_cast<unsigned long long>(count));
  if (position != &file.position) record.Add("offset", static_cast<long long>(*position));
  long ret = 0;
  int err = Faults::Check(op, file.path);
  const int access = file.flags & O_ACCMODE;
  // The access mode is checked here, since the driver works on no real descriptor. Writing an
  // O_RDONLY file or reading an O_WRONLY one gives EBADF.
  if (err == 0 && (write ? access == O_RDONLY : access == O_WRONLY)) err = EBADF;
  // A driver that is not Positional refuses pread and pwrite with ESPIPE.
  if (err == 0 && position != &file.position && !file.driver->Positional()) err = ESPIPE;
  if (err == 0) {
    // For example, a 20 MiB read asks the driver for at most 16777216 bytes, a short count the
    // program must loop on.
    const size_t n = count < kMostPerTransfer ? count : kMostPerTransfer;
    // The driver works on this buffer, not on the program's memory. A nonzero result from
    // CopyFromUser or CopyToUser fails the call with that errno.
    std::vector<uint8_t> bounce(n);
    if (write) {
      err = CopyFromUser(bounce.data(), buf, n);
      if (err == 0) ret = file.driver->Write(file, bounce.data(), n, position, record);
    } else {
      ret = file.driver->Read(file, bounce.data(), n, position, record);
      // Only the bytes the driver produced are copied back.
      if (ret > 0) err = CopyToUser(buf, bounce.data(), static_cast<size_t>(ret));
    }
    if (ret < 0) err = static_cast<int>(-ret);
  }
  if (err != 0) ret = -1;
  Finish(record, ret, err);
  if (err != 0) errno = err;
  return ret;
}

}  // namespace

bool EmulatedRead(int fd, void *buf, size_t count, const long long *offset, ssize_t *result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return false;
  // at is a local copy, so the caller's offset is never changed.
  long long at = offset != nullptr ? *offset : 0;
  *result = Transfer(*file, fd, false, buf, count, offset != nullptr ? &at : &file->position,
                     offset != nullptr ? "pread" : "read");
  return true;
}

bool EmulatedWrite(int fd, const void *buf, size_t count, const long long *offset,
                   ssize_t *result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return false;
  long long at = offset != nullptr ? *offset : 0;
  *result =
      Transfer(*file, fd, true, const_cast<void *>(buf), count,
               offset != nullptr ? &at : &file->position, offset != nullptr ? "pwrite" : "write");
  return true;
}

bool EmulatedSeek(int fd, long long offset, int whence, long long *result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  if (file == nullptr) return false;
  Json record = Begin(file->path, "lseek", fd);
  record.Add("offset", offset).Add("whence", whence);
  long long ret = 0;
  int err = Faults::Check("lseek", file->path);
  if (err == 0) {
    // The driver interprets offset and whence; a negative return is its errno.
    ret = file->driver->Seek(*file, offset, whence, record);
    if (ret < 0) err = static_cast<int>(-ret);
  }
  if (err != 0) ret = -1;
  Finish(record, ret, err);
  if (err != 0) errno = err;
  *result = ret;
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
  // The driver chooses addr, since the program's hint address is not passed in.
  if (err == 0) err = file->driver->Map(*file, length, prot, flags, offset, &addr, record);
  if (err != 0) {
    Finish(record, -1, err);
    errno = err;
    *result = MAP_FAILED;
    return true;
  }
  const bool shared = (flags & MAP_SHARED) != 0;  // MAP_SHARED_VALIDATE too
  // may_write is true for private mappings or for a descriptor that allows writing. For example,
  // MAP_SHARED on an O_RDONLY file gives false, and WriteRefused then makes mprotect with
  // PROT_WRITE fail.
  AddMapping(Mapping{addr, length, offset, fd, file->path, file->driver,
                     !shared || (file->flags & O_ACCMODE) != O_RDONLY});
  record.Add("addr", reinterpret_cast<unsigned long long>(addr));
  Finish(record, 0, 0);
  *result = addr;
  return true;
}

bool EmulatedMunmap(void *addr, size_t length, int *result) {
  Mapping mapping;
  // Only an address that starts a recorded mapping is emulated; any other address goes to libc.
  if (!FindMapping(addr, &mapping)) return false;
  Json record = Begin(mapping.path, "munmap", -1);
  record.Add("addr", reinterpret_cast<unsigned long long>(addr))
      .Add("length", static_cast<unsigned long long>(length));
  int err = Faults::Check("munmap", mapping.path);
  const size_t page = DeviceMemory::PageSize();
  // Lengths are compared in whole pages. With 4096-byte pages, a 5000-byte mapping accepts 8192 (2
  // pages) but refuses 4096 (1 page) with EINVAL.
  if (err == 0 && (length + page - 1) / page != (mapping.length + page - 1) / page) err = EINVAL;
  if (err == 0) err = mapping.driver->Unmap(mapping, record);
  // The table entry goes only once the driver has agreed. The real pages are unmapped only when
  // TakeProgramMapping reports a length, and with that length.
  if (err == 0) {
    ForgetMapping(addr);
    size_t real_length = 0;
    if (TakeProgramMapping(addr, &real_length)) Real().munmap(addr, real_length);
  }
  Finish(record, err != 0 ? -1 : 0, err);
  *result = err != 0 ? -1 : 0;
  if (err != 0) errno = err;
  return true;
}

bool EmulatedDup(int fd, int target, int lowest, int flags, int *result) {
  std::shared_ptr<OpenFile> file = FindFile(fd);
  // This covers dup2 or dup3 from a libc descriptor onto an emulated one, whose emulated file must
  // still be closed.
  bool replaces = target >= 0 && target != fd && FindFile(target) != nullptr;
  if (file == nullptr && !replaces) return false;
  int got = -1;
  if (target < 0) {
    // The kernel picks the lowest free number at or above lowest, so emulated and real descriptors
    // never collide.
    got = Real().fcntl(fd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, lowest);
  } else if (target == fd) {
    got = Real().fcntl(fd, F_GETFD) < 0 ? -1 : fd;  // dup2 onto itself changes nothing
  } else {
    got = static_cast<int>(syscall(SYS_dup3, fd, target, flags & O_CLOEXEC));
  }
  *result = got;
  // On failure, or on dup2 onto itself, the tables stay unchanged and errno is the kernel's.
  if (got < 0 || got == fd) return true;
  // The errno of the successful dup is kept, because the driver's Close below may change it.
  int saved = errno;
  if (replaces) {
    // The descriptor dup2 reused is closed on the way, as by close().
    bool last = false;
    std::shared_ptr<OpenFile> old = ForgetFile(got, &last);
    if (old != nullptr && last) {
      Json record = Begin(old->path, "close", got);
      old->driver->Close(*old, record);
    }
  }
  // When fd is a libc descriptor, the target just becomes one too. Otherwise got shares fd's
  // OpenFile, whose fd becomes the lower of the two numbers.
  if (file != nullptr) AddFile(got, file);
  errno = saved;
  return true;
}

// The exit record: everything the program still holds in the emulated
// board, and the fault rules that never fired.  From a signal handler
// (signal != 0) nothing waits for a lock another thread may hold, and the
// drivers are not asked.
void WriteExitRecord(int signal) {
  const bool from_signal = signal != 0;
  Json record;
  record.Add("op", "exit");
  if (from_signal) record.Add("signal", signal);
  JsonArray fds;
  JsonArray maps;
  // From a signal handler the lock is only tried. If another holder has it, both lists stay empty
  // and the record is marked incomplete.
  bool complete = VisitTables(
      [&fds](int fd, const OpenFile &file) {
        fds.Push(Json().Add("fd", fd).Add("dev", file.path));
      },
      [&maps](const Mapping &mapping) {
        maps.Push(Json()
                      .Add("dev", mapping.path)
                      .Add("addr", reinterpret_cast<unsigned long long>(mapping.addr))
                      .Add("length", static_cast<unsigned long long>(mapping.length))
                      .Add("offset", static_cast<long long>(mapping.offset)));
      },
      from_signal);
  record.AddRaw("open", fds.Str()).AddRaw("mappings", maps.Str());
  if (!complete) record.Add("incomplete", true);
  // Drivers add their own exit state only outside a signal handler.
  if (!from_signal) {
    ForEachDriver(
        [](Driver *driver, void *context) { driver->ExitState(*static_cast<Json *>(context)); },
        &record);
  }
  JsonArray unfired;
  std::vector<std::string> rules = Faults::Unfired(from_signal);
  for (const std::string &rule : rules) unfired.Push(rule);
  record.AddRaw("unfired", unfired.Str());
  Trace::Write(record, from_signal);
  // The line goes to descriptor 2 through the real write, past the emulated one. Only the main
  // process reports, so forked children do not repeat the warning.
  if (IsMainProcess()) {
    for (const std::string &rule : rules) {
      std::string line = "boardsim: --fail " + rule + " never fired\n";
      ssize_t done = Real().write(2, line.data(), line.size());
      (void)done;
    }
  }
}

}  // namespace boardsim
