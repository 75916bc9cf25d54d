// The emulated i2c-dev called directly, with the records a program passes:
// what the kernel's i2c-dev and SMBus emulation answer on an adapter that
// only moves plain I2C messages, and the 24C02 EEPROM behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/driver.h"
#include "core/options.h"

namespace {

using boardsim::Driver;
using boardsim::Json;
using boardsim::OpenFile;

constexpr unsigned kEeprom = 0x50;
constexpr unsigned kBusy = 0x51;

// CRC-8/SMBUS (polynomial x^8 + x^2 + x + 1), bit by bit, independent of the driver's table.
uint8_t Crc8(const std::vector<uint8_t> &bytes) {
  uint8_t crc = 0;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 7) ^ (byte >> bit)) & 1;
      crc = static_cast<uint8_t>(crc << 1);
      if (top) crc ^= 0x07;
    }
  }
  return crc;
}

class I2cDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read on the first open of the process: the default EEPROM stays.
    boardsim::Config::Get().Add("i2c-busy", "0:51");
  }

  void SetUp() override {
    driver_ = boardsim::FindDriver("/dev/i2c-0");
    ASSERT_NE(driver_, nullptr);
    file_.path = "/dev/i2c-0";
    file_.flags = O_RDWR;
    file_.driver = driver_;
    ASSERT_EQ(driver_->Open(file_), 0);
  }

  long Request(unsigned long request, void *arg) {
    Json record;
    return driver_->Ioctl(file_, request, arg, record);
  }
  long Value(unsigned long request, unsigned long value) {
    return Request(request, reinterpret_cast<void *>(value));  // NOLINT(performance-no-int-to-ptr)
  }

  long Smbus(uint8_t read_write, uint8_t command, uint32_t size, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data request = {read_write, command, size, data};
    return Request(I2C_SMBUS, &request);
  }

  long Transfer(std::vector<i2c_msg> messages) {
    i2c_rdwr_ioctl_data request = {messages.data(), static_cast<uint32_t>(messages.size())};
    return Request(I2C_RDWR, &request);
  }

  // Writes bytes at an EEPROM address, then reads count bytes from another.
  void Store(uint8_t at, std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), at);
    ASSERT_EQ(Transfer({{kEeprom, 0, static_cast<uint16_t>(bytes.size()), bytes.data()}}), 1);
  }
  std::vector<uint8_t> Load(uint8_t at, size_t count) {
    std::vector<uint8_t> bytes(count);
    EXPECT_EQ(Transfer({{kEeprom, 0, 1, &at},
                        {kEeprom, I2C_M_RD, static_cast<uint16_t>(count), bytes.data()}}),
              2);
    return bytes;
  }

  Driver *driver_ = nullptr;
  OpenFile file_;
};

TEST_F(I2cDriver, FunctionsAreThoseOfAPlainI2cAdapter) {
  unsigned long funcs = 0;
  ASSERT_EQ(Request(I2C_FUNCS, &funcs), 0);
  EXPECT_EQ(funcs, static_cast<unsigned long>(I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL));
  EXPECT_EQ(funcs & I2C_FUNC_SMBUS_READ_BLOCK_DATA, 0u);
  EXPECT_EQ(Request(I2C_FUNCS, nullptr), -EFAULT);
}

TEST_F(I2cDriver, SlaveSelectionChecksRangeOwnerAndAddressWidth) {
  EXPECT_EQ(Value(I2C_SLAVE, 0x80), -EINVAL);
  EXPECT_EQ(Value(I2C_SLAVE, kBusy), -EBUSY);
  EXPECT_EQ(Value(I2C_SLAVE_FORCE, kBusy), 0);
  // Owned by a driver, but nothing answers on the wire.
  i2c_smbus_data data = {};
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data), -ENXIO);

  ASSERT_EQ(Value(I2C_TENBIT, 1), 0);
  EXPECT_EQ(Value(I2C_SLAVE, 0x3ff), 0);
  EXPECT_EQ(Value(I2C_SLAVE, 0x400), -EINVAL);
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), -ENXIO);
  // Ten-bit 0x050 is not seven-bit 0x50.
  ASSERT_EQ(Value(I2C_SLAVE, kEeprom), 0);
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), -ENXIO);
  ASSERT_EQ(Value(I2C_TENBIT, 0), 0);
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);

  EXPECT_EQ(Value(I2C_RETRIES, 3), 0);
  EXPECT_EQ(Value(I2C_TIMEOUT, static_cast<unsigned long>(INT_MAX) + 1), -EINVAL);
  EXPECT_EQ(Value(I2C_RETRIES, static_cast<unsigned long>(INT_MAX) + 1), -EINVAL);
}

