// Probe scenarios that use the camera as a modern V4L2 client does, with
// the records of <linux/videodev2.h> in the probe's own layout (32-bit on
// the board, 64-bit on the host): format adjustment, aliased mappings,
// close during a blocked dequeue, bad record pointers, running out of
// descriptors, a second file, poll readiness and control state that
// outlives the process.  One line per answer.
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "camera_scenarios.h"

namespace {

// Control id shared by the control calls, the event subscription and the register check below; the
// readiness scenario expects the dequeued event to carry this same id back.
constexpr uint32_t kCidQvga = 0x00981900;

// Prints "ok" for a zero return, otherwise the text of errno, so it must run before anything else
// can overwrite errno; callers that turn a count into 0 or -1 still rely on the errno left by the
// failed ioctl.
void answer(const char *what, int ret) {
  printf("%s: %s\n", what, ret == 0 ? "ok" : strerror(errno));
}

// Turns a fourcc into its four characters, lowest byte first, so V4L2_PIX_FMT_YUYV prints as YUYV.
// The text lives in one static buffer that each call overwrites, so a printf may use only one
// result of it.
const char *fourcc(uint32_t code) {
  static char text[5];
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xff);
  text[4] = '\0';
  return text;
}

// Builds a capture-format record with everything not passed in zeroed, so the driver finds no
// leftover bytes in the union.
v4l2_format pix(uint32_t width, uint32_t height, uint32_t code, uint32_t field) {
  v4l2_format f;
  memset(&f, 0, sizeof f);
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.pixelformat = code;
  f.fmt.pix.field = field;
  return f;
}

// On failure only the error is printed, since the driver did not fill the record.
void print_format(const char *what, int ret, const v4l2_format &f) {
  if (ret != 0) {
    answer(what, ret);
    return;
  }
  printf("%s: %ux%u %s field %u bytesperline %u sizeimage %u colorspace %u\n", what,
         f.fmt.pix.width, f.fmt.pix.height, fourcc(f.fmt.pix.pixelformat), f.fmt.pix.field,
         f.fmt.pix.bytesperline, f.fmt.pix.sizeimage, f.fmt.pix.colorspace);
}

// Returns the count the driver granted, which may differ from the count asked, or -1 with errno
// left by the ioctl. A count of 0 frees the buffers, which the scenarios use to unlock format
// changes and to free while still mapped.
int request(int fd, uint32_t count) {
  v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  req.count = count;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  int ret = ioctl(fd, VIDIOC_REQBUFS, &req);
  return ret == 0 ? static_cast<int>(req.count) : -1;
}

// A fresh record is needed for each call: the driver writes flags, length and offsets back, and
// reusing a filled record would send them in again.
v4l2_buffer buffer(uint32_t index) {
  v4l2_buffer b;
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  return b;
}

// Stream on and off take the buffer type through a pointer, not by value.
int stream(int fd, unsigned long request_number) {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return ioctl(fd, request_number, &type);
}

