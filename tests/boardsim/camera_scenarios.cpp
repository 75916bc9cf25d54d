// The probe's camera scenarios: what pixtake never asks of the emulated
// camera (the requests it must refuse, a register written through set_reg,
// a dequeue on a non-blocking descriptor), one line per answer.
#include "camera_scenarios.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pixtake.h"

using namespace v4l2rec;

namespace {

// Prints "ok" for a zero return and otherwise the text for errno. It must be called straight after
// the request it reports on, because any call in between could change errno.
void answer(const char *what, int ret) {
  printf("%s: %s\n", what, ret == 0 ? "ok" : strerror(errno));
}

// Zeroes the whole record first, so every field not set here reaches the driver as 0, and the
// buffer type always starts as capture.
format_rec format(uint32_t width, uint32_t height, uint32_t code, uint32_t field) {
  format_rec f;
  memset(&f, 0, sizeof f);
  f.type = kBufTypeVideoCapture;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.pixelformat = code;
  f.fmt.pix.field = field;
  return f;
}

// Each request's answer is only printed. The function returns 0 whatever the driver says, so the
// outcome lives entirely in the printed lines.
int refusals(int fd) {
  int input = 1;
  answer("input 1", ioctl(fd, VIDIOC_S_INPUT, &input));
  control_rec ctrl = {kCidPrivateBase + 1, 0};
  answer("control 0x08000001", ioctl(fd, VIDIOC_S_CTRL, &ctrl));
  ctrl = {kCidPrivateBase, 2};
  answer("size control 2", ioctl(fd, VIDIOC_S_CTRL, &ctrl));
  format_rec f = format(640, 480, kPixFmtUyvy, kFieldNone);
  // The record is built as a capture format, and then only its type is changed, to 2.
  f.type = 2;
  answer("output format", ioctl(fd, VIDIOC_S_FMT, &f));
  // Asks for memory kind 2, where the nonblocking scenario asks for kMemoryMmap.
  requestbuffers_rec req = {2, kBufTypeVideoCapture, 2, {0, 0}};
  answer("user-pointer buffers", ioctl(fd, VIDIOC_REQBUFS, &req));
  register_rec reg = {kMatchI2cAddr, 0x42, 0x13, 0};
  answer("chip 0x42", ioctl(fd, VIDIOC_DBG_G_REGISTER, &reg));
  // Uses the same address 0x21 that write_register gives as sensor_addr, but with match type 0
  // instead of kMatchI2cAddr.
  reg = {0, 0x21, 0x13, 0};
  answer("match type 0", ioctl(fd, VIDIOC_DBG_G_REGISTER, &reg));
  int type = kBufTypeVideoCapture;
  // Runs after the buffer request above, and no buffer has been queued on this descriptor.
  answer("stream on without buffers", ioctl(fd, VIDIOC_STREAMON, &type));
  return 0;
}

int write_register(int fd) {
  grab_context gctx = {};
  gctx.fd = fd;
  gctx.sensor_addr = 0x21;
  register_rec reg;
  memset(&reg, 0, sizeof reg);
  reg.reg = 0x13;  // COM8
  reg.val = 0x00;  // automatic gain and exposure off
  uint64_t mask = 0x05;
  int ret = set_reg(&gctx, "COM8", &reg, &mask);
  // Reads the register back after the write. Only set_reg's result becomes the return value.
  disp_reg(&gctx, "COM8", 0x13);
  return ret;
}

int nonblocking(int fd) {
  format_rec f = format(320, 240, kPixFmtGrb422, kFieldNone);
  answer("format", ioctl(fd, VIDIOC_S_FMT, &f));
  requestbuffers_rec req = {2, kBufTypeVideoCapture, kMemoryMmap, {0, 0}};
  answer("buffers", ioctl(fd, VIDIOC_REQBUFS, &req));
  buffer_rec buf;
  for (uint32_t i = 0; i < 2; ++i) {
    memset(&buf, 0, sizeof buf);
    buf.type = kBufTypeVideoCapture;
    buf.memory = kMemoryMmap;
    buf.index = i;
    answer("queue", ioctl(fd, VIDIOC_QBUF, &buf));
  }
  // buf still holds index 1 from the last loop pass, so this queues a buffer that is already
  // queued.
  answer("queue again", ioctl(fd, VIDIOC_QBUF, &buf));
  int type = kBufTypeVideoCapture;
  answer("stream on", ioctl(fd, VIDIOC_STREAMON, &type));
  // The descriptor was opened with O_NONBLOCK, so these dequeues return at once instead of
  // waiting. The second follows the first with no delay.
  answer("first frame", ioctl(fd, VIDIOC_DQBUF, &buf));
  answer("second frame at once", ioctl(fd, VIDIOC_DQBUF, &buf));
  answer("stream off", ioctl(fd, VIDIOC_STREAMOFF, &type));
  answer("dequeue after stream off", ioctl(fd, VIDIOC_DQBUF, &buf));
  return 0;
}

}  // namespace

int RunCameraScenario(const char *name) {
  // Only the nonblocking scenario opens the device with O_NONBLOCK; every other name gets a
  // blocking descriptor.
  const bool nb = strcmp(name, "nonblocking") == 0;
  int fd = open("/dev/video0", nb ? O_RDWR | O_NONBLOCK : O_RDWR);
  if (fd < 0) return 1;
  // The value -1 marks a name that none of the three scenarios below matched. Such a name is
  // handed to RunCameraClientScenario once the device is closed.
  int ret = -1;
  if (strcmp(name, "refusals") == 0) ret = refusals(fd);
  if (strcmp(name, "set_reg") == 0) ret = write_register(fd);
  if (nb) ret = nonblocking(fd);
  // Flushes the printed answers before the descriptor is closed and before any client scenario
  // prints, so this scenario's lines come first.
  fflush(stdout);
  close(fd);
  if (ret < 0) return RunCameraClientScenario(name);
  return ret == 0 ? 0 : 1;
}
