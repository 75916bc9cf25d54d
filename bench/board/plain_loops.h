// The loops a user would write instead of calling the library: one output
// sample at a time, the rule written out, compiled for the board's baseline.
// They give the library's bytes, so the benchmark compares like with like.
#ifndef BENCH_BOARD_PLAIN_LOOPS_H
#define BENCH_BOARD_PLAIN_LOOPS_H

#include <stdint.h>

// src1 + src2 (add) or src2 - src1 (subtract) over rows of `bytes` bytes.
void PlainAddImage(const uint8_t *src1, int src1Step, const uint8_t *src2, int src2Step,
                   uint8_t *dst, int dstStep, int bytes, int height, int scale);
void PlainSubImage(const uint8_t *src1, int src1Step, const uint8_t *src2, int src2Step,
                   uint8_t *dst, int dstStep, int bytes, int height, int scale);
// src + value[c] or src - value[c] over rows of `width` pixels of `channels`.
void PlainAddConst(const uint8_t *src, int srcStep, const uint8_t *value, int channels,
                   uint8_t *dst, int dstStep, int width, int height, int scale);
void PlainSubConst(const uint8_t *src, int srcStep, const uint8_t *value, int channels,
                   uint8_t *dst, int dstStep, int width, int height, int scale);

// The filters with the caller's kernel as the library takes it; src is the
// pixel under the first output.
void PlainFilterRow(const uint8_t *src, int srcStep, uint8_t *dst, int dstStep, int width,
                    int height, int channels, const int32_t *kernel, int taps, int anchor,
                    int divisor);
void PlainFilterColumn(const uint8_t *src, int srcStep, uint8_t *dst, int dstStep, int width,
                       int height, int channels, const int32_t *kernel, int taps, int anchor,
                       int divisor);

#endif  // BENCH_BOARD_PLAIN_LOOPS_H
