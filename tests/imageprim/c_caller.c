/* The public header from C, and the static library linked by the C driver
 * alone: no C++ runtime is needed. */
#include <stdio.h>

#include "imageprim.h"

int main(void) {
  const uint8_t a[6] = {1, 2, 200, 10, 20, 30};
  const uint8_t b[6] = {2, 3, 100, 5, 5, 5};
  const uint8_t value[3] = {1, 2, 3};
  uint8_t out[6];
  const ImageSize roi = {2, 1};
  QeliStatus st = qeliAdd_8u_C3RSfs(a, 6, b, 6, out, 6, roi, 0);
  if (st != STATUS_OK || out[0] != 3 || out[2] != 255 || out[5] != 35) {
    printf("Add_C3 gave %d: %d %d %d\n", st, out[0], out[2], out[5]);
    return 1;
  }
  st = qeliSubC_8u_C3RSfs(a, 6, value, out, 6, roi, 1);
  if (st != STATUS_OK || out[0] != 0 || out[3] != 5 || out[5] != 14) {
    printf("SubC_C3 gave %d: %d %d %d\n", st, out[0], out[3], out[5]);
    return 1;
  }
  if (qeliSub_8u_C1RSfs(a, 0, b, 6, out, 6, roi, 0) != STATUS_BAD_STEP) return 1;
  return 0;
}
