// maskdemo: runs the image-primitive library on small built-in images and
// prints every buffer; the column smoothing plus horizontal difference is a
// horizontal Sobel gradient, offset by 128 so falling edges stay visible.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imageprim.h"

namespace {

const uint8_t kGradientImage[48] = {
    0, 0, 0, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0,  //
    0, 0, 0, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0,  //
    0, 0, 0, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0,
};

const uint8_t kUnitImage[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

void print_values(const uint8_t *pixels, int count) {
  for (int i = 0; i < count; ++i) printf("%3d  ", pixels[i]);
}

}  // namespace

void print_buf(const uint8_t *pixels, int width) {
  printf("srcBuf:\n");
  for (int row = 0; row < 3; ++row) {
    print_values(pixels + row * width, width);
    printf("\n");
  }
}

void print_kernel(const int32_t *kernel, int divisor) {
  printf("kernel (divisor = %d):\n", divisor);
  printf("%d\n%d\n%d\n", kernel[0], kernel[1], kernel[2]);
}

// Returns the key read, EOF at the end of input (which ends the wait too).
static int wait_for_return() {
  printf("Press return key to continue...\n");
  fflush(stdin);
  return getchar();
}

// Returns 0, or -1 after printing a library error.
int test2(int32_t *kernel) {
  uint8_t srcBuf[48];
  uint8_t fltBuf[16];
  uint8_t addBuf[16];
  uint8_t gradBuf[16];
  ImageSize roi;
  const int divisor = 4;

  printf("test2: horizontal gradient computation with Sobel mask\n");
  kernel[0] = 1;
  kernel[1] = 2;
  kernel[2] = 1;
  memcpy(srcBuf, kGradientImage, sizeof srcBuf);
  roi.width = 16;
  roi.height = 1;

  print_buf(srcBuf, 16);
  print_kernel(kernel, divisor);

  QeliStatus status =
      qeliFilterColumn_8u_C1R(srcBuf + 16, 16, fltBuf, 16, roi, kernel, 3, 1, divisor);
  if (status != STATUS_OK) {
    printf("qeliFilter_8u_C1R ERROR, status = %d\n", status);
    return -1;
  }
  printf("fltBuf:\n");
  print_values(fltBuf, 16);
  printf("\n\n");

  status = qeliAddC_8u_C1RSfs(fltBuf, 16, 128, addBuf, 16, roi, 0);
  if (status != STATUS_OK) {
    printf("qeliAddC_8u_C1RSfs ERROR, status = %d\n", status);
    return -1;
  }
  printf("addBuf:\n");
  print_values(addBuf, 16);
  printf("\n\n");

  // gradBuf[i] = addBuf[i + 2] - fltBuf[i]: the difference across pixel i+1.
  roi.width = 14;
  status = qeliSub_8u_C1RSfs(fltBuf, 14, addBuf + 2, 14, gradBuf, 14, roi, 0);
  if (status != STATUS_OK) {
    printf("qeliSub_8u_C1RSfs ERROR, status = %d\n", status);
    return -1;
  }
  // Five blanks put value i under pixel i+1 of the lines above.
  printf("gradBuf:\n     ");
  print_values(gradBuf, 14);
  printf("\n\n");

  wait_for_return();
  return 0;
}

void test_filter(int32_t *kernel) {
  uint8_t image[9];
  uint8_t dstBuf[3];
  ImageSize roi;
  const int divisor = 1;

  memcpy(image, kUnitImage, sizeof image);
  roi.width = 3;
  roi.height = 1;
  print_buf(image, 3);
  print_kernel(kernel, divisor);

  const QeliStatus status =
      qeliFilterColumn_8u_C1R(image + 3, 3, dstBuf, 1, roi, kernel, 3, 1, divisor);
  if (status != STATUS_OK) {
    printf("qeliFilter_8u_C1R ERROR, status = %d\n", status);
  } else {
    printf("dstBuf = %d %d %d\n\n", dstBuf[0], dstBuf[1], dstBuf[2]);
  }
}

// Second scenario (not run by main): one unit kernel per source row.
int test1(int32_t *kernel) {
  printf("test1: shows match between pixels and kernel coefficients\n");
  const int position[4] = {0, 1, 2, 0};
  const int32_t value[4] = {1, 1, 1, -1};
  for (int i = 0; i < 4; ++i) {
    memset(kernel, 0, 3 * sizeof *kernel);
    kernel[position[i]] = value[i];
    test_filter(kernel);
  }
  printf("   !!!   does not accept negative results   !!!\n");
  return wait_for_return();
}

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  int32_t kernel[3];
  exit(test2(kernel) == 0 ? 0 : 1);
}
