// I2C adapters /dev/i2c-N as the kernel's i2c-dev presents them on a
// controller that only moves plain I2C messages (the PXA's): SMBus
// transfers are emulated with messages, I2C_RDWR and read/write go to the
// bus as they are, and each misuse gets the errno i2c-dev gives.  Without
// --i2c options bus 0 holds a 24C02 EEPROM at 0x50 whose contents and
// address pointer outlive the process.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/device_memory.h"
#include "core/driver.h"
#include "core/options.h"
#include "core/user_memory.h"
#include "drivers/i2c_bus.h"
#include "drivers/i2c_memory_device.h"
#include "drivers/i2c_options.h"
#include "drivers/smbus_emulation.h"

namespace boardsim {
namespace {

// The bits I2C_FUNCS reports: plain I2C messages plus SMBus transfers emulated over them.
constexpr unsigned long kFunctions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
// i2c-dev's bound on one message of read, write and I2C_RDWR.
constexpr size_t kMaxMessage = 8192;
// The default EEPROM sits on bus 0 at 0x50, with 256 one-byte cells; kEepromPage is the page size
// passed to its I2cMemoryDevice.
constexpr int kEepromAddress = 0x50;
constexpr size_t kEepromSize = 256;
constexpr size_t kEepromPage = 8;
constexpr unsigned kI2cMajor = 89;
constexpr const char *kEepromState = "i2c-0-50.24c02";

// Holds the bus for one transfer against other processes on the same root,
// as the adapter's lock does between programs on a board (threads of one
// process share the descriptor and are kept apart by the driver's mutex).
class BusLock {
 public:
  // With no state file (a negative fd) the lock does nothing; the results of flock are ignored.
  explicit BusLock(int fd) : fd_(fd) {
    if (fd_ >= 0) syscall(SYS_flock, fd_, LOCK_EX);
  }
  ~BusLock() {
    if (fd_ >= 0) syscall(SYS_flock, fd_, LOCK_UN);
  }
  // Copying is deleted so that each lock is released exactly once.
  BusLock(const BusLock &) = delete;
  BusLock &operator=(const BusLock &) = delete;

 private:
  int fd_;
};

// Two lowercase hex digits per byte: {0x0a, 0xff} gives "0aff", and a length of 0 gives "".
std::string Hex(const uint8_t *data, size_t len) {
  std::string text;
  char byte[3];
  for (size_t i = 0; i < len; ++i) {
    snprintf(byte, sizeof byte, "%02x", data[i]);
    text += byte;
  }
  return text;
}

// What one open descriptor selected: i2c-dev's per-file client.
struct Client {
  int bus = 0;
  unsigned address = 0;
  uint16_t flags = 0;  // I2C_M_TEN, kClientPec
};

// A device's cells followed by its address pointer, in device memory.
struct DeviceState {
  DeviceMemory memory;
  size_t size = 0;
  uint8_t *Cells() const { return memory.Data(); }
  uint32_t *Pointer() const {
    return reinterpret_cast<uint32_t *>(memory.Data() + PointerAt(size));
  }
  static size_t PointerAt(size_t size) { return (size + 3) / 4 * 4; }
};

// Fills cell k with the value k, for at most the first 256 bytes, so the bytes after the cells are
// not written here; context is unused.
void CountingBytes(uint8_t *data, size_t size, void *context) {
  (void)context;
  for (size_t k = 0; k < size && k < kEepromSize; ++k) data[k] = static_cast<uint8_t>(k);
}

// Copies the option's bytes, clipped to the region's size; any bytes left over are not touched.
void CopyBytes(uint8_t *data, size_t size, void *context) {
  const auto &bytes = *static_cast<const std::vector<uint8_t> *>(context);
  memcpy(data, bytes.data(), bytes.size() < size ? bytes.size() : size);
}

class I2cAdapters : public Driver {
 public:
  // Accepts any /dev/i2c-N name, even for a bus that doesn't exist; Open and DeviceNumber check
  // that the bus exists.
  bool Claims(const std::string &path) const override {
    int bus = 0;
    return BusFromPath(path, bus);
  }

