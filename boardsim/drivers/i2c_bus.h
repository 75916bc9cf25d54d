// One emulated I2C bus seen from its adapter: plain I2C messages go out,
// the device at each message's address takes or gives the bytes.  SMBus
// transfers reach the devices the same way, broken into messages first
// (smbus_emulation.h), as on an adapter without an SMBus engine.
#ifndef BOARDSIM_DRIVERS_I2C_BUS_H
#define BOARDSIM_DRIVERS_I2C_BUS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace boardsim {

// One message of a combined transfer, with the kernel's I2C_M_* flags.
struct I2cMessage {
  uint16_t address = 0;
  uint16_t flags = 0;
  uint8_t *buf = nullptr;
  size_t len = 0;
};

// A device on the bus.  It acknowledges its address and every byte.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // A write message addressed to it (possibly empty: a quick write).
  virtual void Receive(const uint8_t *data, size_t len) = 0;
  // A read message: fill len bytes (possibly none: a quick read).
  virtual void Transmit(uint8_t *data, size_t len) = 0;
};

class I2cBus {
 public:
  void Attach(int address, std::unique_ptr<I2cTarget> target);
  void MarkBusy(int address) { busy_.insert(address); }
  bool Busy(int address) const { return busy_.count(address) != 0; }

  // Puts the messages on the wire, one repeated start between them: the
  // number of messages sent, or minus an errno (ENXIO when nobody
  // acknowledges an address; the transfer stops there).
  long Transfer(I2cMessage *messages, size_t count);

 private:
  std::map<int, std::unique_ptr<I2cTarget>> targets_;
  std::set<int> busy_;
};

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_I2C_BUS_H