// The try cases show how the driver moves a request to what the sensor delivers; the test expects,
// for example, 640x240 UYVY to come back as 640x480. The rest checks that set and get agree, that
// the output type is refused, and that the format is locked while buffers exist and free again
// once they are released.
int adjust(int fd) {
  const struct {
    const char *what;
    v4l2_format asked;
  } kCases[] = {
      {"640x240 UYVY", pix(640, 240, V4L2_PIX_FMT_UYVY, V4L2_FIELD_NONE)},
      {"100x90 RGBP any field", pix(100, 90, V4L2_PIX_FMT_RGB565, V4L2_FIELD_ANY)},
      {"320x240 YUYV interlaced", pix(320, 240, V4L2_PIX_FMT_YUYV, V4L2_FIELD_INTERLACED)},
      {"4000x3000 422P", pix(4000, 3000, V4L2_PIX_FMT_YUV422P, V4L2_FIELD_NONE)},
      {"320x240 BA81", pix(320, 240, V4L2_PIX_FMT_SBGGR8, V4L2_FIELD_NONE)},
  };
  for (const auto &c : kCases) {
    // A copy per case, because TRY_FMT rewrites the record with the adjusted format.
    v4l2_format f = c.asked;
    print_format(c.what, ioctl(fd, VIDIOC_TRY_FMT, &f), f);
  }
  v4l2_format f = pix(330, 250, V4L2_PIX_FMT_SBGGR8, V4L2_FIELD_ANY);
  print_format("set 330x250 BA81", ioctl(fd, VIDIOC_S_FMT, &f), f);
  // Cleared so the get shows only what the driver fills in, not the values the set left behind.
  memset(&f, 0, sizeof f);
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  print_format("get", ioctl(fd, VIDIOC_G_FMT, &f), f);
  f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  answer("get output format", ioctl(fd, VIDIOC_G_FMT, &f));
  printf("buffers: %d\n", request(fd, 2));
  f = pix(640, 480, V4L2_PIX_FMT_UYVY, V4L2_FIELD_NONE);
  // Two buffers are still allocated here, so this set is expected to be refused as busy.
  answer("set with buffers", ioctl(fd, VIDIOC_S_FMT, &f));
  printf("buffers: %d\n", request(fd, 0));
  print_format("set after freeing", ioctl(fd, VIDIOC_S_FMT, &f), f);
  return 0;
}

// Maps one buffer twice and checks that both mappings see the same memory, that the driver reports
// it mapped, and that the second mapping still reads the frame after the first is unmapped and
// after the buffers are freed.
int mappings(int fd) {
  printf("buffers: %d\n", request(fd, 1));
  v4l2_buffer b = buffer(0);
  answer("query", ioctl(fd, VIDIOC_QUERYBUF, &b));
  auto *one = static_cast<uint8_t *>(
      mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset));
  auto *two = static_cast<uint8_t *>(
      mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset));
  if (one == MAP_FAILED || two == MAP_FAILED) return 1;
  printf("distinct addresses: %s\n", one != two ? "yes" : "no");
  // Written at the last byte, so the check also shows the whole length is backed in both mappings.
  one[b.length - 1] = 0x5a;
  printf("written through one, read through two: 0x%02x\n", two[b.length - 1]);
  // Reset because QUERYBUF filled the record; b.length from this new query serves the unmaps
  // below.
  b = buffer(0);
  answer("query while mapped twice", ioctl(fd, VIDIOC_QUERYBUF, &b));
  printf("mapped flag: %s\n", (b.flags & V4L2_BUF_FLAG_MAPPED) != 0 ? "set" : "clear");
  answer("unmap one", munmap(one, b.length));
  b = buffer(0);
  answer("queue", ioctl(fd, VIDIOC_QBUF, &b));
  answer("stream on", stream(fd, VIDIOC_STREAMON));
  answer("dequeue", ioctl(fd, VIDIOC_DQBUF, &b));
  printf("flags after dequeue: 0x%x\n", b.flags);
  // Reads the delivered frame through the mapping that remains; the test runs with a flat scene so
  // this byte is known in advance.
  printf("first byte through two: %u\n", two[0]);
  answer("stream off", stream(fd, VIDIOC_STREAMOFF));
  // Frees the buffers while the second mapping still exists; the read after it checks that the
  // memory stays readable until that mapping goes.
  answer("free while mapped", request(fd, 0) == 0 ? 0 : -1);
  printf("first byte through two after freeing: %u\n", two[0]);
  answer("unmap two", munmap(two, b.length));
  return 0;
}

// Shared with the dequeue thread: it writes ret and err, and the main thread reads them only after
// pthread_join, which orders the accesses.
struct Waiter {
  int fd;
  int ret;
  int err;
};

void *dequeue_in_thread(void *arg) {
  auto *waiter = static_cast<Waiter *>(arg);
  v4l2_buffer b = buffer(0);
  waiter->ret = ioctl(waiter->fd, VIDIOC_DQBUF, &b);
  // errno is per thread, so it is saved here for the main thread to restore before printing.
  waiter->err = errno;
  return nullptr;
}

