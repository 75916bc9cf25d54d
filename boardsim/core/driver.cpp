/*
 * Keeps the process-wide list of drivers registered at static initialisation and returns the first
 * driver that claims a path. It also collects the request-name tables that drivers' lookups
 * report, so a name can be checked against all of them, and provides two descriptor helpers.
 */
#include "core/driver.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace boardsim {
namespace {

// Registration order decides which driver FindDriver returns when two drivers claim the same path.
std::vector<Driver *> &Drivers() {
  static std::vector<Driver *> drivers;
  return drivers;
}

// Each entry points at the driver's own table without copying it, and duplicates are detected by
// that address.
struct RequestTable {
  const NamedRequest *names;
  size_t count;
};
std::mutex g_tables_mutex;
std::vector<RequestTable> &RequestTables() {
  static std::vector<RequestTable> tables;
  return tables;
}

// Well above what the tools and clients open, below the usual 1024 limit.
constexpr int kHighDescriptors = 900;

}  // namespace

DriverRegistrar::DriverRegistrar(Driver *driver) { Drivers().push_back(driver); }

Driver *FindDriver(const std::string &path) {
  for (Driver *driver : Drivers()) {
    if (driver->Claims(path)) return driver;
  }
  return nullptr;
}

void ForEachDriver(void (*visit)(Driver *driver, void *context), void *context) {
  for (Driver *driver : Drivers()) visit(driver, context);
}

void NoteRequestTable(const NamedRequest *names, size_t count) {
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  for (const RequestTable &table : RequestTables()) {
    if (table.names == names) return;
  }
  RequestTables().push_back({names, count});
}

// Calling RequestName(0) makes each driver's FindRequestName note its table, whatever 0 matches.
// This must happen before the lock is taken, because NoteRequestTable takes the same mutex.
bool IsKnownRequestName(const std::string &name) {
  // Asking each driver once shows its table.
  ForEachDriver([](Driver *driver, void *) { driver->RequestName(0); }, nullptr);
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  for (const RequestTable &table : RequestTables()) {
    for (size_t i = 0; i < table.count; ++i) {
      if (name == table.names[i].name) return true;
    }
  }
  return false;
}

bool Nonblocking(const OpenFile &file) {
  int flags = fcntl(file.fd, F_GETFL);
  // If fcntl fails, the flags given to open() are used instead.
  if (flags < 0) return (file.flags & O_NONBLOCK) != 0;
  return (flags & O_NONBLOCK) != 0;
}

// A descriptor below 900 moves to the lowest free number at or above 900, with close-on-exec set.
// If the dup fails, the original descriptor is kept.
int KeepHigh(int fd) {
  if (fd < 0 || fd >= kHighDescriptors) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, kHighDescriptors);
  if (high < 0) return fd;
  syscall(SYS_close, fd);
  return high;
}

}  // namespace boardsim
