#include "drivers/camera_registers.h"

#include <cstring>

namespace boardsim {
namespace camera {
namespace {

constexpr size_t kSensorBytes = 256;
constexpr size_t kFormatAt = kSensorBytes + kBridgeRegisterBytes;

// OV7720 power-on values (those the data sheet leaves undefined are zero),
// then the camera interface's reset values, all zero.
void Reset(uint8_t *data, size_t size, void *context) {
  (void)context;
  memset(data, 0, size);
  const struct {
    unsigned reg;
    uint8_t value;
  } kReset[] = {
      {0x00, 0x00},  // GAIN (AGC)
      {0x01, 0x80},  // BLUE
      {0x02, 0x80},  // RED
      {0x08, 0x00},  // AECH
      {0x0a, 0x77},  // PID
      {0x0b, 0x21},  // VER
      {0x0c, 0x10},  // COM3
      {0x0d, 0x41},  // COM4
      {0x0e, 0x01},  // COM5
      {0x10, 0x40},  // AEC
      {0x11, 0x80},  // CLKRC
      {0x12, 0x00},  // COM7: VGA, YUV
      {0x13, 0x8f},  // COM8: AGC, AWB, AEC enabled
      {0x14, 0x4a},  // COM9: gain ceiling 8x
      {0x15, 0x00},  // COM10
      {0x17, 0x23},  // HSTART
      {0x18, 0xa0},  // HSIZE
      {0x19, 0x07},  // VSTRT
      {0x1a, 0xf0},  // VSIZE
      {0x1c, 0x7f},  // MIDH
      {0x1d, 0xa2},  // MIDL
      {0x24, 0x75},  // AEW
      {0x25, 0x63},  // AEB
      {0x26, 0xd4},  // VPT
  };
  for (const auto &r : kReset) data[r.reg] = r.value;
  const FrameFormat format;
  memcpy(data + kFormatAt, &format, sizeof format);
}

}  // namespace

int Registers::Open() {
  if (memory_.IsOpen()) return 0;
  return memory_.Open("camera-registers", kFormatAt + sizeof(FrameFormat), 0, &Reset);
}

uint8_t Registers::Sensor(unsigned reg) const { return memory_.Data()[reg & 0xff]; }

void Registers::SetSensor(unsigned reg, uint8_t value) { memory_.Data()[reg & 0xff] = value; }

uint32_t Registers::Bridge(unsigned offset) const {
  uint32_t value = 0;
  memcpy(&value, memory_.Data() + kSensorBytes + offset, sizeof value);
  return value;
}

void Registers::SetBridge(unsigned offset, uint32_t value) {
  memcpy(memory_.Data() + kSensorBytes + offset, &value, sizeof value);
}

FrameFormat Registers::Format() const {
  FrameFormat format;
  memcpy(&format, memory_.Data() + kFormatAt, sizeof format);
  return format;
}

void Registers::SetFormat(const FrameFormat &format) {
  memcpy(memory_.Data() + kFormatAt, &format, sizeof format);
}

}  // namespace camera
}  // namespace boardsim