// Nothing is queued, so the dequeue waits until the descriptor goes.
int close_wakes(int fd) {
  printf("buffers: %d\n", request(fd, 1));
  answer("stream on", stream(fd, VIDIOC_STREAMON));
  Waiter waiter = {fd, 0, 0};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, dequeue_in_thread, &waiter) != 0) return 1;
  // Gives the thread time to enter the blocking dequeue before the close; it is a delay, not a
  // handshake.
  usleep(300000);
  answer("close", close(fd));
  pthread_join(thread, nullptr);
  // Restores the thread's errno so answer prints the dequeue's error, not one from the main
  // thread.
  errno = waiter.err;
  answer("dequeue waiting during close", waiter.ret);
  return 0;
}

// Places records where the driver cannot fully read or write them, using two pages with the second
// closed, and expects each such request to fail with a bad address while the last one, with a
// readable array, succeeds.
int bad_pointers(int fd) {
  const long page = sysconf(_SC_PAGESIZE);
  auto *pages =
      static_cast<uint8_t *>(mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (pages == MAP_FAILED) return 1;
  mprotect(pages + page, static_cast<size_t>(page), PROT_NONE);
  answer("capabilities at address 8", ioctl(fd, VIDIOC_QUERYCAP, reinterpret_cast<void *>(8)));
  // The record's last bytes lie in the inaccessible page.
  auto *straddling = pages + page - sizeof(v4l2_format) / 2;
  // Only the half in the open page can be written; touching the other half would fault in the
  // probe itself.
  memset(straddling, 0, sizeof(v4l2_format) / 2);
  answer("format across into a closed page", ioctl(fd, VIDIOC_G_FMT, straddling));
  // The first page becomes read-only, so QUERYCAP, which writes its answer, has nowhere to put it.
  mprotect(pages, static_cast<size_t>(page), PROT_READ);
  auto *readonly = reinterpret_cast<v4l2_capability *>(pages);
  answer("capabilities into read-only memory", ioctl(fd, VIDIOC_QUERYCAP, readonly));
  v4l2_ext_control ctrl;
  memset(&ctrl, 0, sizeof ctrl);
  v4l2_ext_controls ctrls;
  memset(&ctrls, 0, sizeof ctrls);
  ctrls.count = 1;
  // The controls array starts at the closed page, so the header is readable but the array is not.
  ctrls.controls = reinterpret_cast<v4l2_ext_control *>(pages + page);
  answer("controls array in a closed page", ioctl(fd, VIDIOC_G_EXT_CTRLS, &ctrls));
  ctrls.controls = &ctrl;
  ctrl.id = kCidQvga;
  answer("controls array readable", ioctl(fd, VIDIOC_G_EXT_CTRLS, &ctrls));
  munmap(pages, static_cast<size_t>(page) * 2);
  return 0;
}

// Fills the descriptor table so that an open of the camera finds no room,
// then frees room and uses the camera fully.
int exhausted(int fd) {
  // The descriptor the runner opened is closed first, so it does not hold a slot while the table
  // is filled.
  close(fd);
  // A small limit keeps the filling loop short; it ends when open fails, so the table is full
  // however many descriptors were already open.
  rlimit limit = {64, 64};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  int fillers[64];
  int n = 0;
  while (n < 64) {
    int filler = open("/dev/null", O_RDONLY);
    if (filler < 0) break;
    fillers[n++] = filler;
  }
  int camera = open("/dev/video0", O_RDWR);
  answer("open with no descriptor left", camera < 0 ? -1 : 0);
  // Frees one descriptor at a time to find how many the camera's open needs; each successful open
  // is closed again, so every step starts from the same count.
  for (int keep = 1; keep <= 4 && n > 0; ++keep) {
    close(fillers[--n]);
    camera = open("/dev/video0", O_RDWR);
    printf("open with %d left: %s\n", keep, camera >= 0 ? "ok" : strerror(errno));
    if (camera >= 0) close(camera);
  }
  while (n > 0) close(fillers[--n]);
  // With the table free again, a full queue, stream and dequeue cycle shows that the failed opens
  // left nothing that blocks the camera.
  camera = open("/dev/video0", O_RDWR);
  if (camera < 0) return 1;
  printf("buffers: %d\n", request(camera, 1));
  v4l2_buffer b = buffer(0);
  answer("queue", ioctl(camera, VIDIOC_QBUF, &b));
  answer("stream on", stream(camera, VIDIOC_STREAMON));
  answer("dequeue", ioctl(camera, VIDIOC_DQBUF, &b));
  answer("stream off", stream(camera, VIDIOC_STREAMOFF));
  close(camera);
  return 0;
}

// Format is shared between files, but once the first file allocates buffers it owns the queue, and
// once it holds record priority the second cannot change controls or take that priority. Closing
// the first releases both, so the second can then allocate.
int two_files(int first) {
  int second = open("/dev/video0", O_RDWR);
  if (second < 0) return 1;
  v4l2_format f = pix(320, 240, V4L2_PIX_FMT_YUYV, V4L2_FIELD_NONE);
  answer("first sets 320x240 YUYV", ioctl(first, VIDIOC_S_FMT, &f));
  memset(&f, 0, sizeof f);
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  print_format("second gets", ioctl(second, VIDIOC_G_FMT, &f), f);
  printf("first requests buffers: %d\n", request(first, 2));
  answer("second requests buffers", request(second, 2) < 0 ? -1 : 0);
  v4l2_buffer b = buffer(0);
  answer("second queues", ioctl(second, VIDIOC_QBUF, &b));
  answer("second streams", stream(second, VIDIOC_STREAMON));
  // Querying is expected to succeed even from the file that does not own the queue.
  answer("second queries", ioctl(second, VIDIOC_QUERYBUF, &b));
  uint32_t priority = V4L2_PRIORITY_RECORD;
  answer("first takes record priority", ioctl(first, VIDIOC_S_PRIORITY, &priority));
  answer("second sets a control", [&] {
    v4l2_control ctrl = {kCidQvga, 1};
    return ioctl(second, VIDIOC_S_CTRL, &ctrl);
  }());
  // Cleared so the printed value comes from the driver; the test expects 3, V4L2_PRIORITY_RECORD,
  // as set by the first file.
  priority = 0;
  answer("second reads priority", ioctl(second, VIDIOC_G_PRIORITY, &priority));
  printf("priority: %u\n", priority);
  priority = V4L2_PRIORITY_RECORD;
  answer("second asks for record priority", ioctl(second, VIDIOC_S_PRIORITY, &priority));
  answer("first closes", close(first));
  printf("second requests buffers: %d\n", request(second, 2));
  close(second);
  return 0;
}

// Returns the ready events, or 0 on timeout or error; a timeout of 0 checks without waiting.
short poll_now(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN | POLLPRI, 0};
  return poll(&p, 1, timeout_ms) > 0 ? p.revents : 0;
}

