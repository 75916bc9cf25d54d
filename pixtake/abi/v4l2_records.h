// The V4L2 requests and records of the board's capture driver, in the layout
// of its 32-bit ARM kernel interface.  They are spelled out here rather than
// taken from <linux/videodev2.h>: on a 64-bit machine that header's records
// are larger (pointers and longs inside the unions), which changes the sizes
// encoded in the request numbers.  The emulated camera includes this header
// too, so tool and driver agree on every target.
#ifndef PIXTAKE_ABI_V4L2_RECORDS_H
#define PIXTAKE_ABI_V4L2_RECORDS_H

#include <stdint.h>

namespace v4l2rec {

// The kernel's _IOC layout: nr, type, size, direction from the low bit up.
constexpr uint32_t kIocWrite = 1;
constexpr uint32_t kIocRead = 2;
constexpr uint32_t Ioc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
  return (dir << 30) | (size << 16) | (type << 8) | nr;
}

constexpr uint32_t kBufTypeVideoCapture = 1;
constexpr uint32_t kMemoryMmap = 1;
constexpr uint32_t kFieldNone = 1;  // progressive frames
constexpr uint32_t kMatchI2cAddr = 2;
constexpr uint32_t kCidPrivateBase = 0x08000000;

constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kPixFmtUyvy = FourCc('U', 'Y', 'V', 'Y');
constexpr uint32_t kPixFmtYuyv = FourCc('Y', 'U', 'Y', 'V');
constexpr uint32_t kPixFmtYuv422p = FourCc('4', '2', '2', 'P');
constexpr uint32_t kPixFmtGrb422 = FourCc('B', 'A', '8', '1');
constexpr uint32_t kPixFmtGrb422p = FourCc('B', 'A', '8', 'P');

struct control_rec {
  uint32_t id;
  int32_t value;
};

struct pix_format_rec {
  uint32_t width;
  uint32_t height;
  uint32_t pixelformat;
  uint32_t field;
  uint32_t bytesperline;
  uint32_t sizeimage;
  uint32_t colorspace;
  uint32_t priv;
};

struct format_rec {
  uint32_t type;
  union {
    pix_format_rec pix;
    uint8_t raw_data[200];
  } fmt;
};

struct requestbuffers_rec {
  uint32_t count;
  uint32_t type;
  uint32_t memory;
  uint32_t reserved[2];
};

struct timecode_rec {
  uint32_t type;
  uint32_t flags;
  uint8_t frames;
  uint8_t seconds;
  uint8_t minutes;
  uint8_t hours;
  uint8_t userbits[4];
};

struct buffer_rec {
  uint32_t index;
  uint32_t type;
  uint32_t bytesused;
  uint32_t flags;
  uint32_t field;
  int32_t timestamp_sec;
  int32_t timestamp_usec;
  timecode_rec timecode;
  uint32_t sequence;
  uint32_t memory;
  uint32_t offset;  // where to map the buffer from the device
  uint32_t length;
  uint32_t input;
  uint32_t reserved;
};

struct register_rec {
  uint32_t match_type;
  uint32_t match_chip;
  uint64_t reg;
  uint64_t val;
};

static_assert(sizeof(control_rec) == 8);
static_assert(sizeof(format_rec) == 204);
static_assert(sizeof(requestbuffers_rec) == 20);
static_assert(sizeof(buffer_rec) == 68);
static_assert(sizeof(register_rec) == 24);

constexpr uint32_t kRw = kIocRead | kIocWrite;
constexpr uint32_t kV = 'V';
constexpr unsigned long VIDIOC_S_INPUT = Ioc(kRw, kV, 39, sizeof(int32_t));
constexpr unsigned long VIDIOC_S_CTRL = Ioc(kRw, kV, 28, sizeof(control_rec));
constexpr unsigned long VIDIOC_S_FMT = Ioc(kRw, kV, 5, sizeof(format_rec));
constexpr unsigned long VIDIOC_REQBUFS = Ioc(kRw, kV, 8, sizeof(requestbuffers_rec));
constexpr unsigned long VIDIOC_QUERYBUF = Ioc(kRw, kV, 9, sizeof(buffer_rec));
constexpr unsigned long VIDIOC_QBUF = Ioc(kRw, kV, 15, sizeof(buffer_rec));
constexpr unsigned long VIDIOC_DQBUF = Ioc(kRw, kV, 17, sizeof(buffer_rec));
constexpr unsigned long VIDIOC_STREAMON = Ioc(kIocWrite, kV, 18, sizeof(int32_t));
constexpr unsigned long VIDIOC_STREAMOFF = Ioc(kIocWrite, kV, 19, sizeof(int32_t));
constexpr unsigned long VIDIOC_DBG_G_REGISTER = Ioc(kRw, kV, 80, sizeof(register_rec));
constexpr unsigned long VIDIOC_DBG_S_REGISTER = Ioc(kIocWrite, kV, 79, sizeof(register_rec));

static_assert(VIDIOC_S_INPUT == 0xC0045627);
static_assert(VIDIOC_S_CTRL == 0xC008561C);
static_assert(VIDIOC_S_FMT == 0xC0CC5605);
static_assert(VIDIOC_REQBUFS == 0xC0145608);
static_assert(VIDIOC_QUERYBUF == 0xC0445609);
static_assert(VIDIOC_QBUF == 0xC044560F);
static_assert(VIDIOC_DQBUF == 0xC0445611);
static_assert(VIDIOC_STREAMON == 0x40045612);
static_assert(VIDIOC_STREAMOFF == 0x40045613);
static_assert(VIDIOC_DBG_G_REGISTER == 0xC0185650);
static_assert(VIDIOC_DBG_S_REGISTER == 0x4018564F);

}  // namespace v4l2rec

#endif  // PIXTAKE_ABI_V4L2_RECORDS_H
