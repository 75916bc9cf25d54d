/*
 * Turns one SMBus request into one or two I2C messages over the fixed buffers out and in, sends
 * them with I2cBus::Transfer and unpacks the reply into data. The first message carries the
 * command and any outgoing bytes; for reads, a second message receives into in. With PEC on, a
 * write-only transfer gets a trailing CRC byte, and a read gets one extra byte checked against a
 * CRC over both messages.
 */
#include "drivers/smbus_emulation.h"

#include <linux/i2c.h>

#include <cerrno>
#include <cstring>

namespace boardsim {
namespace {

// Address 0x50 in a read message gives 0xA1.
uint8_t AddressByte(const I2cMessage &message) {
  return static_cast<uint8_t>(message.address << 1 | ((message.flags & I2C_M_RD) != 0 ? 1 : 0));
}

uint8_t MessagePec(uint8_t crc, const I2cMessage &message) {
  const uint8_t address = AddressByte(message);
  crc = SmbusPec(crc, &address, 1);
  return SmbusPec(crc, message.buf, message.len);
}

}  // namespace

// Feeding the result back in as crc continues the same checksum; from crc 0 the single byte 0x01
// gives 0x07.
uint8_t SmbusPec(uint8_t crc, const uint8_t *data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

long SmbusTransfer(I2cBus &bus, uint16_t addr, uint16_t flags, uint8_t read_write, uint8_t command,
                   uint32_t size, i2c_smbus_data *data) {
  // Room for a command, a count, a whole block and a PEC byte.
  uint8_t out[I2C_SMBUS_BLOCK_MAX + 3] = {command};
  // Room for a count, a whole block and a PEC byte on the receiving side.
  uint8_t in[I2C_SMBUS_BLOCK_MAX + 2] = {};
  // Only the ten-bit flag reaches the messages; kClientPec is a client flag, not a message flag.
  const uint16_t message_flags = flags & I2C_M_TEN;
  I2cMessage messages[2] = {{addr, message_flags, out, 1},
                            {addr, static_cast<uint16_t>(message_flags | I2C_M_RD), in, 0}};
  size_t count = read_write == I2C_SMBUS_READ ? 2 : 1;
  const bool read = read_write == I2C_SMBUS_READ;

  switch (size) {
    case I2C_SMBUS_QUICK:
      // The read/write bit is the only data.
      messages[0].len = 0;
      if (read) messages[0].flags |= I2C_M_RD;
      count = 1;
      break;
    // A byte read is a single read message over out, so its byte lands in out[0], which is where
    // the result is taken from.
    case I2C_SMBUS_BYTE:
      if (read) {
        messages[0].flags |= I2C_M_RD;
        count = 1;
      }
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read) {
        messages[1].len = 1;
      } else {
        messages[0].len = 2;
        out[1] = data->byte;
      }
      break;
    case I2C_SMBUS_WORD_DATA:
      if (read) {
        messages[1].len = 2;
      } else {
        messages[0].len = 3;
        // Low byte first: word 0x1234 goes out as 0x34, 0x12.
        out[1] = static_cast<uint8_t>(data->word);
        out[2] = static_cast<uint8_t>(data->word >> 8);
      }
      break;
    case I2C_SMBUS_PROC_CALL:
      count = 2;
      messages[0].len = 3;
      messages[1].len = 2;
      out[1] = static_cast<uint8_t>(data->word);
      out[2] = static_cast<uint8_t>(data->word >> 8);
      break;
    case I2C_SMBUS_BLOCK_DATA:
      if (read) {
        // The reply's length comes from its own first byte, so the read starts at one byte with
        // I2C_M_RECV_LEN; I2cBus::Transfer answers such a message with -EOPNOTSUPP.
        messages[1].flags |= I2C_M_RECV_LEN;
        messages[1].len = 1;
      } else {
        if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
        // With block[0] = 3 the message is 5 bytes: the command, the count 3 and three data bytes.
        messages[0].len = data->block[0] + 2u;
        memcpy(out + 1, data->block, data->block[0] + 1u);
      }
      break;
    case I2C_SMBUS_BLOCK_PROC_CALL:
      if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      count = 2;
      messages[0].len = data->block[0] + 2u;
      memcpy(out + 1, data->block, data->block[0] + 1u);
      messages[1].flags |= I2C_M_RECV_LEN;
      messages[1].len = 1;
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      if (read) {
        messages[1].len = data->block[0];
      } else {
        // No count byte is sent here: block[0] only gives how many bytes follow the command.
        messages[0].len = data->block[0] + 1u;
        memcpy(out + 1, data->block + 1, data->block[0]);
      }
      break;
    default:
      return -EOPNOTSUPP;
  }

  const bool pec =
      (flags & kClientPec) != 0 && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
  uint8_t partial = 0;
  I2cMessage &last = messages[count - 1];
  if (pec) {
    // A write-only transfer ends with its PEC; when a read follows, the write's CRC is carried
    // into the read's check instead.
    if ((messages[0].flags & I2C_M_RD) == 0) {
      if (count == 1) {
        out[messages[0].len] = MessagePec(0, messages[0]);
        ++messages[0].len;
      } else {
        partial = MessagePec(0, messages[0]);
      }
    }
    // The device appends a PEC byte to what it sends, so the read takes one byte more.
    if ((last.flags & I2C_M_RD) != 0) ++last.len;
  }

  long sent = bus.Transfer(messages, count);
  if (sent < 0) return sent;
  // A transfer that sent fewer messages than asked counts as an I/O error.
  if (static_cast<size_t>(sent) != count) return -EIO;

  if (pec && (last.flags & I2C_M_RD) != 0) {
    // The PEC byte is cut off the data and compared with the CRC over the write, the read's
    // address byte and the data read.
    --last.len;
    if (last.buf[last.len] != MessagePec(partial, last)) return -EBADMSG;
  }

  // Plain writes return with data untouched; the two process calls go on because they also read.
  if (!read && size != I2C_SMBUS_PROC_CALL && size != I2C_SMBUS_BLOCK_PROC_CALL) return 0;
  switch (size) {
    case I2C_SMBUS_BYTE:
      data->byte = out[0];
      break;
    case I2C_SMBUS_BYTE_DATA:
      data->byte = in[0];
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
      data->word = static_cast<uint16_t>(in[0] | in[1] << 8);
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      memcpy(data->block + 1, in, data->block[0]);
      break;
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
      // Only an adapter that counts received lengths gets here.
      if (in[0] > I2C_SMBUS_BLOCK_MAX) return -EPROTO;
      memcpy(data->block, in, in[0] + 1u);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace boardsim
