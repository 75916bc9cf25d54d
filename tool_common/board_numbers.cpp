#include "board_numbers.h"

#include <stdio.h>

namespace {

// Stands for any magnitude above 32 bits, so accumulating never overflows.
constexpr uint64_t kBeyond32Bits = uint64_t{1} << 32;

// The C locale's blanks; isspace would follow a locale the board may not have.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

const char *skip_blanks(const char *text) {
  while (is_blank(*text)) ++text;
  return text;
}

// Reads an optional sign; returns true for a minus.
bool read_sign(const char **text) {
  const bool negative = **text == '-';
  if (**text == '-' || **text == '+') ++*text;
  return negative;
}

// The value of the digits at *text, saturated at kBeyond32Bits; counts them.
uint64_t read_magnitude(const char **text, int base, int *digits) {
  uint64_t magnitude = 0;
  for (int d = digit_value(**text); d < base; d = digit_value(*++*text)) {
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (magnitude > kBeyond32Bits) magnitude = kBeyond32Bits;
    ++*digits;
  }
  return magnitude;
}

}  // namespace

int32_t board_atoi(const char *text) {
  text = skip_blanks(text);
  const bool negative = read_sign(&text);
  int digits = 0;
  const uint64_t magnitude = read_magnitude(&text, 10, &digits);
  if (negative) {
    if (magnitude > uint64_t{INT32_MAX} + 1) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude > uint64_t{INT32_MAX}) return INT32_MAX;
  return static_cast<int32_t>(magnitude);
}

int board_scan_hex(const char *text, uint32_t *value) {
  text = skip_blanks(text);
  if (*text == '\0') return EOF;
  const bool negative = read_sign(&text);
  int digits = 0;
  // A leading 0 is a digit even when the x after it has no digits to follow.
  if (*text == '0') {
    ++digits;
    ++text;
    if (*text == 'x' || *text == 'X') ++text;
  }
  const uint64_t magnitude = read_magnitude(&text, 16, &digits);
  if (digits == 0) return 0;
  if (magnitude > UINT32_MAX) {
    *value = UINT32_MAX;
  } else {
    *value = negative ? static_cast<uint32_t>(0U - magnitude) : static_cast<uint32_t>(magnitude);
  }
  return 1;
}
