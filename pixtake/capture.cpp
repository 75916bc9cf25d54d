// The capture session: open and configure /dev/video0, memory-mapped
// streaming with one buffer per frame, release.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pixtake.h"

using namespace v4l2rec;

namespace {

const char kDevice[] = "/dev/video0";

struct sensor_register {
  const char *name;
  int reg;
};

const sensor_register kShownRegisters[] = {
    {"AECH", 0x08}, {"AEC", 0x10}, {"AGC", 0x00}, {"COM8", 0x13}, {"COM9", 0x14},
};

// Every queue and dequeue needs this type and memory kind; the caller sets the index.
void clear_buffer_record(buffer_rec *buf) {
  memset(buf, 0, sizeof *buf);
  buf->type = kBufTypeVideoCapture;
  buf->memory = kMemoryMmap;
}

// Reports a dequeue failure the way the capture phases do.
void report_dqbuf_failure() {
  // EAGAIN is reported as a frame not ready yet; any other error goes through perror.
  if (errno == EAGAIN) {
    puts("Image not grabbed yet.");
  } else {
    perror("ioctl VIDIOC_DQBUF");
  }
}

}  // namespace

// Opens the device and shows a few sensor registers, then selects input 0, the sensor size, the
// format and nr_grab mapped buffers, in that order. fd and buffers are reset first, so grab_end
// can undo whatever part succeeded, even after a failure.
int grab_init(grab_context *gctx) {
  gctx->fd = -1;
  gctx->buffers = nullptr;
  gctx->sensor_addr = 0x21;

  gctx->fd = open(kDevice, O_RDWR);
  if (gctx->fd < 0) {
    printf("%s ", kDevice);
    fflush(stdout);
    perror("open failed");
    return -1;
  }
  printf("%s open succeeded.\n", kDevice);

  for (const sensor_register &r : kShownRegisters) disp_reg(gctx, r.name, r.reg);

  int input = 0;
  int ret = ioctl(gctx->fd, VIDIOC_S_INPUT, &input);
  if (ret != 0) {
    perror("ioctl VIDIOC_S_INPUT");
    return ret;
  }

  control_rec ctrl = {};
  ctrl.id = kCidPrivateBase;
  // Width 640 sends 0 to the private control, and any other width sends 1.
  ctrl.value = gctx->width == 640 ? 0 : 1;
  ret = ioctl(gctx->fd, VIDIOC_S_CTRL, &ctrl);
  if (ret != 0) {
    perror("ioctl VIDIOC_S_CTRL OV7720_CID_QVGA");
    return ret;
  }

  format_rec fmt = {};
  fmt.type = kBufTypeVideoCapture;
  fmt.fmt.pix.width = gctx->width;
  fmt.fmt.pix.height = gctx->height;
  fmt.fmt.pix.pixelformat = gctx->pixelformat;
  fmt.fmt.pix.field = kFieldNone;
  ret = ioctl(gctx->fd, VIDIOC_S_FMT, &fmt);
  if (ret != 0) {
    perror("ioctl VIDIOC_S_FMT");
    return ret;
  }

  requestbuffers_rec req = {};
  req.count = static_cast<uint32_t>(gctx->nr_grab);
  req.type = kBufTypeVideoCapture;
  req.memory = kMemoryMmap;
  ret = ioctl(gctx->fd, VIDIOC_REQBUFS, &req);
  if (ret < 0) {
    if (errno == EINVAL) {
      puts("Video capturing or mmap-streaming is not supported");
    } else {
      perror("ioctl VIDIOC_REQBUFS");
    }
    return ret;
  }
  // The driver may grant fewer buffers than asked: asked for 8 and given 4, only 4 frames are
  // grabbed and saved.
  if (req.count < static_cast<uint32_t>(gctx->nr_grab)) {
    printf("   !!! Only %d buffers available\n", static_cast<int>(req.count));
    gctx->nr_grab = static_cast<int>(req.count);
  }

  // calloc leaves every entry with length 0, which grab_end skips, so buffers not mapped yet are
  // never unmapped.
  gctx->buffers = static_cast<grab_buffer *>(calloc(gctx->nr_grab, sizeof(grab_buffer)));
  if (gctx->buffers == nullptr) {
    perror("calloc gctx->buffers");
    return -1;
  }

  for (int i = 0; i < gctx->nr_grab; ++i) {
    buffer_rec buf;
    memset(&buf, 0, sizeof buf);
    buf.type = req.type;
    buf.memory = kMemoryMmap;
    buf.index = static_cast<uint32_t>(i);
    if (ioctl(gctx->fd, VIDIOC_QUERYBUF, &buf) < 0) {
      perror("ioctl VIDIOC_QUERYBUF");
      exit(1);
    }
    printf("buffer %u: bytesused = %u\n", buf.index, buf.bytesused);
    gctx->buffers[i].length = buf.length;
    // Each buffer is mapped shared at the offset the driver reported. Its length is kept for the
    // size check before saving and for munmap.
    gctx->buffers[i].start =
        mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, gctx->fd, buf.offset);
    if (gctx->buffers[i].start == MAP_FAILED) {
      perror("mmap");
      return -1;
    }
  }
  return 0;
}

