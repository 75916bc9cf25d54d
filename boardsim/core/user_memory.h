// The program's memory as a driver may touch it: every record a request
// names is copied in and out through these, so a bad pointer gives EFAULT
// as from the kernel, not a crash inside the emulator.
#ifndef BOARDSIM_CORE_USER_MEMORY_H
#define BOARDSIM_CORE_USER_MEMORY_H

#include <cstddef>

namespace boardsim {

// Each returns 0 or EFAULT.
int CopyFromUser(void *to, const void *from, size_t size);
int CopyToUser(void *to, const void *from, size_t size);

// Whether the program could pass size bytes at addr to the kernel for
// reading, or for writing (checked by copying them out and back).
bool UserReadable(const void *addr, size_t size);
bool UserWritable(void *addr, size_t size);

// Copies a record in, and back out after the request: 0 or EFAULT.
//   UserRecord<v4l2_format> fmt(arg);
//   if (int err = fmt.In()) return -err;  ... use *fmt ...  return -fmt.Out();
template <typename T>
class UserRecord {
 public:
  explicit UserRecord(void *arg) : arg_(arg) {}
  int In() { return CopyFromUser(&value_, arg_, sizeof value_); }
  int Out() const { return CopyToUser(arg_, &value_, sizeof value_); }
  T &operator*() { return value_; }
  T *operator->() { return &value_; }

 private:
  void *arg_;
  T value_{};
};

}  // namespace boardsim

#endif  // BOARDSIM_CORE_USER_MEMORY_H
