// The register files behind /dev/video0: the OV7720's 256 byte-wide
// registers and the PXA camera interface's 32-bit ones, and the format
// set, which a real device also keeps from one open to the next.  They are device
// state, kept under the root folder, so what one program writes another
// reads back, across opens and processes.
#ifndef BOARDSIM_DRIVERS_CAMERA_REGISTERS_H
#define BOARDSIM_DRIVERS_CAMERA_REGISTERS_H

#include <cstdint>

#include "core/device_memory.h"
#include "drivers/camera_formats.h"

namespace boardsim {
namespace camera {

constexpr unsigned kRegCom7 = 0x12;
constexpr uint8_t kCom7Qvga = 0x40;
// The interface's registers CICR0 to CIBR2 at byte offsets 0x00 to 0x30.
constexpr unsigned kBridgeRegisterBytes = 0x34;

class Registers {
 public:
  // 0 or an errno.
  int Open();
  uint8_t Sensor(unsigned reg) const;
  void SetSensor(unsigned reg, uint8_t value);
  uint32_t Bridge(unsigned offset) const;  // offset a multiple of 4, below kBridgeRegisterBytes
  void SetBridge(unsigned offset, uint32_t value);
  // The format last set, as the program's next open finds it; unchecked.
  FrameFormat Format() const;
  void SetFormat(const FrameFormat &format);

 private:
  DeviceMemory memory_;
};

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_REGISTERS_H