// Needs grab_init done. Queues every buffer, starts streaming, then waits one second before any
// dequeue.
int grab_start(grab_context *gctx) {
  buffer_rec buf;
  clear_buffer_record(&buf);
  for (int i = 0; i < gctx->nr_grab; ++i) {
    buf.index = static_cast<uint32_t>(i);
    int ret = ioctl(gctx->fd, VIDIOC_QBUF, &buf);
    if (ret < 0) {
      perror("ioctl VIDIOC_QBUF");
      return ret;
    }
    printf("buffer %u: bytesused = %u\n", buf.index, buf.bytesused);
  }

  // buf.type still holds the capture type set by clear_buffer_record, which is what STREAMON
  // takes.
  int ret = ioctl(gctx->fd, VIDIOC_STREAMON, &buf.type);
  if (ret < 0) {
    perror("ioctl VIDIOC_STREAMON");
    return ret;
  }

  // The sensor's automatic exposure and gain need a moment to settle.
  printf("Wait for sensor auto adjust...");
  fflush(stdout);
  sleep(1);
  puts(" Done.");
  return 0;
}

// Runs the whole capture: start, dequeue and drop nr_grab frames, queue every buffer again and
// dequeue it again, save, stop. With nr_grab 3 the sensor delivers 6 frames and the last 3 are
// saved.
int grab_image(grab_context *gctx) {
  int ret = grab_start(gctx);
  if (ret < 0) return ret;

  buffer_rec buf;
  clear_buffer_record(&buf);

  // The first frames come from a sensor still adjusting: drop them.
  for (int i = 0; i < gctx->nr_grab; ++i) {
    // DQBUF returns whichever buffer the driver filled and writes its index into buf, so this loop
    // only counts nr_grab frames out.
    buf.index = static_cast<uint32_t>(i);
    ret = ioctl(gctx->fd, VIDIOC_DQBUF, &buf);
    if (ret < 0) {
      report_dqbuf_failure();
      return ret;
    }
  }

  int failed = 0;
  // A failure skips the remaining loops and the save but still reaches grab_stop.
  for (int i = 0; i < gctx->nr_grab && failed == 0; ++i) {
    buf.index = static_cast<uint32_t>(i);
    if (ioctl(gctx->fd, VIDIOC_QBUF, &buf) < 0) {
      perror("ioctl VIDIOC_QBUF");
      failed = -1;
    } else {
      printf("buffer %u: bytesused = %u\n", buf.index, buf.bytesused);
    }
  }

  for (int i = 0; i < gctx->nr_grab && failed == 0; ++i) {
    buf.index = static_cast<uint32_t>(i);
    if (ioctl(gctx->fd, VIDIOC_DQBUF, &buf) < 0) {
      report_dqbuf_failure();
      failed = -1;
    } else {
      printf("%ld.%06ld DQBUF %02d end, frame %u.\n", static_cast<long>(buf.timestamp_sec),
             static_cast<long>(buf.timestamp_usec), static_cast<int>(buf.index), buf.sequence);
    }
  }

  // Every buffer is dequeued now, so their contents stay put while saved.
  if (failed == 0 && save_image(gctx) < 0) failed = -1;

  // An error from stopping the stream is returned in place of failed.
  ret = grab_stop(gctx);
  if (ret < 0) return ret;
  return failed;
}

int grab_stop(grab_context *gctx) {
  int type = kBufTypeVideoCapture;
  int ret = ioctl(gctx->fd, VIDIOC_STREAMOFF, &type);
  if (ret < 0) {
    perror("ioctl VIDIOC_STREAMOFF");
    return ret;
  }
  return 0;
}

// Unmaps only buffers that were mapped (length set, start not MAP_FAILED) and closes fd only when
// it was opened, so it can follow a grab_init that stopped part way.
void grab_end(grab_context *gctx) {
  if (gctx->buffers != nullptr) {
    for (int i = 0; i < gctx->nr_grab; ++i) {
      grab_buffer *b = &gctx->buffers[i];
      if (b->start != MAP_FAILED && b->length != 0) munmap(b->start, b->length);
    }
    free(gctx->buffers);
  }
  if (gctx->fd != -1) close(gctx->fd);
}
