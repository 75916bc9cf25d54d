// Output bytes gathered in the program's output block in front of a stdio
// stream, so pixels and samples are handed over a block at a time instead of
// one fwrite each.  One out_buffer is in use at a time.
#ifndef PIXTAKE_OUT_BUFFER_H
#define PIXTAKE_OUT_BUFFER_H

#include <stddef.h>
#include <stdio.h>

#include "output_block.h"

struct out_buffer {
  // Blocks this large bypass the stream's own buffer and reach the kernel in
  // few, large writes, which costs it much less per byte than small ones.
  static constexpr size_t kSize = kOutputBlockSize;
  FILE *file;
  size_t used;
  unsigned char *bytes;

  explicit out_buffer(FILE *f) : file(f), used(0), bytes(output_block()) {}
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
    write_bytes(file, bytes, used);
    used = 0;
  }
};

#endif  // PIXTAKE_OUT_BUFFER_H
