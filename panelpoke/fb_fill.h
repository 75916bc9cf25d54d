// The fill passes panelpoke draws on the frame buffer.  A pass writes units
// of n bytes (4 for the counter, 3 for a solid colour) from the start of the
// buffer on, as long as a unit starts below length - n: the unit that would
// end exactly at the end of the buffer is left unwritten, and nothing is ever
// written past it.
#ifndef PANELPOKE_FB_FILL_H
#define PANELPOKE_FB_FILL_H

#include <stdint.h>

// Bytes a pass of `unit`-byte units writes into a buffer of `length` bytes.
uint32_t fb_pass_span(uint32_t length, uint32_t unit);

// Word k (32-bit, native byte order) holds k.
void fb_fill_counter(void *start, uint32_t length);
// Every 3-byte unit holds the low 24 bits of `value`, low byte first.
void fb_fill_solid(void *start, uint32_t length, uint32_t value);

// The same passes written one unit at a time: the reference the block-wise
// versions above must match byte for byte.
void fb_fill_counter_units(void *start, uint32_t length);
void fb_fill_solid_units(void *start, uint32_t length, uint32_t value);

// The block-wise passes at each store width this build has, widest first, so
// tests and benchmarks can run every one; fb_fill_counter and fb_fill_solid
// use the first whose instructions the processor has.
struct fb_fill_path {
  const char *name;
  unsigned block;  // bytes per aligned store
  bool usable;     // the processor runs it
  void (*counter)(void *start, uint32_t length);
  void (*solid)(void *start, uint32_t length, uint32_t value);
};
unsigned fb_fill_paths(const fb_fill_path **paths);

#endif  // PANELPOKE_FB_FILL_H
