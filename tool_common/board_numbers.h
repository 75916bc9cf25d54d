// Numeric arguments read exactly as the board's C library reads them.  Its
// long is 32 bits wide, so text beyond that range saturates on the board
// where a 64-bit host would wrap it: these give the board's answer on every
// target.
#ifndef TOOL_COMMON_BOARD_NUMBERS_H
#define TOOL_COMMON_BOARD_NUMBERS_H

#include <stdint.h>

// atoi: leading blanks, a sign and decimal digits; no digits gives 0, and a
// value outside 32 bits stops at INT32_MIN or INT32_MAX.
int32_t board_atoi(const char *text);

// sscanf(text, "%x", value): leading blanks, a sign, an optional 0x and hex
// digits; a magnitude above 32 bits gives 0xFFFFFFFF and a negative number
// its two's complement.  Returns 1 with *value set, 0 when no number starts
// the text, -1 (EOF) when the text holds only blanks; *value is untouched
// unless 1 is returned.
int board_scan_hex(const char *text, uint32_t *value);

#endif  // TOOL_COMMON_BOARD_NUMBERS_H
