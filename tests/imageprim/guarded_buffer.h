// A byte region between two inaccessible pages, so that any access before
// its start or past its end faults at once.  The bytes usable lie from
// Begin() to End(); data() is a region of the asked size placed flush
// against the high guard (kAfter) or the low one (kBefore).
#ifndef TESTS_IMAGEPRIM_GUARDED_BUFFER_H
#define TESTS_IMAGEPRIM_GUARDED_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

class GuardedBuffer {
 public:
  enum class Guard { kAfter, kBefore };

  explicit GuardedBuffer(size_t size, Guard guard = Guard::kAfter) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    inner_ = ((size + page_ - 1) / page_ + 1) * page_;
    void *m = mmap(nullptr, inner_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) return;
    map_ = static_cast<uint8_t *>(m);
    mprotect(map_, page_, PROT_NONE);
    mprotect(map_ + page_ + inner_, page_, PROT_NONE);
    data_ = guard == Guard::kAfter ? End() - size : Begin();
  }
  ~GuardedBuffer() {
    if (map_ != nullptr) munmap(map_, inner_ + 2 * page_);
  }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *data() const { return data_; }
  uint8_t *Begin() const { return map_ + page_; }
  uint8_t *End() const { return map_ + page_ + inner_; }

 private:
  size_t page_ = 0, inner_ = 0;
  uint8_t *map_ = nullptr;
  uint8_t *data_ = nullptr;
};

#endif  // TESTS_IMAGEPRIM_GUARDED_BUFFER_H
