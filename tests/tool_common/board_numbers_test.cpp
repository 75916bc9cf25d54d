// Command-line numbers read as the board's C library (glibc, 32-bit long)
// reads them.  The expected values are what atoi and sscanf "%x" return on
// the board; where long is 32 bits wide the test also asks libc itself.
#include "board_numbers.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

struct NumberCase {
  const char *text;
  int32_t atoi_value;
  int hex_result;  // sscanf's count: 1, 0, or EOF
  uint32_t hex_value;
};

constexpr uint32_t kUnset = 0xDEADBEEF;

const NumberCase kCases[] = {
    {"0", 0, 1, 0x0},
    {"50", 50, 1, 0x50},
    {"0x50", 0, 1, 0x50},
    {"0X50", 0, 1, 0x50},
    {"+0xff", 0, 1, 0xff},
    {"-0x10", 0, 1, 0xfffffff0},
    {"-1", -1, 1, 0xffffffff},
    {" 12abc", 12, 1, 0x12abc},
    {" \t\n\v\f\r7", 7, 1, 0x7},
    {"1e3", 1, 1, 0x1e3},
    {"00000000000000000000000012", 12, 1, 0x12},
    {"0x00000000000000000000ff", 0, 1, 0xff},
    // Beyond 32 bits: saturated where a 64-bit long would wrap.
    {"100000050", 100000050, 1, 0xffffffff},
    {"0x100000050", 0, 1, 0xffffffff},
    {"2147483647", 2147483647, 1, 0xffffffff},
    {"2147483648", 2147483647, 1, 0xffffffff},
    {"-2147483648", INT32_MIN, 1, 0xffffffff},
    {"-2147483649", INT32_MIN, 1, 0xffffffff},
    {"4294967296", 2147483647, 1, 0xffffffff},
    {"4294967313", 2147483647, 1, 0xffffffff},
    {"-4294967296", INT32_MIN, 1, 0xffffffff},
    {"99999999999999999999", 2147483647, 1, 0xffffffff},
    {"-99999999999999999999", INT32_MIN, 1, 0xffffffff},
    {"18446744073709551616", 2147483647, 1, 0xffffffff},
    {"ffffffff", 0, 1, 0xffffffff},
    {"-ffffffff", 0, 1, 0x1},
    {"fffffffff", 0, 1, 0xffffffff},
    {"-fffffffff", 0, 1, 0xffffffff},
    {"-80000000", -80000000, 1, 0x80000000},
    // A 0 and its x are a number even without digits after them.
    {"0x", 0, 1, 0x0},
    {"-0x", 0, 1, 0x0},
    {"0xg", 0, 1, 0x0},
    {"0x-1", 0, 1, 0x0},
    {"-0", 0, 1, 0x0},
    {"abc", 0, 1, 0xabc},
    // No number at all.
    {"x50", 0, 0, kUnset},
    {"+", 0, 0, kUnset},
    {"-", 0, 0, kUnset},
    {"--1", 0, 0, kUnset},
    {"+-1", 0, 0, kUnset},
    {"- 1", 0, 0, kUnset},
    {"\xa0"
     "7",
     0, 0, kUnset},
    {"", 0, EOF, kUnset},
    {" \t", 0, EOF, kUnset},
};

TEST(BoardNumbers, ReadsTextAsTheBoardsLibraryDoes) {
  for (const NumberCase &c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(board_atoi(c.text), c.atoi_value);
    uint32_t value = kUnset;
    EXPECT_EQ(board_scan_hex(c.text, &value), c.hex_result);
    EXPECT_EQ(value, c.hex_value);
  }
}

TEST(BoardNumbers, TableIsWhatA32BitLongLibraryReturns) {
  if (sizeof(long) != 4) GTEST_SKIP() << "only a 32-bit long gives the board's answers";
  for (const NumberCase &c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(atoi(c.text), c.atoi_value);
    unsigned value = kUnset;
    EXPECT_EQ(sscanf(c.text, "%x", &value), c.hex_result);
    EXPECT_EQ(value, c.hex_value);
  }
}

}  // namespace
