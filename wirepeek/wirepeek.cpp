// wirepeek: reads eight bytes from one device on an I2C/SMBus adapter through
// the kernel's i2c-dev interface, one SMBus receive-byte transaction each.
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "board_numbers.h"
#include "tool_console.h"

namespace {

constexpr int kReadCount = 8;
constexpr useconds_t kPauseMicroseconds = 100000;

// Fills an i2c-dev SMBus request and passes it to the I2C_SMBUS ioctl; returns the ioctl's result,
// 0 on success, with data filled in for a read.
int i2c_smbus_access(int file, uint8_t read_write, uint8_t command, uint32_t size,
                     union i2c_smbus_data *data) {
  struct i2c_smbus_ioctl_data args;
  args.read_write = read_write;
  args.command = command;
  args.size = size;
  args.data = data;
  return ioctl(file, I2C_SMBUS, &args);
}

// One receive-byte transaction, for which the command argument is unused; returns the byte, 0 to
// 255, or -1 with errno left by the ioctl.
int i2c_smbus_read_byte(int file) {
  union i2c_smbus_data data;
  if (i2c_smbus_access(file, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data) != 0) return -1;
  return data.byte & 0xFF;
}

[[noreturn]] void usage() {
  puts("Error. Call syntax is: wirepeek addr");
  puts("   i2c port (value between 0 and 255 after /dev/i2c-)");
  puts("   i2c device address (between 0x00 and 0xFF)");
  exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  print_banner_and_pause("wirepeek", "Basic test for SMBUS from user space\n");

  if (argc != 3) usage();
  // board_atoi saturates, so an oversized port stays out of range instead of wrapping into it:
  // 4294967296 gives INT32_MAX and is refused.
  int32_t port = board_atoi(argv[1]);
  if (port < 0 || port > 255) usage();
  // An argument without hexadecimal digits leaves nothing to select.
  uint32_t address = 0;
  if (board_scan_hex(argv[2], &address) != 1) usage();
  if (address > 0xFF) usage();

  // Holds "/dev/i2c-255", 12 characters, plus the terminator.
  char path[16];
  snprintf(path, sizeof path, "/dev/i2c-%d", port);
  int file = open(path, O_RDWR);
  if (file < 0) {
    report_open_failure(path, ' ');
    exit(1);
  }
  printf("%s open succeeded.\n", path);

  int status = 0;
  // Binds the later transactions on this file to the selected address.
  if (ioctl(file, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
    // printf may change errno, so it is saved for the perror in report_error.
    const int err = errno;
    printf("select device 0x%x ", address);
    errno = err;
    report_error("ioctl I2C_SLAVE");
    status = 1;
  } else {
    printf("Declared device at address 0x%x\n", address);
    for (int i = 0; i < kReadCount; ++i) {
      int byte = i2c_smbus_read_byte(file);
      if (byte < 0) {
        report_error("i2c_smbus_read_byte");
        status = 1;
        break;
      }
      printf("%d: 0x%02x\n", i, byte);
    }
  }

  // Runs on every path after the open, the failed ones included.
  usleep(kPauseMicroseconds);
  close(file);
  return status;
}
