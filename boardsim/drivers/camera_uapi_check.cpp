// Checks camera_uapi.h against the 32-bit ARM kernel's own header: compiled
// everywhere, checking only in the board build.
#if defined(__arm__)
#include "drivers/camera_uapi.h"

// The kernel header defines the request names as macros: take our values
// first.
namespace {
namespace ours {
using namespace boardsim::uapi;  // NOLINT(google-build-using-namespace)
// Each constant is initialised while VIDIOC_QUERYCAP and the rest still name boardsim::uapi's
// constants. After linux/videodev2.h is included, the preprocessor replaces those names with the
// kernel's expressions, so the values must be captured here for the comparisons below to test
// anything.
constexpr unsigned long kQuerycap = VIDIOC_QUERYCAP;
constexpr unsigned long kEnumFmt = VIDIOC_ENUM_FMT;
constexpr unsigned long kGFmt = VIDIOC_G_FMT;
constexpr unsigned long kTryFmt = VIDIOC_TRY_FMT;
constexpr unsigned long kPrepareBuf = VIDIOC_PREPARE_BUF;
constexpr unsigned long kCreateBufs = VIDIOC_CREATE_BUFS;
constexpr unsigned long kGParm = VIDIOC_G_PARM;
constexpr unsigned long kSParm = VIDIOC_S_PARM;
constexpr unsigned long kEnumInput = VIDIOC_ENUMINPUT;
constexpr unsigned long kGCtrl = VIDIOC_G_CTRL;
constexpr unsigned long kQueryCtrl = VIDIOC_QUERYCTRL;
constexpr unsigned long kQueryMenu = VIDIOC_QUERYMENU;
constexpr unsigned long kGInput = VIDIOC_G_INPUT;
constexpr unsigned long kGPriority = VIDIOC_G_PRIORITY;
constexpr unsigned long kSPriority = VIDIOC_S_PRIORITY;
constexpr unsigned long kLogStatus = VIDIOC_LOG_STATUS;
constexpr unsigned long kGExtCtrls = VIDIOC_G_EXT_CTRLS;
constexpr unsigned long kSExtCtrls = VIDIOC_S_EXT_CTRLS;
constexpr unsigned long kTryExtCtrls = VIDIOC_TRY_EXT_CTRLS;
constexpr unsigned long kEnumFramesizes = VIDIOC_ENUM_FRAMESIZES;
constexpr unsigned long kEnumFrameintervals = VIDIOC_ENUM_FRAMEINTERVALS;
constexpr unsigned long kDbgSRegister = VIDIOC_DBG_S_REGISTER;
constexpr unsigned long kDbgGRegister = VIDIOC_DBG_G_REGISTER;
constexpr unsigned long kDqevent = VIDIOC_DQEVENT;
constexpr unsigned long kSubscribeEvent = VIDIOC_SUBSCRIBE_EVENT;
constexpr unsigned long kUnsubscribeEvent = VIDIOC_UNSUBSCRIBE_EVENT;
constexpr unsigned long kDbgGChipInfo = VIDIOC_DBG_G_CHIP_INFO;
constexpr unsigned long kQueryExtCtrl = VIDIOC_QUERY_EXT_CTRL;
}  // namespace ours
}  // namespace

#include <linux/videodev2.h>

#include <cstddef>

