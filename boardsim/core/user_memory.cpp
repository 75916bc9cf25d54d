#include "core/user_memory.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace boardsim {
namespace {

// process_vm_readv/writev on ourselves check the program's pointer the way
// the kernel does; qemu-user lacks them, so there the bytes go through a
// pipe, whose read and write fail with EFAULT on memory the program cannot
// touch.  The pipe is per process: a forked child makes its own.
std::mutex g_pipe_mutex;
int g_pipe[2] = {-1, -1};
pid_t g_pipe_owner = 0;
bool g_vm_calls_work = true;

constexpr size_t kChunk = 4096;  // fits an empty pipe whole

bool ReadyPipe() {
  pid_t self = getpid();
  if (g_pipe_owner == self && g_pipe[0] >= 0) return true;
  int fds[2];
  if (syscall(SYS_pipe2, fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // A child's copy of the parent's pipe is left open: the parent still uses it.
  g_pipe[0] = fds[0];
  g_pipe[1] = fds[1];
  g_pipe_owner = self;
  return true;
}

void Drain() {
  uint8_t scratch[kChunk];
  while (syscall(SYS_read, g_pipe[0], scratch, sizeof scratch) > 0) {
  }
}

int CopyThroughPipe(void *to, const void *from, size_t size) {
  std::lock_guard<std::mutex> lock(g_pipe_mutex);
  if (!ReadyPipe()) return EFAULT;
  auto *out = static_cast<uint8_t *>(to);
  const auto *in = static_cast<const uint8_t *>(from);
  for (size_t done = 0; done < size;) {
    size_t n = size - done < kChunk ? size - done : kChunk;
    long put = syscall(SYS_write, g_pipe[1], in + done, n);
    if (put != static_cast<long>(n)) {
      Drain();
      return EFAULT;
    }
    long got = syscall(SYS_read, g_pipe[0], out + done, n);
    if (got != static_cast<long>(n)) {
      Drain();
      return EFAULT;
    }
    done += n;
  }
  return 0;
}

int CopyWithVmCalls(void *to, const void *from, size_t size, bool to_program, bool *supported) {
  iovec local{to_program ? const_cast<void *>(from) : to, size};
  iovec remote{to_program ? to : const_cast<void *>(from), size};
  long n = to_program ? syscall(SYS_process_vm_writev, getpid(), &local, 1, &remote, 1, 0)
                      : syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
  *supported = !(n < 0 && (errno == ENOSYS || errno == EPERM));
  return n == static_cast<long>(size) ? 0 : EFAULT;
}

int Copy(void *to, const void *from, size_t size, bool to_program) {
  if (size == 0) return 0;
  if (to == nullptr || from == nullptr) return EFAULT;
  int saved = errno;
  int err = EFAULT;
  bool supported = g_vm_calls_work;
  if (supported) err = CopyWithVmCalls(to, from, size, to_program, &supported);
  if (!supported) {
    g_vm_calls_work = false;
    err = CopyThroughPipe(to, from, size);
  }
  errno = saved;
  return err;
}

}  // namespace

int CopyFromUser(void *to, const void *from, size_t size) { return Copy(to, from, size, false); }

int CopyToUser(void *to, const void *from, size_t size) { return Copy(to, from, size, true); }

bool UserReadable(const void *addr, size_t size) {
  uint8_t scratch[kChunk];
  const auto *at = static_cast<const uint8_t *>(addr);
  for (size_t done = 0; done < size; done += kChunk) {
    size_t n = size - done < kChunk ? size - done : kChunk;
    if (CopyFromUser(scratch, at + done, n) != 0) return false;
  }
  return true;
}

bool UserWritable(void *addr, size_t size) {
  uint8_t scratch[kChunk];
  auto *at = static_cast<uint8_t *>(addr);
  for (size_t done = 0; done < size; done += kChunk) {
    size_t n = size - done < kChunk ? size - done : kChunk;
    if (CopyFromUser(scratch, at + done, n) != 0 || CopyToUser(at + done, scratch, n) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace boardsim
