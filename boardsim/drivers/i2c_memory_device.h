// A device on an I2C bus that is an array of bytes behind an address
// pointer, as a serial EEPROM is: a write message's first byte sets the
// pointer and the bytes after it are stored from there; a read returns the
// bytes from the pointer on.  The pointer wraps at the end of the array, and
// for a paged memory a write wraps within its page, as a 24C02's does.
#ifndef BOARDSIM_DRIVERS_I2C_MEMORY_DEVICE_H
#define BOARDSIM_DRIVERS_I2C_MEMORY_DEVICE_H

#include <cstddef>
#include <cstdint>

#include "drivers/i2c_bus.h"

namespace boardsim {

class I2cMemoryDevice : public I2cTarget {
 public:
  // cells and pointer stay the caller's (they may be shared with other
  // processes); page 0 means writes run on through the whole array.
  I2cMemoryDevice(uint8_t *cells, size_t size, uint32_t *pointer, size_t page)
      : cells_(cells), size_(size), pointer_(pointer), page_(page) {}

  void Receive(const uint8_t *data, size_t len) override;
  void Transmit(uint8_t *data, size_t len) override;

 private:
  uint8_t *cells_;
  size_t size_;
  uint32_t *pointer_;
  size_t page_;
};

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_I2C_MEMORY_DEVICE_H
