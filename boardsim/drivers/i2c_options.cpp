/*
 * Parses the values of the two I2C options into a bus, an address and, for devices, the bytes the
 * device starts with. Each option is registered with a check that parses a value and returns why
 * it failed, or an empty string when it parses. The two exported functions parse every stored
 * value again and keep the ones that succeed. Device bytes come either from hex pairs written
 * inline or from a file read with raw system calls and capped at kMaxDeviceBytes.
 */
#include "drivers/i2c_options.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/options.h"

namespace boardsim {
namespace {

// Larger than any I2C memory; a bound on what a file option may pull in.
constexpr size_t kMaxDeviceBytes = 65536;

// Bus number and 7-bit address, as "BUS:ADDR" with ADDR in hexadecimal.
bool ParseBusAddress(const std::string &text, int &bus, int &address, std::string &why) {
  std::string addr_text;
  std::string bus_text = Split(text, ':', addr_text);
  long long b = 0;
  long long a = 0;
  if (!ParseInt(bus_text, b) || b < 0 || b > 255) {
    why = "bus must be 0..255";
    return false;
  }
  // The prefix is dropped before the base-16 parse, so "0:50" and "0:0x50" name the same address.
  if (addr_text.rfind("0x", 0) == 0 || addr_text.rfind("0X", 0) == 0) addr_text.erase(0, 2);
  // 0x80 and above are refused: only 7-bit addresses are accepted.
  if (!ParseInt(addr_text, a, 16) || a < 0 || a > 0x7f) {
    why = "address must be a 7-bit hexadecimal address (00..7f)";
    return false;
  }
  bus = static_cast<int>(b);
  address = static_cast<int>(a);
  return true;
}

// Kernel calls, not libc's: inside the preloaded library libc's open and
// read are the emulator's own wrappers.  The bound keeps /dev/zero or a huge
// file from filling memory; a folder fails its read with EISDIR.
bool ReadDeviceFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &why) {
  int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    why = "cannot read " + path;
    return false;
  }
  // One byte more than the bound is asked for, so a file of exactly 65536 bytes passes, while a
  // longer one fills the buffer and is caught by the size check below.
  bytes.resize(kMaxDeviceBytes + 1);
  size_t done = 0;
  long n = 0;
  // The loop stops at end of file (n == 0), on an error (n < 0) or once the buffer is full; when
  // full, n is still positive, so only the size check rejects it.
  while (done < bytes.size() &&
         (n = syscall(SYS_read, fd, bytes.data() + done, bytes.size() - done)) > 0) {
    done += static_cast<size_t>(n);
  }
  syscall(SYS_close, fd);
  // Trimmed before any return, so bytes never keeps unread zero padding.
  bytes.resize(done);
  if (n < 0) {
    why = "cannot read " + path;
    return false;
  }
  if (done > kMaxDeviceBytes) {
    why = path + " holds more than " + std::to_string(kMaxDeviceBytes) + " bytes";
    return false;
  }
  return true;
}

bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &bytes, std::string &why) {
  // An odd count such as "abc" is refused before any pair is parsed.
  if (text.size() % 2 != 0) {
    why = "hexadecimal bytes come in pairs of digits";
    return false;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    long long byte = 0;
    // A pair starting with a sign is refused whatever ParseInt makes of it, so "-1" or "+f" never
    // becomes a byte.
    if (!ParseInt(text.substr(i, 2), byte, 16) || text[i] == '-' || text[i] == '+') {
      why = "not hexadecimal: " + text.substr(i, 2);
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// "BUS:ADDR=HEXBYTES" or "BUS:ADDR=@FILE".
bool ParseDevice(const std::string &text, I2cDeviceOption &device, std::string &why) {
  std::string contents;
  std::string where = Split(text, '=', contents);
  if (!ParseBusAddress(where, device.bus, device.address, why)) return false;
  device.bytes.clear();
  // Contents without '@', including empty ones, go to ParseHexBytes; an empty text parses to no
  // bytes and is refused just below, as is an empty file.
  bool ok = !contents.empty() && contents[0] == '@'
                ? ReadDeviceFile(contents.substr(1), device.bytes, why)
                : ParseHexBytes(contents, device.bytes, why);
  if (!ok) return false;
  if (device.bytes.empty()) {
    why = "a device needs at least one byte";
    return false;
  }
  return true;
}

std::string CheckDevice(const std::string &text) {
  I2cDeviceOption device;
  std::string why;
  // The parsed device is thrown away: only the reason matters to the check.
  return ParseDevice(text, device, why) ? "" : why;
}

std::string CheckBusy(const std::string &text) {
  I2cBusyOption busy;
  std::string why;
  return ParseBusAddress(text, busy.bus, busy.address, why) ? "" : why;
}

const OptionRegistrar kDevice({"i2c", "BUS:ADDR=HEX|@FILE",
                               "put a device at 7-bit address ADDR (hex) of /dev/i2c-BUS whose "
                               "reads return these bytes in order, wrapping (default: bus 0, a "
                               "24C02 EEPROM at 0x50 whose byte k starts as k, kept in the root "
                               "folder)",
                               true, &CheckDevice});
const OptionRegistrar kBusy({"i2c-busy", "BUS:ADDR",
                             "mark an address as owned by a kernel driver (I2C_SLAVE: EBUSY)", true,
                             &CheckBusy});

}  // namespace

// A value that fails to parse is skipped without a message, so the result holds only valid
// devices, in the order Values returns them.
std::vector<I2cDeviceOption> I2cDeviceOptions() {
  std::vector<I2cDeviceOption> devices;
  for (const std::string &text : Config::Get().Values("i2c")) {
    I2cDeviceOption device;
    std::string why;
    if (ParseDevice(text, device, why)) devices.push_back(device);
  }
  return devices;
}

std::vector<I2cBusyOption> I2cBusyOptions() {
  std::vector<I2cBusyOption> busy;
  for (const std::string &text : Config::Get().Values("i2c-busy")) {
    I2cBusyOption entry;
    std::string why;
    if (ParseBusAddress(text, entry.bus, entry.address, why)) busy.push_back(entry);
  }
  return busy;
}

}  // namespace boardsim