namespace boardsim {
namespace uapi {

// Our record sizes against the kernel's own structs; any mismatch stops the build, and the __arm__
// guard limits this to the build where the kernel header gives the 32-bit ARM layouts.
static_assert(sizeof(v4l2_capability) == sizeof(capability_rec));
static_assert(sizeof(v4l2_fmtdesc) == sizeof(fmtdesc_rec));
// The full twelve-word record is compared, since the kernel's struct carries the words after priv.
static_assert(sizeof(v4l2_pix_format) == sizeof(pix_format_full_rec));
static_assert(sizeof(v4l2_frmsizeenum) == sizeof(frmsizeenum_rec));
static_assert(sizeof(v4l2_frmivalenum) == sizeof(frmivalenum_rec));
static_assert(sizeof(v4l2_input) == sizeof(input_rec));
// An equal size alone could hide a shifted field, because std's 8-byte alignment adds padding; the
// offset pins std at the kernel's place.
static_assert(offsetof(v4l2_input, std) == offsetof(input_rec, std));
static_assert(sizeof(v4l2_queryctrl) == sizeof(queryctrl_rec));
static_assert(sizeof(v4l2_query_ext_ctrl) == sizeof(query_ext_ctrl_rec));
static_assert(offsetof(v4l2_query_ext_ctrl, flags) == offsetof(query_ext_ctrl_rec, flags));
static_assert(sizeof(v4l2_querymenu) == sizeof(querymenu_rec));
static_assert(sizeof(v4l2_ext_control) == sizeof(ext_control_rec));
// On ARM the kernel's controls pointer is 32 bits, so it must line up with the uint32_t address of
// the 32-bit record.
static_assert(sizeof(v4l2_ext_controls) == sizeof(ext_controls32_rec));
static_assert(offsetof(v4l2_ext_controls, controls) == offsetof(ext_controls32_rec, controls));
static_assert(sizeof(v4l2_streamparm) == sizeof(streamparm_rec));
static_assert(sizeof(v4l2_captureparm) == sizeof(captureparm_rec));
static_assert(sizeof(v4l2_dbg_register) == sizeof(dbg_register_rec));
static_assert(offsetof(v4l2_dbg_register, reg) == offsetof(dbg_register_rec, reg));
static_assert(sizeof(v4l2_dbg_chip_info) == sizeof(dbg_chip_info_rec));
static_assert(offsetof(v4l2_dbg_chip_info, flags) == offsetof(dbg_chip_info_rec, flags));
// The modern record is the one held to the kernel, down to where its capabilities word sits.
static_assert(sizeof(v4l2_requestbuffers) == sizeof(requestbuffers_modern_rec));
static_assert(offsetof(v4l2_requestbuffers, capabilities) ==
              offsetof(requestbuffers_modern_rec, capabilities));
// The 32-bit variant must match, including the offset of capabilities after the embedded format.
static_assert(sizeof(v4l2_create_buffers) == sizeof(create_buffers32_rec));
static_assert(offsetof(v4l2_create_buffers, capabilities) ==
              offsetof(create_buffers32_rec, capabilities));
static_assert(sizeof(v4l2_event_subscription) == sizeof(event_subscription_rec));
// The event is checked field by field, as the padding after type and at the end could give equal
// sizes with different offsets.
static_assert(sizeof(v4l2_event) == sizeof(event32_rec));
static_assert(offsetof(v4l2_event, u) == offsetof(event32_rec, u));
static_assert(offsetof(v4l2_event, pending) == offsetof(event32_rec, pending));
static_assert(offsetof(v4l2_event, timestamp) == offsetof(event32_rec, timestamp_sec));
static_assert(offsetof(v4l2_event, id) == offsetof(event32_rec, id));
static_assert(sizeof(v4l2_event_ctrl) == sizeof(event_ctrl_rec));
static_assert(offsetof(v4l2_event_ctrl, flags) == offsetof(event_ctrl_rec, flags));

// From here the names on the left are the kernel's macros and the right side holds our captured
// values, so each line compares the kernel's request number with ours.
static_assert(VIDIOC_QUERYCAP == ours::kQuerycap);
static_assert(VIDIOC_ENUM_FMT == ours::kEnumFmt);
static_assert(VIDIOC_G_FMT == ours::kGFmt);
static_assert(VIDIOC_TRY_FMT == ours::kTryFmt);
static_assert(VIDIOC_PREPARE_BUF == ours::kPrepareBuf);
static_assert(VIDIOC_CREATE_BUFS == ours::kCreateBufs);
static_assert(VIDIOC_G_PARM == ours::kGParm);
static_assert(VIDIOC_S_PARM == ours::kSParm);
static_assert(VIDIOC_ENUMINPUT == ours::kEnumInput);
static_assert(VIDIOC_G_CTRL == ours::kGCtrl);
static_assert(VIDIOC_QUERYCTRL == ours::kQueryCtrl);
static_assert(VIDIOC_QUERYMENU == ours::kQueryMenu);
static_assert(VIDIOC_G_INPUT == ours::kGInput);
static_assert(VIDIOC_G_PRIORITY == ours::kGPriority);
static_assert(VIDIOC_S_PRIORITY == ours::kSPriority);
static_assert(VIDIOC_LOG_STATUS == ours::kLogStatus);
static_assert(VIDIOC_G_EXT_CTRLS == ours::kGExtCtrls);
static_assert(VIDIOC_S_EXT_CTRLS == ours::kSExtCtrls);
static_assert(VIDIOC_TRY_EXT_CTRLS == ours::kTryExtCtrls);
static_assert(VIDIOC_ENUM_FRAMESIZES == ours::kEnumFramesizes);
static_assert(VIDIOC_ENUM_FRAMEINTERVALS == ours::kEnumFrameintervals);
// These are the requests built with dbg_register_rec, not the ones kept under the _OLD names.
static_assert(VIDIOC_DBG_S_REGISTER == ours::kDbgSRegister);
static_assert(VIDIOC_DBG_G_REGISTER == ours::kDbgGRegister);
static_assert(VIDIOC_DQEVENT == ours::kDqevent);
static_assert(VIDIOC_SUBSCRIBE_EVENT == ours::kSubscribeEvent);
static_assert(VIDIOC_UNSUBSCRIBE_EVENT == ours::kUnsubscribeEvent);
static_assert(VIDIOC_DBG_G_CHIP_INFO == ours::kDbgGChipInfo);
static_assert(VIDIOC_QUERY_EXT_CTRL == ours::kQueryExtCtrl);

}  // namespace uapi
}  // namespace boardsim
#endif
