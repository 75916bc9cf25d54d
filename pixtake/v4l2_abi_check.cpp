// Compiled in the board build only: checks the records and request numbers of
// v4l2_records.h against the 32-bit ARM kernel's own header.  The register
// requests are left out: the kernel's register record has since grown a size
// word and a chip-name union (56 bytes, so other numbers), while the board's
// driver answers the older 24-byte form.
// Only the ARM header describes the board: elsewhere there is nothing to check.
#if defined(__arm__)
#include <stddef.h>

#include "v4l2_records.h"

// The kernel header defines the request names as macros: take our values
// first.
namespace {
constexpr unsigned long kOurSInput = v4l2rec::VIDIOC_S_INPUT;
constexpr unsigned long kOurSCtrl = v4l2rec::VIDIOC_S_CTRL;
constexpr unsigned long kOurSFmt = v4l2rec::VIDIOC_S_FMT;
constexpr unsigned long kOurReqbufs = v4l2rec::VIDIOC_REQBUFS;
constexpr unsigned long kOurQuerybuf = v4l2rec::VIDIOC_QUERYBUF;
constexpr unsigned long kOurQbuf = v4l2rec::VIDIOC_QBUF;
constexpr unsigned long kOurDqbuf = v4l2rec::VIDIOC_DQBUF;
constexpr unsigned long kOurStreamon = v4l2rec::VIDIOC_STREAMON;
constexpr unsigned long kOurStreamoff = v4l2rec::VIDIOC_STREAMOFF;
constexpr unsigned long kOurDbgGRegister = v4l2rec::VIDIOC_DBG_G_REGISTER;
}  // namespace

#include <linux/videodev2.h>

namespace v4l2rec {

static_assert(sizeof(v4l2_control) == sizeof(control_rec));
static_assert(sizeof(v4l2_format) == sizeof(format_rec));
static_assert(sizeof(v4l2_requestbuffers) == sizeof(requestbuffers_rec));
static_assert(sizeof(v4l2_buffer) == sizeof(buffer_rec));
static_assert(sizeof(v4l2_timecode) == sizeof(timecode_rec));

static_assert(VIDIOC_S_INPUT == kOurSInput);
static_assert(VIDIOC_S_CTRL == kOurSCtrl);
static_assert(VIDIOC_S_FMT == kOurSFmt);
static_assert(VIDIOC_REQBUFS == kOurReqbufs);
static_assert(VIDIOC_QUERYBUF == kOurQuerybuf);
static_assert(VIDIOC_QBUF == kOurQbuf);
static_assert(VIDIOC_DQBUF == kOurDqbuf);
static_assert(VIDIOC_STREAMON == kOurStreamon);
static_assert(VIDIOC_STREAMOFF == kOurStreamoff);

static_assert(offsetof(v4l2_buffer, sequence) == offsetof(buffer_rec, sequence));
static_assert(offsetof(v4l2_buffer, m) == offsetof(buffer_rec, offset));
static_assert(offsetof(v4l2_buffer, length) == offsetof(buffer_rec, length));
static_assert(offsetof(v4l2_format, fmt) == offsetof(format_rec, fmt));

static_assert(V4L2_PIX_FMT_UYVY == kPixFmtUyvy);
static_assert(V4L2_PIX_FMT_YUYV == kPixFmtYuyv);
static_assert(V4L2_PIX_FMT_YUV422P == kPixFmtYuv422p);
static_assert(V4L2_PIX_FMT_SBGGR8 == kPixFmtGrb422);
static_assert(V4L2_CID_PRIVATE_BASE == kCidPrivateBase);
static_assert(V4L2_CHIP_MATCH_I2C_ADDR == kMatchI2cAddr);
static_assert(V4L2_BUF_TYPE_VIDEO_CAPTURE == kBufTypeVideoCapture);
static_assert(V4L2_MEMORY_MMAP == kMemoryMmap);
static_assert(V4L2_FIELD_NONE == kFieldNone);

// The register requests the kernel defines today, for contrast.
static_assert(sizeof(v4l2_dbg_register) == 56);
static_assert(VIDIOC_DBG_G_REGISTER != kOurDbgGRegister);

}  // namespace v4l2rec

#endif  // defined(__arm__)
