/*
 * Keeps two process-wide tables behind one mutex: emulated descriptor numbers mapped to shared
 * OpenFile records, and device mappings keyed by their start address. Each function holds the lock
 * while it touches a table, so a lookup hands back a shared_ptr or a copied Mapping that stays
 * usable after the lock is released. AddFile and ForgetFile keep each OpenFile's fd at the lowest
 * descriptor that still names it. Fork handlers hold the same mutex across fork, so the child's
 * tables are never left locked.
 */
#include "preload/descriptor_table.h"

#include <pthread.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace boardsim {
namespace {

std::mutex g_mutex;
std::map<int, std::shared_ptr<OpenFile>> g_files;
std::map<void *, Mapping> g_mappings;

// A fork while another thread holds the lock would leave the child's copy
// locked for good.
void LockForFork() { g_mutex.lock(); }
void UnlockAfterFork() { g_mutex.unlock(); }
[[maybe_unused]] const int kAtFork = pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);

}  // namespace

std::shared_ptr<OpenFile> FindFile(int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_files.find(fd);
  return it == g_files.end() ? nullptr : it->second;
}

void AddFile(int fd, const std::shared_ptr<OpenFile> &file) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_files[fd] = file;
  // A new OpenFile (fd < 0) takes fd, and a lower descriptor replaces a higher one. For example, a
  // dup to 3 of a file held at 5 moves file->fd to 3.
  if (file->fd < 0 || fd < file->fd) file->fd = fd;
}

std::shared_ptr<OpenFile> ForgetFile(int fd, bool *last) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_files.find(fd);
  if (it == g_files.end()) return nullptr;
  std::shared_ptr<OpenFile> file = it->second;
  g_files.erase(it);
  *last = true;
  for (const auto &[other, same] : g_files) {
    if (same != file) continue;
    // The map iterates in ascending order, so the first remaining descriptor found is already the
    // lowest. *last stays true only when none remains, which leaves file->fd at the erased number.
    // For example, if 3 and 7 share a file and 3 is forgotten, fd becomes 7 and last is false.
    if (*last || other < file->fd) file->fd = other;
    *last = false;
  }
  return file;
}

bool FindMapping(void *addr, Mapping *mapping) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_mappings.find(addr);
  if (it == g_mappings.end()) return false;
  *mapping = it->second;
  return true;
}

void AddMapping(const Mapping &mapping) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_mappings[mapping.addr] = mapping;
}

void ForgetMapping(void *addr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_mappings.erase(addr);
}

bool WriteRefused(const void *addr, size_t length) {
  const auto start = reinterpret_cast<uintptr_t>(addr);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto &[at, mapping] : g_mappings) {
    const auto from = reinterpret_cast<uintptr_t>(at);
    // This is a half-open overlap test, and only mappings recorded as not writable can refuse. For
    // example, a mapping at 0x1000 of length 0x1000 overlaps a request at 0x1800 of length 0x100.
    if (!mapping.may_write && from < start + length && start < from + mapping.length) return true;
  }
  return false;
}

bool VisitTables(const std::function<void(int fd, const OpenFile &file)> &file,
                 const std::function<void(const Mapping &mapping)> &mapping, bool try_only) {
  std::unique_lock<std::mutex> lock(g_mutex, std::defer_lock);
  if (try_only) {
    // try_lock lets a signal handler avoid waiting on a lock that the thread it interrupted may
    // hold.
    if (!lock.try_lock()) return false;
  } else {
    lock.lock();
  }
  for (const auto &[fd, open] : g_files) file(fd, *open);
  for (const auto &[addr, held] : g_mappings) mapping(held);
  return true;
}

}  // namespace boardsim
