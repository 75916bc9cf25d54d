// The V4L2 records and request numbers the emulated camera answers beyond
// the ones pixtake uses, written out from the kernel's uAPI.  Most records
// have the same layout on every machine.  Those holding a pointer, a long or
// a timeval come twice: the 32-bit ARM layout (what the board's programs and
// our own tools on every target send) and, on a 64-bit host, the native one,
// so the host's own clients work too.
#ifndef BOARDSIM_DRIVERS_CAMERA_UAPI_H
#define BOARDSIM_DRIVERS_CAMERA_UAPI_H

#include <cstdint>

#include "v4l2_records.h"

namespace boardsim {
namespace uapi {

using v4l2rec::buffer_rec;
using v4l2rec::control_rec;
using v4l2rec::format_rec;
using v4l2rec::Ioc;
using v4l2rec::kIocRead;
using v4l2rec::kIocWrite;
using v4l2rec::pix_format_rec;
using v4l2rec::register_rec;
using v4l2rec::requestbuffers_rec;
using v4l2rec::timecode_rec;

// Capability bits, OR'd together into capability_rec's capabilities and device_caps words.
constexpr uint32_t kCapVideoCapture = 0x00000001;
constexpr uint32_t kCapStreaming = 0x04000000;
constexpr uint32_t kCapDeviceCaps = 0x80000000;
constexpr uint32_t kCapExtPixFormat = 0x00200000;

constexpr uint32_t kFieldAny = 0;
constexpr uint32_t kFieldNone = 1;
constexpr uint32_t kColorspaceSmpte170m = 1;
constexpr uint32_t kColorspaceSrgb = 8;
constexpr uint32_t kPixFmtPrivMagic = 0xfeedcafe;

constexpr uint32_t kMemoryMmap = 1;
constexpr uint32_t kBufTypeVideoCapture = 1;

constexpr uint32_t kBufFlagMapped = 0x00000001;
constexpr uint32_t kBufFlagQueued = 0x00000002;
constexpr uint32_t kBufFlagDone = 0x00000004;
constexpr uint32_t kBufFlagPrepared = 0x00000400;
constexpr uint32_t kBufFlagTimestampMonotonic = 0x00002000;
constexpr uint32_t kBufCapSupportsMmap = 0x00000001;
constexpr uint32_t kBufCapSupportsOrphanedBufs = 0x00000010;

constexpr uint32_t kFrmsizeTypeDiscrete = 1;
constexpr uint32_t kFrmivalTypeDiscrete = 1;
constexpr uint32_t kInputTypeCamera = 2;
constexpr uint32_t kCapTimeperframe = 0x1000;

constexpr uint32_t kPriorityBackground = 1;
constexpr uint32_t kPriorityInteractive = 2;
constexpr uint32_t kPriorityRecord = 3;

constexpr uint32_t kCtrlTypeBoolean = 2;
constexpr uint32_t kCtrlTypeCtrlClass = 6;
constexpr uint32_t kCtrlFlagReadOnly = 0x0004;
constexpr uint32_t kCtrlFlagWriteOnly = 0x0040;
// OR'd into a query's id to ask for the next control after that id rather than the control itself.
constexpr uint32_t kCtrlFlagNextCtrl = 0x80000000;
constexpr uint32_t kCtrlFlagNextCompound = 0x40000000;
constexpr uint32_t kCtrlClassUser = 0x00980000;
// Values of ext_controls_rec's which: the current values, the defaults, or a request's values.
constexpr uint32_t kCtrlWhichCurVal = 0;
constexpr uint32_t kCtrlWhichDefVal = 0x0f000000;
constexpr uint32_t kCtrlWhichRequestVal = 0x0f010000;
constexpr uint32_t kCidPrivateBase = 0x08000000;

constexpr uint32_t kEventCtrl = 3;
constexpr uint32_t kEventSubFlSendInitial = 0x0001;
constexpr uint32_t kEventCtrlChValue = 0x0001;
constexpr uint32_t kEventCtrlChFlags = 0x0002;
constexpr uint32_t kEventCtrlChRange = 0x0004;

// Values of dbg_match_rec's type, choosing whether its addr or its name picks the chip.
constexpr uint32_t kChipMatchBridge = 0;
constexpr uint32_t kChipMatchSubdev = 4;
constexpr uint32_t kChipMatchI2cAddr = 2;
constexpr uint32_t kChipFlagReadable = 1;
constexpr uint32_t kChipFlagWritable = 2;

// The whole of v4l2_pix_format: pixtake's record stops after priv, the
// kernel's goes on with four more words that priv's magic value validates.
struct pix_format_full_rec {
  // Twelve words, 48 bytes; camera_uapi_check.cpp holds this size against the kernel's
  // v4l2_pix_format.
  uint32_t width;
  uint32_t height;
  uint32_t pixelformat;
  uint32_t field;
  uint32_t bytesperline;
  uint32_t sizeimage;
  uint32_t colorspace;
  uint32_t priv;
  uint32_t flags;
  uint32_t ycbcr_enc;
  uint32_t quantization;
  uint32_t xfer_func;
};

struct capability_rec {
  // 16 + 32 + 32 bytes of names and six words make 104.
  char driver[16];
  char card[32];
  char bus_info[32];
  uint32_t version;
  uint32_t capabilities;
  uint32_t device_caps;
  uint32_t reserved[3];
};

struct fmtdesc_rec {
  uint32_t index;
  uint32_t type;
  uint32_t flags;
  char description[32];
  uint32_t pixelformat;
  uint32_t mbus_code;
  uint32_t reserved[3];
};

struct frmsizeenum_rec {
  uint32_t index;
  uint32_t pixel_format;
  uint32_t type;
  uint32_t width;  // the discrete size; a stepwise one would use six words
  uint32_t height;
  // Together with width and height these make the six words of the larger union member, so the
  // total is 44.
  uint32_t stepwise_rest[4];
  uint32_t reserved[2];
};

struct fract_rec {
  uint32_t numerator;
  uint32_t denominator;
};

struct frmivalenum_rec {
  uint32_t index;
  uint32_t pixel_format;
  uint32_t width;
  uint32_t height;
  uint32_t type;
  // discrete and the two stepwise_rest fractions span three fractions in all, giving 52 bytes.
  fract_rec discrete;
  fract_rec stepwise_rest[2];
  uint32_t reserved[2];
};

struct input_rec {
  uint32_t index;
  char name[32];
  uint32_t type;
  uint32_t audioset;
  uint32_t tuner;
  // std lands at offset 48, already 8-aligned, and the fields end at 76; padding to the 8-byte
  // alignment brings the record to 80.
  uint64_t std;
  uint32_t status;
  uint32_t capabilities;
  uint32_t reserved[3];
};

struct queryctrl_rec {
  uint32_t id;
  uint32_t type;
  char name[32];
  int32_t minimum;
  int32_t maximum;
  int32_t step;
  int32_t default_value;
  uint32_t flags;
  uint32_t reserved[2];
};

struct query_ext_ctrl_rec {
  uint32_t id;
  uint32_t type;
  char name[32];
  // The 64-bit limits start at offset 40, already aligned; flags sits at 72, dims at 88, and
  // reserved ends the record at 232.
  int64_t minimum;
  int64_t maximum;
  uint64_t step;
  int64_t default_value;
  uint32_t flags;
  uint32_t elem_size;
  uint32_t elems;
  uint32_t nr_of_dims;
  uint32_t dims[4];
  uint32_t reserved[32];
};

struct querymenu_rec {
  uint32_t id;
  uint32_t index;
  char name[32];
  // Packed, so the record stays 44 bytes with no padding after reserved.
  uint32_t reserved;
} __attribute__((packed));

// Packing puts the union at offset 12; unpacked, its 64-bit member would move it to 16 and make
// the record 24 bytes instead of 20.
struct ext_control_rec {
  uint32_t id;
  uint32_t size;
  uint32_t reserved2;
  union {
    int32_t value;
    int64_t value64;
  };
} __attribute__((packed));

// The control array's address: 32 bits on the board, a native pointer on a
// 64-bit host.
template <typename Address>
struct ext_controls_rec {
  uint32_t which;
  uint32_t count;
  uint32_t error_idx;
  int32_t request_fd;
  uint32_t reserved;
  // Five words come first: a uint32_t address follows them directly for 24 bytes, while a uint64_t
  // is aligned to offset 24 for 32.
  Address controls;
};

struct captureparm_rec {
  uint32_t capability;
  uint32_t capturemode;
  fract_rec timeperframe;
  uint32_t extendedmode;
  uint32_t readbuffers;
  uint32_t reserved[4];
};

// The union is 200 bytes with no 8-byte member, so parm follows type at offset 4 for 204 in all.
struct streamparm_rec {
  uint32_t type;
  union {
    captureparm_rec capture;
    uint8_t raw_data[200];
  } parm;
};

// Packed: 4 bytes of type and a 32-byte union give 36 bytes on every machine.
struct dbg_match_rec {
  uint32_t type;
  union {
    uint32_t addr;
    char name[32];
  };
} __attribute__((packed));

// After the 36-byte match, size sits at 36, reg at 40 and val at 48, for 56 in all.
struct dbg_register_rec {
  dbg_match_rec match;
  uint32_t size;
  uint64_t reg;
  uint64_t val;
} __attribute__((packed));

struct dbg_chip_info_rec {
  dbg_match_rec match;
  char name[32];
  uint32_t flags;
  uint32_t reserved[32];
} __attribute__((packed));

// Four words, a flags byte and three reserved bytes make 20, which is held equal to
// requestbuffers_rec so both fit the one VIDIOC_REQBUFS number.
struct requestbuffers_modern_rec {
  uint32_t count;
  uint32_t type;
  uint32_t memory;
  uint32_t capabilities;
  uint8_t flags;
  uint8_t reserved[3];
};

// Format sets the layout: the 32-bit format_rec follows memory at offset 12 for 248 bytes, while
// format64_rec needs 8-byte alignment, so four bytes of padding put it at 16 and the record grows
// to 256.
template <typename Format>
struct create_buffers_rec {
  uint32_t index;
  uint32_t count;
  uint32_t memory;
  Format format;
  uint32_t capabilities;
  uint32_t flags;
  uint32_t reserved[6];
};

struct event_subscription_rec {
  uint32_t type;
  uint32_t id;
  uint32_t flags;
  uint32_t reserved[5];
};

// The union's 64-bit member starts at 8; flags follows at 16 and the four limits end at 36, which
// is padded to 40.
struct event_ctrl_rec {
  uint32_t changes;
  uint32_t type;
  union {
    int32_t value;
    int64_t value64;
  };
  uint32_t flags;
  int32_t minimum;
  int32_t maximum;
  int32_t step;
  int32_t default_value;
};

// Time is two words of the program's word size.
template <typename Word>
struct event_rec {
  // u holds a 64-bit member, so it starts at 8 and ends at 72; the time words start at 80, and the
  // record comes to 128 with 32-bit words or 136 with 64-bit ones.
  uint32_t type;
  union {
    event_ctrl_rec ctrl;
    uint8_t data[64];
  } u;
  uint32_t pending;
  uint32_t sequence;
  Word timestamp_sec;
  Word timestamp_nsec;
  uint32_t id;
  uint32_t reserved[8];
};

// The host's own 64-bit layouts of the records whose size differs.
struct format64_rec {
  uint32_t type;
  union {
    pix_format_rec pix;
    uint8_t raw_data[200];
    // Gives the union 8-byte alignment, which places fmt at 8 and makes the record 208 bytes, 4
    // more than format_rec.
    uint64_t align;
  } fmt;
};

struct buffer64_rec {
  uint32_t index;
  uint32_t type;
  uint32_t bytesused;
  uint32_t flags;
  uint32_t field;
  // Four bytes of padding after field put the 64-bit time at offset 24; the record ends padded at
  // 88.
  int64_t timestamp_sec;
  int64_t timestamp_usec;
  timecode_rec timecode;
  uint32_t sequence;
  uint32_t memory;
  uint64_t offset;  // the union of offset, user pointer and plane array
  uint32_t length;
  uint32_t reserved2;
  uint32_t request_fd;
};

using ext_controls32_rec = ext_controls_rec<uint32_t>;
using ext_controls64_rec = ext_controls_rec<uint64_t>;
using create_buffers32_rec = create_buffers_rec<format_rec>;
using create_buffers64_rec = create_buffers_rec<format64_rec>;
using event32_rec = event_rec<int32_t>;
using event64_rec = event_rec<int64_t>;

// A record of the wrong size would change every request number built from it below, so the sizes
// are checked wherever the header is compiled.
static_assert(sizeof(capability_rec) == 104);
static_assert(sizeof(fmtdesc_rec) == 64);
static_assert(sizeof(frmsizeenum_rec) == 44);
static_assert(sizeof(frmivalenum_rec) == 52);
static_assert(sizeof(input_rec) == 80);
static_assert(sizeof(queryctrl_rec) == 68);
static_assert(sizeof(query_ext_ctrl_rec) == 232);
static_assert(sizeof(querymenu_rec) == 44);
static_assert(sizeof(ext_control_rec) == 20);
static_assert(sizeof(ext_controls32_rec) == 24);
static_assert(sizeof(ext_controls64_rec) == 32);
static_assert(sizeof(streamparm_rec) == 204);
static_assert(sizeof(dbg_register_rec) == 56);
static_assert(sizeof(dbg_chip_info_rec) == 200);
static_assert(sizeof(requestbuffers_modern_rec) == sizeof(requestbuffers_rec));
static_assert(sizeof(create_buffers32_rec) == 248);
static_assert(sizeof(create_buffers64_rec) == 256);
static_assert(sizeof(event_subscription_rec) == 32);
static_assert(sizeof(event32_rec) == 128);
static_assert(sizeof(event64_rec) == 136);
static_assert(sizeof(format64_rec) == 208);
static_assert(sizeof(buffer64_rec) == 88);

constexpr uint32_t kR = kIocRead;
constexpr uint32_t kW = kIocWrite;
constexpr uint32_t kRW = kIocRead | kIocWrite;
constexpr uint32_t kV = 'V';

// Ioc combines a direction, the type 'V', a number and a record size, so one number paired with
// the 32-bit record and with the 64-bit one gives two different requests.
constexpr unsigned long VIDIOC_QUERYCAP = Ioc(kR, kV, 0, sizeof(capability_rec));
constexpr unsigned long VIDIOC_ENUM_FMT = Ioc(kRW, kV, 2, sizeof(fmtdesc_rec));
constexpr unsigned long VIDIOC_G_FMT = Ioc(kRW, kV, 4, sizeof(format_rec));
// Requests pixtake already has are taken from v4l2rec unchanged.
constexpr unsigned long VIDIOC_S_FMT = v4l2rec::VIDIOC_S_FMT;
constexpr unsigned long VIDIOC_TRY_FMT = Ioc(kRW, kV, 64, sizeof(format_rec));
constexpr unsigned long VIDIOC_REQBUFS = v4l2rec::VIDIOC_REQBUFS;
constexpr unsigned long VIDIOC_QUERYBUF = v4l2rec::VIDIOC_QUERYBUF;
constexpr unsigned long VIDIOC_QBUF = v4l2rec::VIDIOC_QBUF;
constexpr unsigned long VIDIOC_DQBUF = v4l2rec::VIDIOC_DQBUF;
constexpr unsigned long VIDIOC_PREPARE_BUF = Ioc(kRW, kV, 93, sizeof(buffer_rec));
constexpr unsigned long VIDIOC_CREATE_BUFS = Ioc(kRW, kV, 92, sizeof(create_buffers32_rec));
constexpr unsigned long VIDIOC_STREAMON = v4l2rec::VIDIOC_STREAMON;
constexpr unsigned long VIDIOC_STREAMOFF = v4l2rec::VIDIOC_STREAMOFF;
constexpr unsigned long VIDIOC_G_PARM = Ioc(kRW, kV, 21, sizeof(streamparm_rec));
constexpr unsigned long VIDIOC_S_PARM = Ioc(kRW, kV, 22, sizeof(streamparm_rec));
constexpr unsigned long VIDIOC_ENUMINPUT = Ioc(kRW, kV, 26, sizeof(input_rec));
constexpr unsigned long VIDIOC_G_CTRL = Ioc(kRW, kV, 27, sizeof(control_rec));
constexpr unsigned long VIDIOC_S_CTRL = v4l2rec::VIDIOC_S_CTRL;
constexpr unsigned long VIDIOC_QUERYCTRL = Ioc(kRW, kV, 36, sizeof(queryctrl_rec));
constexpr unsigned long VIDIOC_QUERYMENU = Ioc(kRW, kV, 37, sizeof(querymenu_rec));
// The input index and the priority are bare 32-bit values, not records.
constexpr unsigned long VIDIOC_G_INPUT = Ioc(kR, kV, 38, sizeof(int32_t));
constexpr unsigned long VIDIOC_S_INPUT = v4l2rec::VIDIOC_S_INPUT;
constexpr unsigned long VIDIOC_G_PRIORITY = Ioc(kR, kV, 67, sizeof(uint32_t));
constexpr unsigned long VIDIOC_S_PRIORITY = Ioc(kW, kV, 68, sizeof(uint32_t));
// No direction and size 0: the request carries no record.
constexpr unsigned long VIDIOC_LOG_STATUS = Ioc(0, kV, 70, 0);
constexpr unsigned long VIDIOC_G_EXT_CTRLS = Ioc(kRW, kV, 71, sizeof(ext_controls32_rec));
constexpr unsigned long VIDIOC_S_EXT_CTRLS = Ioc(kRW, kV, 72, sizeof(ext_controls32_rec));
constexpr unsigned long VIDIOC_TRY_EXT_CTRLS = Ioc(kRW, kV, 73, sizeof(ext_controls32_rec));
constexpr unsigned long VIDIOC_ENUM_FRAMESIZES = Ioc(kRW, kV, 74, sizeof(frmsizeenum_rec));
constexpr unsigned long VIDIOC_ENUM_FRAMEINTERVALS = Ioc(kRW, kV, 75, sizeof(frmivalenum_rec));
// v4l2rec's register requests stay reachable under these names, beside the ones built with
// dbg_register_rec's 56 bytes.
constexpr unsigned long VIDIOC_DBG_S_REGISTER_OLD = v4l2rec::VIDIOC_DBG_S_REGISTER;
constexpr unsigned long VIDIOC_DBG_G_REGISTER_OLD = v4l2rec::VIDIOC_DBG_G_REGISTER;
constexpr unsigned long VIDIOC_DBG_S_REGISTER = Ioc(kW, kV, 79, sizeof(dbg_register_rec));
constexpr unsigned long VIDIOC_DBG_G_REGISTER = Ioc(kRW, kV, 80, sizeof(dbg_register_rec));
// Read only: the program passes nothing in and gets a 128-byte event back.
constexpr unsigned long VIDIOC_DQEVENT = Ioc(kR, kV, 89, sizeof(event32_rec));
constexpr unsigned long VIDIOC_SUBSCRIBE_EVENT = Ioc(kW, kV, 90, sizeof(event_subscription_rec));
constexpr unsigned long VIDIOC_UNSUBSCRIBE_EVENT = Ioc(kW, kV, 91, sizeof(event_subscription_rec));
constexpr unsigned long VIDIOC_DBG_G_CHIP_INFO = Ioc(kRW, kV, 102, sizeof(dbg_chip_info_rec));
constexpr unsigned long VIDIOC_QUERY_EXT_CTRL = Ioc(kRW, kV, 103, sizeof(query_ext_ctrl_rec));

// The same requests in the host's 64-bit layouts.
constexpr unsigned long VIDIOC_G_FMT_64 = Ioc(kRW, kV, 4, sizeof(format64_rec));
// These reuse the numbers of the 32-bit requests above and differ from them only in the size of
// the 64-bit record.
constexpr unsigned long VIDIOC_S_FMT_64 = Ioc(kRW, kV, 5, sizeof(format64_rec));
constexpr unsigned long VIDIOC_TRY_FMT_64 = Ioc(kRW, kV, 64, sizeof(format64_rec));
constexpr unsigned long VIDIOC_QUERYBUF_64 = Ioc(kRW, kV, 9, sizeof(buffer64_rec));
constexpr unsigned long VIDIOC_QBUF_64 = Ioc(kRW, kV, 15, sizeof(buffer64_rec));
constexpr unsigned long VIDIOC_DQBUF_64 = Ioc(kRW, kV, 17, sizeof(buffer64_rec));
constexpr unsigned long VIDIOC_PREPARE_BUF_64 = Ioc(kRW, kV, 93, sizeof(buffer64_rec));
constexpr unsigned long VIDIOC_CREATE_BUFS_64 = Ioc(kRW, kV, 92, sizeof(create_buffers64_rec));
constexpr unsigned long VIDIOC_G_EXT_CTRLS_64 = Ioc(kRW, kV, 71, sizeof(ext_controls64_rec));
constexpr unsigned long VIDIOC_S_EXT_CTRLS_64 = Ioc(kRW, kV, 72, sizeof(ext_controls64_rec));
constexpr unsigned long VIDIOC_TRY_EXT_CTRLS_64 = Ioc(kRW, kV, 73, sizeof(ext_controls64_rec));
constexpr unsigned long VIDIOC_DQEVENT_64 = Ioc(kR, kV, 89, sizeof(event64_rec));

}  // namespace uapi
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_UAPI_H
