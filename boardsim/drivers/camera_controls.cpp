/*
 * Answers control lookups from a two-entry table: a user-class heading and a boolean QVGA switch
 * whose value is the kCom7Qvga bit of sensor register COM7. FindControl resolves exact or old
 * private-base ids. QueryControl adds NEXT_CTRL enumeration on top of it. FillQuery copies an
 * entry into either query record, and writes pass CheckControlValue before SetControlValue.
 */
#include "drivers/camera_controls.h"

#include <cerrno>
#include <cstring>

namespace boardsim {
namespace camera {
namespace {

// Entries must stay in ascending id order, since NEXT_CTRL enumeration returns the first entry
// whose id exceeds the one asked.
constexpr ControlInfo kControls[] = {
    {kCidUserClass, uapi::kCtrlTypeCtrlClass, "User Controls", 0, 0, 0, 0,
     uapi::kCtrlFlagReadOnly | uapi::kCtrlFlagWriteOnly},
    {kCidQvga, uapi::kCtrlTypeBoolean, "QVGA Sensor Window", 0, 1, 1, 0, 0},
};

// Clears the top four bits, where the V4L2 enumeration flags sit, leaving the bare control id.
constexpr uint32_t kIdMask = 0x0fffffff;

bool DriverPrivate(uint32_t id) {
  // Driver-private means the user class with a low half of 0x1000 or more: kCidQvga (low 0x1900)
  // qualifies, kCidUserClass (low 0x0001) does not.
  return (id & 0x0fff0000) == uapi::kCtrlClassUser && (id & 0xffff) >= 0x1000;
}

void CopyName(char (&to)[32], const char *from) {
  // Zeroing the whole array first and copying at most 31 bytes leaves the name terminated and its
  // tail zero.
  memset(to, 0, sizeof to);
  strncpy(to, from, sizeof to - 1);
}

}  // namespace

const ControlInfo *FindControl(uint32_t id) {
  // An old-style id is the private base plus n, where n counts only the driver-private, non-class
  // entries in table order. The base itself finds the QVGA entry, and base+1 finds nothing.
  if (id >= uapi::kCidPrivateBase && id < uapi::kCtrlWhichDefVal) {
    uint32_t n = id - uapi::kCidPrivateBase;
    for (const ControlInfo &info : kControls) {
      // Short-circuiting means n is decremented only for entries that pass both tests.
      if (DriverPrivate(info.id) && info.type != uapi::kCtrlTypeCtrlClass && n-- == 0) {
        return &info;
      }
    }
    return nullptr;
  }
  for (const ControlInfo &info : kControls) {
    if (info.id == id) return &info;
  }
  return nullptr;
}

const ControlInfo *QueryControl(uint32_t id_and_flags) {
  const uint32_t id = id_and_flags & kIdMask;
  // No control here is compound, so asking for compound ones alone finds none.
  if ((id_and_flags & uapi::kCtrlFlagNextCtrl) == 0) {
    if ((id_and_flags & uapi::kCtrlFlagNextCompound) != 0) return nullptr;
    return FindControl(id);
  }
  // Given NEXT_CTRL, 0 yields the class heading, kCidUserClass yields QVGA, and kCidQvga yields
  // nullptr, ending the enumeration.
  for (const ControlInfo &info : kControls) {
    if (info.id > id) return &info;
  }
  return nullptr;
}

bool ValidWhich(uint32_t which) {
  if (which == uapi::kCtrlWhichCurVal || which == uapi::kCtrlWhichDefVal) return true;
  for (const ControlInfo &info : kControls) {
    // A class matches when any control carries it, so the user class 0x00980000 is valid here.
    if ((info.id & 0x0fff0000) == which) return true;
  }
  return false;
}

uint32_t AnsweredId(const ControlInfo &info, uint32_t asked_id) {
  // An old-style private id is answered under that id, as the kernel does.
  return asked_id >= uapi::kCidPrivateBase && (asked_id & kIdMask) == asked_id ? asked_id : info.id;
}

void FillQuery(const ControlInfo &info, uint32_t asked_id, uapi::queryctrl_rec &out) {
  memset(&out, 0, sizeof out);
  out.id = AnsweredId(info, asked_id);
  out.type = info.type;
  CopyName(out.name, info.name);
  out.minimum = info.minimum;
  out.maximum = info.maximum;
  out.step = info.step;
  out.default_value = info.default_value;
  out.flags = info.flags;
}

void FillQuery(const ControlInfo &info, uint32_t asked_id, uapi::query_ext_ctrl_rec &out) {
  memset(&out, 0, sizeof out);
  out.id = AnsweredId(info, asked_id);
  out.type = info.type;
  CopyName(out.name, info.name);
  out.minimum = info.minimum;
  out.maximum = info.maximum;
  out.step = static_cast<uint64_t>(info.step);
  out.default_value = info.default_value;
  out.flags = info.flags;
  // A value control holds one 32-bit element; the class heading holds none.
  out.elem_size = info.type == uapi::kCtrlTypeCtrlClass ? 0 : 4;
  out.elems = 1;
}

int32_t ControlValue(const ControlInfo &info, const Registers &registers) {
  // Read from the register each time, so a direct write to COM7 shows up here. Controls without a
  // register read 0.
  if (info.id == kCidQvga) return (registers.Sensor(kRegCom7) & kCom7Qvga) != 0 ? 1 : 0;
  return 0;
}

int CheckControlValue(const ControlInfo &info, int64_t value) {
  // Compared as 64-bit, so values outside int32 are refused before SetControlValue narrows them.
  return value < info.minimum || value > info.maximum ? ERANGE : 0;
}

void SetControlValue(const ControlInfo &info, int32_t value, Registers &registers) {
  if (info.id != kCidQvga) return;
  // Read-modify-write keeps COM7's other bits; any nonzero value sets the QVGA bit.
  const uint8_t com7 = registers.Sensor(kRegCom7);
  registers.SetSensor(kRegCom7,
                      static_cast<uint8_t>(value != 0 ? com7 | kCom7Qvga : com7 & ~kCom7Qvga));
}

}  // namespace camera
}  // namespace boardsim