  int Open(OpenFile &file) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (int err = LoadOnce()) return err;
    int bus = 0;
    BusFromPath(file.path, bus);
    // Like LoadOnce's result, errors from Open are positive errno values.
    if (buses_.count(bus) == 0) return ENOENT;
    auto client = std::make_shared<Client>();
    client->bus = bus;
    file.state = client;
    return 0;
  }

  bool DeviceNumber(const std::string &path, unsigned &major, unsigned &minor) const override {
    int bus = 0;
    if (!BusFromPath(path, bus)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Loading lazily needs the non-const LoadOnce. A failed load or a missing bus gives no device
    // number.
    if (const_cast<I2cAdapters *>(this)->LoadOnce() != 0 || buses_.count(bus) == 0) return false;
    major = kI2cMajor;
    minor = static_cast<unsigned>(bus);
    return true;
  }

  std::string NodeName(const std::string &path) const override {
    (void)path;
    return "pxa_i2c-i2c";  // the name the PXA adapter driver gives its buses
  }

  // read() and write() are one plain message to the selected address.
  long Read(OpenFile &file, uint8_t *out, size_t count, long long *position,
            Json &record) override {
    (void)position;
    // The buffer becomes a single message with the selected address and the client's ten-bit flag.
    return Message(file, out, count, I2C_M_RD, record);
  }
  long Write(OpenFile &file, const uint8_t *in, size_t count, long long *position,
             Json &record) override {
    (void)position;
    // The cast is needed because I2cMessage holds a non-const buffer; write messages carry no
    // flags.
    return Message(file, const_cast<uint8_t *>(in), count, 0, record);
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {
        BOARDSIM_REQUEST(I2C_RETRIES), BOARDSIM_REQUEST(I2C_TIMEOUT),
        BOARDSIM_REQUEST(I2C_SLAVE),   BOARDSIM_REQUEST(I2C_SLAVE_FORCE),
        BOARDSIM_REQUEST(I2C_TENBIT),  BOARDSIM_REQUEST(I2C_FUNCS),
        BOARDSIM_REQUEST(I2C_RDWR),    BOARDSIM_REQUEST(I2C_PEC),
        BOARDSIM_REQUEST(I2C_SMBUS)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken after mutex_, the same order Message uses.
    BusLock bus_lock(bus_lock_fd_);
    Client &client = *static_cast<Client *>(file.state.get());
    I2cBus &bus = buses_[client.bus];
    // For the requests that take a value, the integer is carried in the argument itself rather
    // than behind a pointer.
    const auto value = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg));
    switch (request) {
      case I2C_RETRIES:
      case I2C_TIMEOUT:
        record.Add("value", value);
        // The value is only range-checked and otherwise has no effect.
        return value > INT_MAX ? -EINVAL : 0;
      case I2C_TENBIT:
      case I2C_PEC: {
        record.Add("value", value);
        // Any nonzero value sets the bit and zero clears it, for this descriptor only.
        const uint16_t flag = request == I2C_TENBIT ? I2C_M_TEN : kClientPec;
        client.flags =
            static_cast<uint16_t>(value != 0 ? client.flags | flag : client.flags & ~flag);
        return 0;
      }
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE:
        record.Add("address", value);
        // The check uses the flags at the time of the call, so 0x150 is accepted only after
        // I2C_TENBIT has been turned on, while 0x50 is always accepted.
        if (value > 0x3ff || ((client.flags & I2C_M_TEN) == 0 && value > 0x7f)) return -EINVAL;
        // Addresses marked busy by the options refuse I2C_SLAVE; I2C_SLAVE_FORCE skips the check.
        if (request == I2C_SLAVE && bus.Busy(static_cast<int>(value))) return -EBUSY;
        client.address = static_cast<unsigned>(value);
        return 0;
      case I2C_FUNCS:
        record.Add("funcs", kFunctions);
        // CopyToUser returns a positive errno, and negating it makes the ioctl result.
        return -CopyToUser(arg, &kFunctions, sizeof kFunctions);
      case I2C_SMBUS:
        return Smbus(bus, client, arg, record);
      case I2C_RDWR:
        return ReadWrite(bus, arg, record);
      default:
        return -ENOTTY;
    }
  }

