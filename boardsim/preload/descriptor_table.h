// The program's emulated descriptors and the device mappings it holds.
// Several descriptors share one OpenFile after dup, as they share one open
// file on Linux; the driver hears of the close of the last one only.
#ifndef BOARDSIM_PRELOAD_DESCRIPTOR_TABLE_H
#define BOARDSIM_PRELOAD_DESCRIPTOR_TABLE_H

#include <functional>
#include <memory>

#include "core/driver.h"

namespace boardsim {

std::shared_ptr<OpenFile> FindFile(int fd);
void AddFile(int fd, const std::shared_ptr<OpenFile> &file);
// Removes fd; *last says whether it was the file's last descriptor.
std::shared_ptr<OpenFile> ForgetFile(int fd, bool *last);

bool FindMapping(void *addr, Mapping *mapping);
void AddMapping(const Mapping &mapping);
void ForgetMapping(void *addr);
// Whether any mapping overlapping [addr, addr + length) may not be made
// writable.
bool WriteRefused(const void *addr, size_t length);

// Visits both tables under their lock.  With try_only (from a signal
// handler) gives up, returning false, when the lock is held.
bool VisitTables(const std::function<void(int fd, const OpenFile &file)> &file,
                 const std::function<void(const Mapping &mapping)> &mapping, bool try_only);

}  // namespace boardsim

#endif  // BOARDSIM_PRELOAD_DESCRIPTOR_TABLE_H