// Checks that poll reports a frame only when one is due, and a control event only once one is
// pending. At the test's 5 frames per second the next frame is about 200 ms after the first, well
// inside the 5000 ms poll.
int readiness(int fd) {
  printf("buffers: %d\n", request(fd, 1));
  v4l2_buffer b = buffer(0);
  answer("queue", ioctl(fd, VIDIOC_QBUF, &b));
  answer("stream on", stream(fd, VIDIOC_STREAMON));
  // The first frame comes with the start; the next one a period later.
  answer("dequeue the first frame", ioctl(fd, VIDIOC_DQBUF, &b));
  answer("queue again", ioctl(fd, VIDIOC_QBUF, &b));
  // The buffer is queued but its frame is a period away, so nothing is ready yet.
  printf("poll at once: 0x%x\n", poll_now(fd, 0));
  printf("poll until the frame: 0x%x\n", poll_now(fd, 5000));
  answer("dequeue", ioctl(fd, VIDIOC_DQBUF, &b));
  printf("poll with nothing queued: 0x%x\n", poll_now(fd, 0));
  answer("stream off", stream(fd, VIDIOC_STREAMOFF));
  v4l2_event_subscription sub;
  memset(&sub, 0, sizeof sub);
  sub.type = V4L2_EVENT_CTRL;
  sub.id = kCidQvga;
  answer("subscribe", ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
  printf("poll without events: 0x%x\n", poll_now(fd, 0));
  // The change has to come from another file, since the subscription belongs to this one.
  int other = open("/dev/video0", O_RDWR);
  v4l2_control ctrl = {kCidQvga, 0};
  ioctl(other, VIDIOC_G_CTRL, &ctrl);
  // Flipping whatever value was read makes a real change, so the subscriber gets an event.
  ctrl.value = !ctrl.value;
  answer("another file changes the control", ioctl(other, VIDIOC_S_CTRL, &ctrl));
  close(other);
  // Masked to POLLPRI, which marks a pending event, so a frame-ready bit cannot alter the line.
  printf("poll with an event: 0x%x\n", poll_now(fd, 0) & POLLPRI);
  v4l2_event event;
  memset(&event, 0, sizeof event);
  answer("dequeue event", ioctl(fd, VIDIOC_DQEVENT, &event));
  printf("event: type %u id 0x%x changes %u pending %u, %s value\n", event.type, event.id,
         event.u.ctrl.changes, event.pending,
         event.u.ctrl.value == ctrl.value ? "the new" : "another");
  printf("poll after the event: 0x%x\n", poll_now(fd, 0));
  // The only event has been taken, so this one is expected to find none.
  answer("dequeue another event", ioctl(fd, VIDIOC_DQEVENT, &event));
  return 0;
}

int set_qvga(int fd) {
  v4l2_control ctrl = {kCidQvga, 1};
  answer("set", ioctl(fd, VIDIOC_S_CTRL, &ctrl));
  return 0;
}

// Reads the control and register 0x12 of subdevice 0; the test compares both across runs that do
// or do not share a root folder.
int get_qvga(int fd) {
  v4l2_control ctrl = {kCidQvga, 0};
  answer("get", ioctl(fd, VIDIOC_G_CTRL, &ctrl));
  v4l2_dbg_register reg;
  memset(&reg, 0, sizeof reg);
  reg.match.type = V4L2_CHIP_MATCH_SUBDEV;
  reg.match.addr = 0;
  reg.reg = 0x12;
  answer("read COM7", ioctl(fd, VIDIOC_DBG_G_REGISTER, &reg));
  printf("value %d, COM7 0x%02x, size %u\n", ctrl.value, static_cast<unsigned>(reg.val), reg.size);
  return 0;
}

}  // namespace

// Finds the scenario by name, opens the camera for it and returns 0 on success, 1 when the open or
// the scenario fails, and 2 for an unknown name.
int RunCameraClientScenario(const char *name) {
  const struct {
    const char *name;
    int (*run)(int fd);
  } kScenarios[] = {
      {"adjust", adjust},           {"mappings", mappings},
      {"close_wakes", close_wakes}, {"bad_pointers", bad_pointers},
      {"exhausted", exhausted},     {"two_files", two_files},
      {"readiness", readiness},     {"set_qvga", set_qvga},
      {"get_qvga", get_qvga},
  };
  for (const auto &scenario : kScenarios) {
    if (strcmp(scenario.name, name) != 0) continue;
    int fd = open("/dev/video0", O_RDWR);
    if (fd < 0) return 1;
    int ret = scenario.run(fd);
    // Flushes the answer lines before the close, so they are written in full before the process
    // goes on.
    fflush(stdout);
    // Scenarios that close it themselves leave a closed descriptor here.
    close(fd);
    return ret == 0 ? 0 : 1;
  }
  return 2;
}
