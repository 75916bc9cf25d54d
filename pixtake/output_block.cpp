/*
 * Holds the program's one static output block and a table of at most eight streams with a noted
 * write failure; write_bytes notes a failed fwrite's errno there, and callers look it up or clear
 * it per stream.
 */
#include "output_block.h"

#include <errno.h>

namespace {

alignas(16) unsigned char g_block[kOutputBlockSize];

struct noted_error {
  FILE *file;
  int error;
};

// More than the files one save opens at once.
noted_error g_errors[8];

}  // namespace

unsigned char *output_block() { return g_block; }

void write_bytes(FILE *file, const void *bytes, size_t count) {
  if (count != 0 && fwrite(bytes, 1, count, file) != count) note_write_error(file, errno);
}

void note_write_error(FILE *file, int error) {
  if (write_error_of(file) != 0) return;
  for (noted_error &e : g_errors) {
    if (e.file == nullptr) {
      // A zero errno is stored as EIO, so a noted failure never reads back as 0 and stays visible
      // to write_error_of.
      e = {file, error != 0 ? error : EIO};
      return;
    }
  }
}

int write_error_of(FILE *file) {
  for (const noted_error &e : g_errors) {
    if (e.file == file) return e.error;
  }
  return 0;
}

void forget_write_error(FILE *file) {
  for (noted_error &e : g_errors) {
    if (e.file == file) e = {nullptr, 0};
  }
}
