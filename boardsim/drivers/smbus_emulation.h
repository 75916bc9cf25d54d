// SMBus transfers carried out as plain I2C messages, the way the kernel
// does for an adapter that only moves I2C messages: the same messages, the
// same packet error checking (PEC) and the same errno values.
#ifndef BOARDSIM_DRIVERS_SMBUS_EMULATION_H
#define BOARDSIM_DRIVERS_SMBUS_EMULATION_H

#include <linux/i2c.h>

#include <cstddef>
#include <cstdint>

#include "drivers/i2c_bus.h"

namespace boardsim {

// The kernel's client flag for PEC, which the user-space headers lack.
inline constexpr uint16_t kClientPec = 0x04;

// CRC-8 with polynomial x^8 + x^2 + x + 1, as SMBus computes its PEC.
uint8_t SmbusPec(uint8_t crc, const uint8_t *data, size_t len);

// One SMBus transfer to addr with the client's flags (I2C_M_TEN,
// kClientPec): 0 or minus an errno.  data must hold the whole union for
// the sizes that use it; size and read_write are already checked.
long SmbusTransfer(I2cBus &bus, uint16_t addr, uint16_t flags, uint8_t read_write, uint8_t command,
                   uint32_t size, i2c_smbus_data *data);

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_SMBUS_EMULATION_H
