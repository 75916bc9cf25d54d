// A byte region placed directly against an inaccessible page, so that any
// access past its end (or before its start) faults at once.
#ifndef TESTS_IMAGEPRIM_GUARDED_BUFFER_H
#define TESTS_IMAGEPRIM_GUARDED_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

class GuardedBuffer {
 public:
  enum class Guard { kAfter, kBefore };

  GuardedBuffer(size_t size, Guard guard) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (size + page - 1) / page + 1;
    map_size_ = (data_pages + 1) * page;
    void *m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    map_ = static_cast<uint8_t *>(m);
    if (guard == Guard::kAfter) {
      mprotect(map_ + data_pages * page, page, PROT_NONE);
      data_ = map_ + data_pages * page - size;
    } else {
      mprotect(map_, page, PROT_NONE);
      data_ = map_ + page;
    }
  }
  ~GuardedBuffer() {
    if (map_ != nullptr) munmap(map_, map_size_);
  }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *data() const { return data_; }

 private:
  uint8_t *map_ = nullptr;
  size_t map_size_ = 0;
  uint8_t *data_ = nullptr;
};

#endif  // TESTS_IMAGEPRIM_GUARDED_BUFFER_H
