// The emulator options that put devices on the I2C buses: --i2c and
// --i2c-busy, checked by the runner and read again by the driver.
#ifndef BOARDSIM_DRIVERS_I2C_OPTIONS_H
#define BOARDSIM_DRIVERS_I2C_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

struct I2cDeviceOption {
  int bus = 0;
  int address = 0;
  std::vector<uint8_t> bytes;
};

struct I2cBusyOption {
  int bus = 0;
  int address = 0;
};

// The devices and busy addresses the options name, in command-line order.
std::vector<I2cDeviceOption> I2cDeviceOptions();
std::vector<I2cBusyOption> I2cBusyOptions();

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_I2C_OPTIONS_H
