/* Another project's program built against the installed library: a
 * saturating add and a row filter through the public header. */
#include <imageprim.h>
#include <stdio.h>

int main(void) {
  const uint8_t a[4] = {1, 100, 200, 255};
  const uint8_t b[4] = {2, 100, 100, 1};
  uint8_t sum[4];
  const ImageSize row = {4, 1};
  QeliStatus status = qeliAdd_8u_C1RSfs(a, 4, b, 4, sum, 4, row, 0);
  if (status != STATUS_OK || sum[0] != 3 || sum[1] != 200 || sum[2] != 255 || sum[3] != 255) {
    printf("qeliAdd_8u_C1RSfs gave %d: %d %d %d %d\n", status, sum[0], sum[1], sum[2], sum[3]);
    return 1;
  }

  const uint8_t src[6] = {10, 20, 30, 40, 50, 60};
  int32_t kernel[3] = {1, 1, 1};
  uint8_t mean[4];
  status = qeliFilterRow_8u_C1R(src + 1, 6, mean, 4, row, kernel, 3, 1, 3);
  if (status != STATUS_OK || mean[0] != 20 || mean[3] != 50 || kernel[1] != 1) {
    printf("qeliFilterRow_8u_C1R gave %d: %d %d\n", status, mean[0], mean[3]);
    return 1;
  }
  printf("imageprim works\n");
  return 0;
}
