// A fixed block of output bytes in front of a stdio stream, so pixels and
// samples are handed over a block at a time instead of one fwrite each.
#ifndef PIXTAKE_OUT_BUFFER_H
#define PIXTAKE_OUT_BUFFER_H

#include <stddef.h>
#include <stdio.h>

struct out_buffer {
  // Blocks this large bypass the stream's own buffer and reach the kernel in
  // few, large writes, which costs it much less per byte than small ones.
  static constexpr size_t kSize = 262144;
  FILE *file;
  size_t used;
  alignas(16) unsigned char bytes[kSize];

  explicit out_buffer(FILE *f) : file(f), used(0) {}
  ~out_buffer() { flush(); }
  out_buffer(const out_buffer &) = delete;
  out_buffer &operator=(const out_buffer &) = delete;

  // Space for at least `need` (at most kSize) more bytes.
  unsigned char *room(size_t need) {
    if (kSize - used < need) flush();
    return bytes + used;
  }
  void commit(size_t count) { used += count; }
  void flush() {
    if (used != 0) fwrite(bytes, 1, used, file);
    used = 0;
  }
};

#endif  // PIXTAKE_OUT_BUFFER_H
