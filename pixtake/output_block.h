// One block of output bytes for the whole program, in static storage: frames
// are saved one file region at a time, so a single block serves every step,
// and a 256 KiB block on the stack would not fit a small stack limit.
#ifndef PIXTAKE_OUTPUT_BLOCK_H
#define PIXTAKE_OUTPUT_BLOCK_H

#include <stddef.h>
#include <stdio.h>

constexpr size_t kOutputBlockSize = 262144;

// 16-byte aligned, kOutputBlockSize bytes.
unsigned char *output_block();

// fwrite that remembers the first failure of each stream and its errno, so
// the saver can name the file and the error once the frame is written.
void write_bytes(FILE *file, const void *bytes, size_t count);
void note_write_error(FILE *file, int error);
int write_error_of(FILE *file);  // 0 when the stream has had no failure noted
void forget_write_error(FILE *file);

#endif  // PIXTAKE_OUTPUT_BLOCK_H
