// The controls of /dev/video0: the user-class heading and the sensor's
// private QVGA switch (bit 6 of COM7), as the kernel's control framework
// presents them, including the old private-base ids old programs use.
#ifndef BOARDSIM_DRIVERS_CAMERA_CONTROLS_H
#define BOARDSIM_DRIVERS_CAMERA_CONTROLS_H

#include <cstdint>

#include "drivers/camera_registers.h"
#include "drivers/camera_uapi.h"

namespace boardsim {
namespace camera {

constexpr uint32_t kCidUserClass = 0x00980001;
constexpr uint32_t kCidQvga = 0x00981900;

struct ControlInfo {
  uint32_t id;
  uint32_t type;
  const char *name;
  int32_t minimum;
  int32_t maximum;
  int32_t step;
  int32_t default_value;
  uint32_t flags;
};

// The control an id names (a private-base id names the n-th private one),
// honouring the NEXT_CTRL and NEXT_COMPOUND flags; nullptr when none.
const ControlInfo *QueryControl(uint32_t id_and_flags);
// The control an id names, without enumeration flags.
const ControlInfo *FindControl(uint32_t id);
// Whether which (a class or CUR/DEF_VAL) has any controls.
bool ValidWhich(uint32_t which);

void FillQuery(const ControlInfo &info, uint32_t asked_id, uapi::queryctrl_rec &out);
void FillQuery(const ControlInfo &info, uint32_t asked_id, uapi::query_ext_ctrl_rec &out);
uint32_t AnsweredId(const ControlInfo &info, uint32_t asked_id);

int32_t ControlValue(const ControlInfo &info, const Registers &registers);
// 0, or ERANGE for a value the control cannot take.
int CheckControlValue(const ControlInfo &info, int64_t value);
void SetControlValue(const ControlInfo &info, int32_t value, Registers &registers);

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_CONTROLS_H
