// I2C adapters /dev/i2c-N as the kernel's i2c-dev presents them, with simple
// devices on the bus that answer SMBus transfers from a byte array: a
// receive-byte returns the byte at the device's current position and moves
// it on (wrapping at the end), as a serial EEPROM does.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/driver.h"
#include "core/options.h"

namespace boardsim {
namespace {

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
  if (addr_text.rfind("0x", 0) == 0 || addr_text.rfind("0X", 0) == 0) addr_text.erase(0, 2);
  if (!ParseInt(addr_text, a, 16) || a < 0 || a > 0x7f) {
    why = "address must be a 7-bit hexadecimal address (00..7f)";
    return false;
  }
  bus = static_cast<int>(b);
  address = static_cast<int>(a);
  return true;
}

// "BUS:ADDR=HEXBYTES" or "BUS:ADDR=@FILE".
bool ParseDevice(const std::string &text, int &bus, int &address, std::vector<uint8_t> &bytes,
                 std::string &why) {
  std::string contents;
  std::string where = Split(text, '=', contents);
  if (!ParseBusAddress(where, bus, address, why)) return false;
  bytes.clear();
  if (!contents.empty() && contents[0] == '@') {
    std::ifstream file(contents.substr(1), std::ios::binary);
    if (!file) {
      why = "cannot read " + contents.substr(1);
      return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else {
    if (contents.size() % 2 != 0) {
      why = "hexadecimal bytes come in pairs of digits";
      return false;
    }
    for (size_t i = 0; i < contents.size(); i += 2) {
      long long byte = 0;
      if (!ParseInt(contents.substr(i, 2), byte, 16) || contents[i] == '-' || contents[i] == '+') {
        why = "not hexadecimal: " + contents.substr(i, 2);
        return false;
      }
      bytes.push_back(static_cast<uint8_t>(byte));
    }
  }
  if (bytes.empty()) {
    why = "a device needs at least one byte";
    return false;
  }
  return true;
}

std::string CheckDevice(const std::string &text) {
  int bus = 0;
  int address = 0;
  std::vector<uint8_t> bytes;
  std::string why;
  return ParseDevice(text, bus, address, bytes, why) ? "" : why;
}

std::string CheckBusy(const std::string &text) {
  int bus = 0;
  int address = 0;
  std::string why;
  return ParseBusAddress(text, bus, address, why) ? "" : why;
}

const OptionRegistrar kDevice({"i2c", "BUS:ADDR=HEX|@FILE",
                               "put a device at 7-bit address ADDR (hex) of /dev/i2c-BUS whose "
                               "reads return these bytes in order, wrapping (default: bus 0, a "
                               "256-byte EEPROM at 0x50 whose byte k is k)",
                               true, &CheckDevice});
const OptionRegistrar kBusy({"i2c-busy", "BUS:ADDR",
                             "mark an address as owned by a kernel driver (I2C_SLAVE: EBUSY)", true,
                             &CheckBusy});

struct Device {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

struct Bus {
  std::map<int, Device> devices;
  std::set<int> busy;
};

struct Client {
  int bus = 0;
  int address = -1;  // none selected yet
};

class I2cAdapters : public Driver {
 public:
  bool Claims(const std::string &path) const override {
    int bus = 0;
    return BusFromPath(path, bus);
  }

  int Open(OpenFile &file) override {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadOnce();
    int bus = 0;
    BusFromPath(file.path, bus);
    if (buses_.count(bus) == 0) return ENOENT;
    auto client = std::make_shared<Client>();
    client->bus = bus;
    file.state = client;
    return 0;
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {
        BOARDSIM_REQUEST(I2C_RETRIES), BOARDSIM_REQUEST(I2C_TIMEOUT),
        BOARDSIM_REQUEST(I2C_SLAVE),   BOARDSIM_REQUEST(I2C_SLAVE_FORCE),
        BOARDSIM_REQUEST(I2C_TENBIT),  BOARDSIM_REQUEST(I2C_FUNCS),
        BOARDSIM_REQUEST(I2C_SMBUS)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Client &client = *static_cast<Client *>(file.state.get());
    Bus &bus = buses_[client.bus];
    unsigned long value = reinterpret_cast<unsigned long>(arg);
    switch (request) {
      case I2C_RETRIES:
      case I2C_TIMEOUT:
        record.Add("value", value);
        return 0;
      case I2C_TENBIT:
        record.Add("value", value);
        return value == 0 ? 0 : -EINVAL;  // the adapter has no 10-bit support
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE:
        record.Add("address", value);
        if (value > 0x7f) return -EINVAL;
        if (request == I2C_SLAVE && bus.busy.count(static_cast<int>(value)) != 0) return -EBUSY;
        client.address = static_cast<int>(value);
        return 0;
      case I2C_FUNCS: {
        unsigned long funcs = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                              I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA;
        *static_cast<unsigned long *>(arg) = funcs;
        record.Add("funcs", funcs);
        return 0;
      }
      case I2C_SMBUS:
        return Transfer(bus, client, *static_cast<i2c_smbus_ioctl_data *>(arg), record);
      default:
        return -ENOTTY;
    }
  }

 private:
  static bool BusFromPath(const std::string &path, int &bus) {
    const std::string prefix = "/dev/i2c-";
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size()) return false;
    long long n = 0;
    if (!ParseInt(path.substr(prefix.size()), n) || n < 0 || n > 0xfffff) return false;
    bus = static_cast<int>(n);
    return true;
  }

  void LoadOnce() {
    if (loaded_) return;
    loaded_ = true;
    std::vector<std::string> devices = Config::Get().Values("i2c");
    if (devices.empty()) {
      Device eeprom;
      for (int k = 0; k < 256; ++k) eeprom.bytes.push_back(static_cast<uint8_t>(k));
      buses_[0].devices[0x50] = eeprom;
    }
    for (const std::string &text : devices) {
      int bus = 0;
      int address = 0;
      Device device;
      std::string why;
      if (ParseDevice(text, bus, address, device.bytes, why)) {
        buses_[bus].devices[address] = device;
      }
    }
    for (const std::string &text : Config::Get().Values("i2c-busy")) {
      int bus = 0;
      int address = 0;
      std::string why;
      if (ParseBusAddress(text, bus, address, why)) buses_[bus].busy.insert(address);
    }
  }

  static long Transfer(Bus &bus, Client &client, i2c_smbus_ioctl_data &request, Json &record) {
    record.Add("read_write", static_cast<unsigned>(request.read_write))
        .Add("command", static_cast<unsigned>(request.command))
        .Add("size", request.size)
        .Add("address", client.address);
    bool read = request.read_write == I2C_SMBUS_READ;
    if (request.read_write != I2C_SMBUS_READ && request.read_write != I2C_SMBUS_WRITE) {
      return -EINVAL;
    }
    bool needs_data = request.size != I2C_SMBUS_QUICK && !(request.size == I2C_SMBUS_BYTE && !read);
    if (needs_data && request.data == nullptr) return -EINVAL;
    auto found = bus.devices.find(client.address);
    if (found == bus.devices.end()) return -ENXIO;  // nobody acknowledges the address
    Device &device = found->second;
    const size_t n = device.bytes.size();
    switch (request.size) {
      case I2C_SMBUS_QUICK:
        return 0;
      case I2C_SMBUS_BYTE:
        if (read) {
          uint8_t byte = device.bytes[device.position];
          device.position = (device.position + 1) % n;
          request.data->byte = byte;
          record.Add("byte", static_cast<unsigned>(byte));
        } else {
          device.position = request.command % n;
        }
        return 0;
      case I2C_SMBUS_BYTE_DATA:
        device.position = request.command % n;
        if (read) {
          request.data->byte = device.bytes[device.position];
          record.Add("byte", static_cast<unsigned>(request.data->byte));
        } else {
          device.bytes[device.position] = request.data->byte;
          record.Add("byte", static_cast<unsigned>(request.data->byte));
        }
        device.position = (device.position + 1) % n;
        return 0;
      case I2C_SMBUS_WORD_DATA: {
        size_t at = request.command % n;
        if (read) {
          request.data->word =
              static_cast<uint16_t>(device.bytes[at] | device.bytes[(at + 1) % n] << 8);
        } else {
          device.bytes[at] = static_cast<uint8_t>(request.data->word);
          device.bytes[(at + 1) % n] = static_cast<uint8_t>(request.data->word >> 8);
        }
        record.Add("word", static_cast<unsigned>(request.data->word));
        device.position = (at + 2) % n;
        return 0;
      }
      default:
        return -EOPNOTSUPP;
    }
  }

  std::mutex mutex_;
  bool loaded_ = false;
  std::map<int, Bus> buses_;
};

I2cAdapters g_adapters;
const DriverRegistrar kRegistered(&g_adapters);

}  // namespace
}  // namespace boardsim
