// The OV7720's registers, through the V4L2 debug-register requests.
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pixtake.h"

using namespace v4l2rec;

// Reads one register of the chip at the sensor's I2C address and prints it as two hex digits; a
// failed read prints the errno text and returns without printing a value.
void disp_reg(grab_context *gctx, const char *name, int reg) {
  register_rec r;
  memset(&r, 0, sizeof r);
  r.match_type = kMatchI2cAddr;
  r.match_chip = gctx->sensor_addr;
  r.reg = static_cast<uint64_t>(static_cast<int64_t>(reg));
  if (ioctl(gctx->fd, VIDIOC_DBG_G_REGISTER, &r) < 0) {
    perror("ioctl VIDIOC_DBG_G_REGISTER");
    return;
  }
  printf("%s (0x%x) current value = 0x%02x\n", name, reg, static_cast<unsigned>(r.val));
}

// Read-modify-write of one register: on entry reg->reg names it, reg->val holds the new bits and
// *mask the bits they replace; bits is taken before the first read overwrites reg->val, each step
// prints its value, and on return reg holds what was read back.
int set_reg(grab_context *gctx, const char *name, register_rec *reg, const uint64_t *mask) {
  const uint64_t bits = reg->val;
  reg->match_type = kMatchI2cAddr;
  reg->match_chip = gctx->sensor_addr;

  int ret = ioctl(gctx->fd, VIDIOC_DBG_G_REGISTER, reg);
  if (ret < 0) {
    perror("ioctl VIDIOC_DBG_G_REGISTER");
    return ret;
  }
  printf("%s (0x%x) current value = 0x%02x\n", name, static_cast<unsigned>(reg->reg),
         static_cast<unsigned>(reg->val));

  // With a current 0x5a, mask 0x0f and bits 0x03 this writes (0x5a & ~0x0f) | 0x03 = 0x53.
  reg->val = (reg->val & ~*mask) | bits;
  ret = ioctl(gctx->fd, VIDIOC_DBG_S_REGISTER, reg);
  if (ret < 0) {
    perror("ioctl VIDIOC_DBG_S_REGISTER");
    return ret;
  }
  ret = ioctl(gctx->fd, VIDIOC_DBG_G_REGISTER, reg);
  if (ret < 0) {
    perror("ioctl VIDIOC_DBG_G_REGISTER");
    return ret;
  }
  printf("%s (0x%x) NEW value = 0x%02x\n", name, static_cast<unsigned>(reg->reg),
         static_cast<unsigned>(reg->val));
  usleep(500000);
  return 0;
}
