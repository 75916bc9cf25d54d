// maskdemo's unit-kernel scenario, which the program itself does not run.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// Defined in maskdemo; the test hands it a kernel array and takes its return value as the key read
// at the closing prompt.
int test1(int32_t *kernel);

namespace {

// Expected text of one step: the fixed 3x3 source holding 0 to 8, the three coefficients one per
// line, then the result line; kernel (1, 0, 0) picks the last row 6 7 8 and (0, 0, 1) the first
// row 0 1 2.
std::string UnitBlock(int k0, int k1, int k2, const char *result) {
  return std::string("srcBuf:\n  0    1    2  \n  3    4    5  \n  6    7    8  \n") +
         "kernel (divisor = 1):\n" + std::to_string(k0) + "\n" + std::to_string(k1) + "\n" +
         std::to_string(k2) + "\n" + result;
}

TEST(MaskdemoScenarios, UnitKernelsShowTheRowEachCoefficientWeighs) {
  // With stdin at end of file the closing prompt returns at once instead of waiting for a key.
  ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
  // The 7s never appear in the expected text, so test1 must set every coefficient itself.
  int32_t kernel[3] = {7, 7, 7};
  testing::internal::CaptureStdout();
  const int key = test1(kernel);
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(key, EOF);
  EXPECT_EQ(out, "test1: shows match between pixels and kernel coefficients\n" +
                     UnitBlock(1, 0, 0, "dstBuf = 6 7 8\n\n") +
                     UnitBlock(0, 1, 0, "dstBuf = 3 4 5\n\n") +
                     UnitBlock(0, 0, 1, "dstBuf = 0 1 2\n\n") +
                     UnitBlock(-1, 0, 0, "dstBuf = 0 0 0\n\n") +
                     "   !!!   does not accept negative results   !!!\n"
                     "Press return key to continue...\n");
}

}  // namespace