TEST_F(I2cDriver, SmbusMisuseGetsTheKernelsErrno) {
  ASSERT_EQ(Value(I2C_SLAVE, kEeprom), 0);
  i2c_smbus_data data = {};
  i2c_smbus_data too_long = {};
  too_long.block[0] = I2C_SMBUS_BLOCK_MAX + 1;
  struct Case {
    uint8_t read_write;
    uint32_t size;
    i2c_smbus_data *data;
    long ret;
  } cases[] = {
      {I2C_SMBUS_READ, 9, &data, -EINVAL},  // no such transfer
      {2, I2C_SMBUS_BYTE_DATA, &data, -EINVAL},
      {I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, nullptr, -EINVAL},
      {I2C_SMBUS_WRITE, I2C_SMBUS_BYTE, nullptr, 0},  // needs no data
      {I2C_SMBUS_READ, I2C_SMBUS_QUICK, nullptr, 0},
      {I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA, &too_long, -EINVAL},
      {I2C_SMBUS_READ, I2C_SMBUS_I2C_BLOCK_DATA, &too_long, -EINVAL},
      {I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_PROC_CALL, &too_long, -EINVAL},
      // The controller cannot take a length from the device.
      {I2C_SMBUS_READ, I2C_SMBUS_BLOCK_DATA, &data, -EOPNOTSUPP},
      {I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_PROC_CALL, &data, -EOPNOTSUPP},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Smbus(c.read_write, 0, c.size, c.data), c.ret)
        << "read_write " << int{c.read_write} << " size " << c.size;
  }
  // Records the program cannot have: EFAULT, as from the kernel.
  void *bad = reinterpret_cast<void *>(uintptr_t{8});  // NOLINT(performance-no-int-to-ptr)
  EXPECT_EQ(Request(I2C_SMBUS, nullptr), -EFAULT);
  EXPECT_EQ(Request(I2C_SMBUS, bad), -EFAULT);
  EXPECT_EQ(Request(I2C_FUNCS, bad), -EFAULT);
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, static_cast<i2c_smbus_data *>(bad)),
            -EFAULT);
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_WORD_DATA, static_cast<i2c_smbus_data *>(bad)),
            -EFAULT);
  i2c_rdwr_ioctl_data transfer = {static_cast<i2c_msg *>(bad), 1};
  EXPECT_EQ(Request(I2C_RDWR, &transfer), -EFAULT);
  uint8_t at = 0;
  i2c_msg messages[2] = {{kEeprom, 0, 1, &at}, {kEeprom, I2C_M_RD, 1, static_cast<uint8_t *>(bad)}};
  transfer = {messages, 2};
  EXPECT_EQ(Request(I2C_RDWR, &transfer), -EFAULT);
}

TEST_F(I2cDriver, SmbusTransfersReachTheEepromAsMessages) {
  ASSERT_EQ(Value(I2C_SLAVE, kEeprom), 0);
  Store(0x10, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
  i2c_smbus_data data = {};
  data.word = 0xbeef;
  ASSERT_EQ(Smbus(I2C_SMBUS_WRITE, 0x12, I2C_SMBUS_WORD_DATA, &data), 0);
  EXPECT_EQ(Load(0x12, 2), (std::vector<uint8_t>{0xef, 0xbe}));

  data = {};
  ASSERT_EQ(Smbus(I2C_SMBUS_READ, 0x11, I2C_SMBUS_BYTE_DATA, &data), 0);
  EXPECT_EQ(data.byte, 0x11);
  // Receive-byte reads on from where the last transfer left the pointer.
  ASSERT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data), 0);
  EXPECT_EQ(data.byte, 0xef);

  data.block[0] = 3;
  ASSERT_EQ(Smbus(I2C_SMBUS_READ, 0x13, I2C_SMBUS_I2C_BLOCK_DATA, &data), 0);
  EXPECT_EQ(data.block[1], 0xbe);
  EXPECT_EQ(data.block[2], 0x14);
  EXPECT_EQ(data.block[3], 0x15);

  // The old I2C block numbering reads a whole block.
  data = {};
  ASSERT_EQ(Smbus(I2C_SMBUS_READ, 0x10, I2C_SMBUS_I2C_BLOCK_BROKEN, &data), 0);
  EXPECT_EQ(data.block[0], I2C_SMBUS_BLOCK_MAX);
  EXPECT_EQ(data.block[8], 0x17);

  // A process call writes the word, then reads two bytes back.
  data.word = 0x4241;
  ASSERT_EQ(Smbus(I2C_SMBUS_WRITE, 0x14, I2C_SMBUS_PROC_CALL, &data), 0);
  EXPECT_EQ(data.word, 0x1716);
  EXPECT_EQ(Load(0x14, 2), (std::vector<uint8_t>{0x41, 0x42}));

  // An SMBus block write sends its count as the first data byte.
  data.block[0] = 2;
  data.block[1] = 0xaa;
  data.block[2] = 0xbb;
  ASSERT_EQ(Smbus(I2C_SMBUS_WRITE, 0x10, I2C_SMBUS_BLOCK_DATA, &data), 0);
  EXPECT_EQ(Load(0x10, 3), (std::vector<uint8_t>{2, 0xaa, 0xbb}));
}

TEST_F(I2cDriver, PageWritesWrapWithinTheirEightBytePage) {
  Store(0x06, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(Load(0x00, 9), (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 0x08}));
  // Reads run on across pages and wrap at the end of the memory.
  Store(0xff, {0xee});
  EXPECT_EQ(Load(0xff, 2), (std::vector<uint8_t>{0xee, 2}));
}

