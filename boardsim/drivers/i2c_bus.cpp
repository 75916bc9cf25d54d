#include "drivers/i2c_bus.h"

#include <linux/i2c.h>

#include <cerrno>
#include <utility>

namespace boardsim {

void I2cBus::Attach(int address, std::unique_ptr<I2cTarget> target) {
  targets_[address] = std::move(target);
}

long I2cBus::Transfer(I2cMessage *messages, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    I2cMessage &message = messages[i];
    // The controller cannot count a length the device sends first; without
    // that, the SMBus block reads that rely on it are not offered either.
    if ((message.flags & I2C_M_RECV_LEN) != 0) return -EOPNOTSUPP;
  }
  for (size_t i = 0; i < count; ++i) {
    I2cMessage &message = messages[i];
    // Every device here has a 7-bit address: a 10-bit one finds nobody.
    auto found = (message.flags & I2C_M_TEN) != 0 ? targets_.end() : targets_.find(message.address);
    if (found == targets_.end()) return -ENXIO;
    if ((message.flags & I2C_M_RD) != 0) {
      found->second->Transmit(message.buf, message.len);
    } else {
      found->second->Receive(message.buf, message.len);
    }
  }
  return static_cast<long>(count);
}

}  // namespace boardsim