 private:
  // Accepts "/dev/i2c-" followed by a number from 0 to 0xfffff, so "/dev/i2c-" alone fails.
  static bool BusFromPath(const std::string &path, int &bus) {
    const std::string prefix = "/dev/i2c-";
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size()) return false;
    long long n = 0;
    if (!ParseInt(path.substr(prefix.size()), n) || n < 0 || n > 0xfffff) return false;
    bus = static_cast<int>(n);
    return true;
  }

  // The buses and their devices, made on the first open.  The default
  // EEPROM's state file is named after its bus and address; devices given
  // by options start afresh in every process.
  int LoadOnce() {
    // loaded_ is set before the work, so a failure is stored and returned to every later open.
    if (loaded_) return load_error_;
    loaded_ = true;
    std::vector<I2cDeviceOption> devices = I2cDeviceOptions();
    // The default EEPROM exists only when no device options are given.
    if (devices.empty()) {
      DeviceState &eeprom = states_[{0, kEepromAddress}];
      eeprom.size = kEepromSize;
      // The memory holds 256 cells plus a 4-byte pointer, 260 bytes in all, named by kEepromState,
      // with CountingBytes as its initial contents.
      load_error_ = eeprom.memory.Open(kEepromState, DeviceState::PointerAt(kEepromSize) + 4, 0,
                                       &CountingBytes, nullptr);
      if (load_error_ != 0) return load_error_;
      Attach(0, kEepromAddress, eeprom, kEepromPage);
      // The state file is also opened read-only so that BusLock can flock it across processes.
      // With no state path, bus_lock_fd_ stays -1 and transfers take no lock.
      const std::string path = StatePath(kEepromState);
      if (!path.empty()) {
        const long fd = syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) bus_lock_fd_ = KeepHigh(static_cast<int>(fd));
      }
    }
    for (I2cDeviceOption &device : devices) {
      DeviceState &state = states_[{device.bus, device.address}];
      state.size = device.bytes.size();
      load_error_ = state.memory.Open("", DeviceState::PointerAt(state.size) + 4, 0, &CopyBytes,
                                      &device.bytes);
      if (load_error_ != 0) return load_error_;
      // Devices from the options get page size 0.
      Attach(device.bus, device.address, state, 0);
    }
    // A busy address only makes I2C_SLAVE fail; it attaches no device.
    for (const I2cBusyOption &busy : I2cBusyOptions()) buses_[busy.bus].MarkBusy(busy.address);
    return 0;
  }

  // The device keeps pointers into the state's memory; std::map does not move its elements, so
  // those pointers stay valid.
  void Attach(int bus, int address, const DeviceState &state, size_t page) {
    buses_[bus].Attach(address, std::make_unique<I2cMemoryDevice>(state.Cells(), state.size,
                                                                  state.Pointer(), page));
  }

  long Message(OpenFile &file, uint8_t *data, size_t count, uint16_t flags, Json &record) {
    std::lock_guard<std::mutex> lock(mutex_);
    BusLock bus_lock(bus_lock_fd_);
    const Client &client = *static_cast<Client *>(file.state.get());
    // Longer requests are cut to 8192 bytes without an error, so the return value shows how much
    // was moved.
    if (count > kMaxMessage) count = kMaxMessage;
    record.Add("address", client.address);
    I2cMessage message = {static_cast<uint16_t>(client.address),
                          static_cast<uint16_t>((client.flags & I2C_M_TEN) | flags), data, count};
    long ret = buses_[client.bus].Transfer(&message, 1);
    if (ret < 0) return ret;
    // Logged after the transfer, so a read records the bytes received.
    record.Add("data", Hex(data, count));
    return static_cast<long>(count);
  }

  // Checks the transfer size and direction, copies in what the transfer sends, runs it through
  // SmbusTransfer, and copies back what it returns.
  static long Smbus(I2cBus &bus, const Client &client, void *arg, Json &record) {
    i2c_smbus_ioctl_data request;
    if (int err = CopyFromUser(&request, arg, sizeof request)) return -err;
    record.Add("read_write", static_cast<unsigned>(request.read_write))
        .Add("command", static_cast<unsigned>(request.command))
        .Add("size", request.size)
        .Add("address", client.address);
    const uint32_t size = request.size;
    if (size != I2C_SMBUS_QUICK && size != I2C_SMBUS_BYTE && size != I2C_SMBUS_BYTE_DATA &&
        size != I2C_SMBUS_WORD_DATA && size != I2C_SMBUS_PROC_CALL &&
        size != I2C_SMBUS_BLOCK_DATA && size != I2C_SMBUS_I2C_BLOCK_BROKEN &&
        size != I2C_SMBUS_I2C_BLOCK_DATA && size != I2C_SMBUS_BLOCK_PROC_CALL) {
      return -EINVAL;
    }
    const bool read = request.read_write == I2C_SMBUS_READ;
    if (!read && request.read_write != I2C_SMBUS_WRITE) return -EINVAL;
    const auto address = static_cast<uint16_t>(client.address);
    // These two transfers use no data union; everything they need is in read_write and command.
    if (size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && !read)) {
      return SmbusTransfer(bus, address, client.flags, request.read_write, request.command, size,
                           nullptr);
    }
    if (request.data == nullptr) return -EINVAL;

    // A byte moves 1 byte and a word 2; every block kind moves the whole block array.
    size_t data_size = sizeof request.data->block;
    if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA) {
      data_size = sizeof request.data->byte;
    } else if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) {
      data_size = sizeof request.data->word;
    }
    i2c_smbus_data data;
    memset(&data, 0, sizeof data);
    // Copied in for writes, and for reads that send data first: both proc calls, and I2C block
    // reads, whose first byte is the length to read.
    if ((size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL ||
         size == I2C_SMBUS_I2C_BLOCK_DATA || !read) &&
        CopyFromUser(&data, request.data, data_size) != 0) {
      return -EFAULT;
    }
    uint32_t emulated = size;
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
      // The old numbering of I2C block transfers; a read takes a whole block.
      emulated = I2C_SMBUS_I2C_BLOCK_DATA;
      if (read) data.block[0] = I2C_SMBUS_BLOCK_MAX;
    }
    long ret = SmbusTransfer(bus, address, client.flags, request.read_write, request.command,
                             emulated, &data);
    if (ret == 0) AddData(record, emulated, data);
    // Copied back for reads and proc calls, with the same data_size that was copied in.
    if (ret == 0 && (read || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) &&
        CopyToUser(request.data, &data, data_size) != 0) {
      return -EFAULT;
    }
    return ret;
  }

  // block[0] is the length: with block[0] = 3, bytes 1 to 3 are logged.
  static void AddData(Json &record, uint32_t size, const i2c_smbus_data &data) {
    switch (size) {
      case I2C_SMBUS_BYTE:
      case I2C_SMBUS_BYTE_DATA:
        record.Add("byte", static_cast<unsigned>(data.byte));
        break;
      case I2C_SMBUS_WORD_DATA:
      case I2C_SMBUS_PROC_CALL:
        record.Add("word", static_cast<unsigned>(data.word));
        break;
      case I2C_SMBUS_I2C_BLOCK_DATA:
      case I2C_SMBUS_BLOCK_DATA:
      case I2C_SMBUS_BLOCK_PROC_CALL:
        record.Add("block", Hex(data.block + 1, data.block[0]));
        break;
      default:
        break;
    }
  }

  static long ReadWrite(I2cBus &bus, void *arg, Json &record) {
    i2c_rdwr_ioctl_data request;
    if (int err = CopyFromUser(&request, arg, sizeof request)) return -err;
    record.Add("nmsgs", request.nmsgs);
    // Refused when there are no messages, no array, or more messages than i2c-dev allows.
    if (request.msgs == nullptr || request.nmsgs == 0) return -EINVAL;
    if (request.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return -EINVAL;
    std::vector<i2c_msg> user(request.nmsgs);
    if (int err = CopyFromUser(user.data(), request.msgs, user.size() * sizeof(i2c_msg))) {
      return -err;
    }

    std::vector<std::vector<uint8_t>> buffers(user.size());
    std::vector<I2cMessage> messages(user.size());
    for (size_t i = 0; i < user.size(); ++i) {
      const i2c_msg &msg = user[i];
      if (msg.len > kMaxMessage) return -EINVAL;
      buffers[i].resize(msg.len);
      // Read buffers are copied in as well, so the length byte of an I2C_M_RECV_LEN message is
      // visible.
      if (int err = CopyFromUser(buffers[i].data(), msg.buf, msg.len)) return -err;
      size_t len = msg.len;
      // A length the device sends first: the buffer must hold a whole
      // block beyond the bytes the caller asks for in its first byte.
      if ((msg.flags & I2C_M_RECV_LEN) != 0) {
        // For example, a first byte of 1 needs msg.len of at least 1 + I2C_SMBUS_BLOCK_MAX; a len
        // of 32 is refused and 40 is accepted.
        if ((msg.flags & I2C_M_RD) == 0 || msg.len < 1 || buffers[i][0] < 1 ||
            msg.len < buffers[i][0] + I2C_SMBUS_BLOCK_MAX) {
          return -EINVAL;
        }
        len = buffers[i][0];
      }
      // Each message points into buffers, which lives until this function returns.
      messages[i] = {msg.addr, msg.flags, buffers[i].data(), len};
    }
    long ret = bus.Transfer(messages.data(), messages.size());
    JsonArray trace;
    // The trace is recorded even on failure, with empty data for every message.
    for (size_t i = 0; i < user.size(); ++i) {
      trace.Push(Json()
                     .Add("addr", static_cast<unsigned>(user[i].addr))
                     .Add("flags", static_cast<unsigned>(user[i].flags))
                     .Add("len", static_cast<unsigned>(user[i].len))
                     .Add("data", Hex(messages[i].buf, ret >= 0 ? messages[i].len : 0)));
    }
    record.AddRaw("msgs", trace.Str());
    if (ret < 0) return ret;
    // A failed copy makes the result EFAULT, but the remaining read messages are still copied
    // back.
    for (size_t i = 0; i < user.size(); ++i) {
      if ((user[i].flags & I2C_M_RD) != 0 &&
          CopyToUser(user[i].buf, buffers[i].data(), messages[i].len) != 0) {
        ret = -EFAULT;
      }
    }
    return ret;
  }

  // mutable, so that the const DeviceNumber can take the lock.
  mutable std::mutex mutex_;
  bool loaded_ = false;
  int load_error_ = 0;
  int bus_lock_fd_ = -1;  // the EEPROM's state file, when there is a root
  std::map<int, I2cBus> buses_;
  // Keyed by (bus, address), and a map, so the pointers Attach gives each device stay where they
  // are.
  std::map<std::pair<int, int>, DeviceState> states_;
};

I2cAdapters g_adapters;
const DriverRegistrar kRegistered(&g_adapters);

}  // namespace
}  // namespace boardsim