TEST_F(I2cDriver, PecGoesOutWithWritesAndIsCheckedOnReads) {
  ASSERT_EQ(Value(I2C_SLAVE, kEeprom), 0);
  ASSERT_EQ(Crc8({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xf4);
  ASSERT_EQ(Value(I2C_PEC, 1), 0);
  i2c_smbus_data data = {};
  data.byte = 0x5a;
  ASSERT_EQ(Smbus(I2C_SMBUS_WRITE, 0x20, I2C_SMBUS_BYTE_DATA, &data), 0);
  // The EEPROM knows no PEC: it stores the checksum as the next byte.
  const uint8_t write_pec = Crc8({kEeprom << 1, 0x20, 0x5a});
  EXPECT_EQ(Load(0x20, 2), (std::vector<uint8_t>{0x5a, write_pec}));

  // So reading back sees that byte as the device's checksum: wrong ...
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x20, I2C_SMBUS_BYTE_DATA, &data), -EBADMSG);
  // ... until it is the one the read expects.
  ASSERT_EQ(Value(I2C_PEC, 0), 0);
  const uint8_t read_pec = Crc8({kEeprom << 1, 0x20, kEeprom << 1 | 1, 0x5a});
  Store(0x21, {read_pec});
  ASSERT_EQ(Value(I2C_PEC, 1), 0);
  data = {};
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x20, I2C_SMBUS_BYTE_DATA, &data), 0);
  EXPECT_EQ(data.byte, 0x5a);
  // I2C block transfers carry no PEC.
  data.block[0] = 1;
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x20, I2C_SMBUS_I2C_BLOCK_DATA, &data), 0);
  ASSERT_EQ(Value(I2C_PEC, 0), 0);
}

TEST_F(I2cDriver, ReadAndWriteOnTheNodeArePlainMessagesToTheSelectedAddress) {
  Json record;
  long long position = 0;
  const uint8_t out[3] = {0x70, 0xc0, 0xc1};
  uint8_t in[3] = {};
  // Nothing selected yet: address 0, where nobody answers.
  EXPECT_EQ(driver_->Read(file_, in, sizeof in, &position, record), -ENXIO);
  ASSERT_EQ(Value(I2C_SLAVE, kEeprom), 0);
  EXPECT_EQ(driver_->Write(file_, out, sizeof out, &position, record), 3);
  EXPECT_EQ(driver_->Write(file_, out, 1, &position, record), 1);
  EXPECT_EQ(driver_->Read(file_, in, sizeof in, &position, record), 3);
  EXPECT_EQ(in[0], 0xc0);
  EXPECT_EQ(in[1], 0xc1);
  EXPECT_EQ(in[2], 0x72);
  // i2c-dev moves at most 8192 bytes at a time.
  std::vector<uint8_t> large(10000);
  EXPECT_EQ(driver_->Read(file_, large.data(), large.size(), &position, record), 8192);
}

TEST_F(I2cDriver, CombinedTransfersAreValidatedAsI2cDevDoes) {
  uint8_t buf[64] = {};
  std::vector<i2c_msg> quick(I2C_RDWR_IOCTL_MAX_MSGS, i2c_msg{kEeprom, 0, 0, nullptr});
  EXPECT_EQ(Transfer(quick), I2C_RDWR_IOCTL_MAX_MSGS);
  quick.push_back(quick.back());
  EXPECT_EQ(Transfer(quick), -EINVAL);

  i2c_rdwr_ioctl_data none = {nullptr, 1};
  EXPECT_EQ(Request(I2C_RDWR, &none), -EINVAL);
  i2c_msg one = {kEeprom, 0, 0, nullptr};
  i2c_rdwr_ioctl_data empty = {&one, 0};
  EXPECT_EQ(Request(I2C_RDWR, &empty), -EINVAL);
  EXPECT_EQ(Request(I2C_RDWR, nullptr), -EFAULT);

  buf[0] = 1;
  const uint16_t recv = I2C_M_RD | I2C_M_RECV_LEN;
  struct Case {
    i2c_msg msg;
    long ret;
  } cases[] = {
      {{kEeprom, I2C_M_RD, 8193, buf}, -EINVAL},
      {{kEeprom, I2C_M_RD, 4, nullptr}, -EFAULT},
      {{kEeprom, I2C_M_RECV_LEN, 33, buf}, -EINVAL},  // not a read
      {{kEeprom, recv, 32, buf}, -EINVAL},            // no room for a block after buf[0]
      {{kEeprom, recv, 33, buf}, -EOPNOTSUPP},        // valid, but beyond this controller
      {{0x51, I2C_M_RD, 1, buf}, -ENXIO},
      {{kEeprom, I2C_M_RD, 0, nullptr}, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Transfer({c.msg}), c.ret) << "flags " << c.msg.flags << " len " << c.msg.len;
  }
  buf[0] = 0;
  EXPECT_EQ(Transfer({{kEeprom, recv, 40, buf}}), -EINVAL);  // count byte below one
}

}  // namespace
