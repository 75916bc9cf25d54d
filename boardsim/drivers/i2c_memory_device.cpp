/*
 * Carries write messages into the caller's cell array and read messages out of it, storing the
 * advanced pointer back through pointer_ after each, so the next access continues where this one
 * stopped.
 */
#include "drivers/i2c_memory_device.h"

namespace boardsim {

void I2cMemoryDevice::Receive(const uint8_t *data, size_t len) {
  if (len == 0) return;
  size_t at = data[0] % size_;
  for (size_t i = 1; i < len; ++i) {
    cells_[at] = data[i];
    if (page_ != 0) {
      // With page 8 and at 15: 15 - 7 + 0 = 8, back to the first cell of that page instead of on
      // to 16.
      at = at - at % page_ + (at + 1) % page_;
    } else {
      at = (at + 1) % size_;
    }
  }
  *pointer_ = static_cast<uint32_t>(at);
}

void I2cMemoryDevice::Transmit(uint8_t *data, size_t len) {
  // The pointer may come from a file another process wrote.
  size_t at = *pointer_ % size_;
  for (size_t i = 0; i < len; ++i) {
    data[i] = cells_[at];
    at = (at + 1) % size_;
  }
  *pointer_ = static_cast<uint32_t>(at);
}

}  // namespace boardsim
