// i2c-tools, unmodified, against the emulated adapter: bus 0 with the
// 24C02 EEPROM at 0x50 whose byte k starts as k.  Runs that share a root
// share the EEPROM, as programs on one board do.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client_run.h"

namespace {

using boardtest::FindClient;
using boardtest::RunClient;
using boardtest::ToolRun;

// Every test is skipped unless all five i2c-tools programs are found.
class I2cClients : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well.
    for (const char *name : {"i2cdetect", "i2cget", "i2cset", "i2cdump", "i2ctransfer"}) {
      if (FindClient(name).empty()) {
        GTEST_SKIP() << name << " is not installed (Debian package i2c-tools)";
      }
    }
  }

  // sim holds options for the emulator itself, such as --i2c-busy; args go to the client.
  ToolRun Run(const std::string &client, const std::vector<std::string> &args,
              const std::vector<std::string> &sim = {}) {
    return RunClient(*root_, sim, FindClient(client), args);
  }

  // i2cdump's byte table of a 256-byte memory, with its ASCII column.
  static std::string ByteDump(const std::vector<int> &memory) {
    // i2cdump's header line, with two spaces before the column of sixteen characters.
    std::string text = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    char cell[24];
    for (size_t row = 0; row < memory.size(); row += 16) {
      // Row label in hex, e.g. row 16 prints "10: ".
      snprintf(cell, sizeof cell, "%02zx: ", row);
      text += cell;
      std::string ascii;
      for (size_t i = row; i < row + 16; ++i) {
        snprintf(cell, sizeof cell, "%02x ", memory[i]);
        text += cell;
        const int c = memory[i];
        // 0x00 and 0xff print as '.', other control or non-ASCII bytes as '?', printable ones as
        // themselves; e.g. 0x41 gives 'A' and 0x7f gives '?'.
        ascii += c == 0x00 || c == 0xff ? '.' : (c < 32 || c >= 127 ? '?' : static_cast<char>(c));
      }
      text += "   " + ascii + "\n";
    }
    return text;
  }

  // Byte k holds k, the EEPROM's content before any write.
  static std::vector<int> Counting() {
    std::vector<int> memory(256);
    for (int k = 0; k < 256; ++k) memory[k] = k;
    return memory;
  }

  // A new temporary root for each test object, so writes carry from one Run to the next within a
  // test but not into other tests.
  std::shared_ptr<std::filesystem::path> root_ = boardtest::MakeTempDir();
};

TEST_F(I2cClients, DetectFindsTheEepromAndMarksAddressesOwnedByDrivers) {
  // --i2c-busy 0:1c marks address 0x1c on bus 0 as driver-owned, which i2cdetect prints as UU.
  ToolRun run = Run("i2cdetect", {"-y", "0"}, {"--i2c-busy", "0:1c"});
  ASSERT_EQ(run.status, 0) << run.err;
  // i2cdetect probes 0x08 to 0x77 unless told otherwise.
  std::string expected = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
  char cell[24];
  for (int address = 0; address < 0x80; ++address) {
    if (address % 16 == 0) {
      snprintf(cell, sizeof cell, "%02x: ", address);
      expected += cell;
    }
    // Addresses outside 0x08-0x77 print blank, 0x50 prints its own address, and the rest print
    // "--".
    expected += address < 0x08 || address > 0x77 ? "   "
                : address == 0x50                ? "50 "
                : address == 0x1c                ? "UU "
                                                 : "-- ";
    if (address % 16 == 15) expected += "\n";
  }
  EXPECT_EQ(run.out, expected);

  run = Run("i2cdetect", {"-l"});
  // Tab-separated fields padded to fixed widths, as i2cdetect -l prints them.
  EXPECT_EQ(run.out, "i2c-0\ti2c       \tpxa_i2c-i2c                     \tI2C adapter\n");

  run = Run("i2cdetect", {"-F", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  // "SMBus Block Read no" is checked alongside the yes lines, matching the adapter that lacks that
  // capability.
  for (const char *line :
       {"I2C                              yes", "SMBus Block Read                 no",
        "SMBus PEC                        yes", "I2C Block Write                  yes",
        "I2C Block Read                   yes"}) {
    EXPECT_NE(run.out.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

TEST_F(I2cClients, DumpReadsTheWholeEepromInEveryModeTheAdapterOffers) {
  for (const char *mode : {"b", "c", "i"}) {
    ToolRun run = Run("i2cdump", {"-y", "0", "0x50", mode});
    ASSERT_EQ(run.status, 0) << mode << ": " << run.err;
    EXPECT_EQ(run.out, ByteDump(Counting())) << mode;
  }
  // Words are little-endian: at 0x00 the word is byte 1 << 8 | byte 0 = 0x0100. At 0xff the second
  // byte wraps to 0x00, giving 0x00ff.
  ToolRun run = Run("i2cdump", {"-y", "0", "0x50", "w"});
  ASSERT_EQ(run.status, 0) << run.err;
  // rfind from position 0 returning 0 checks that the output starts with these lines.
  EXPECT_EQ(run.out.rfind("     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
                          "00: 0100 0201 0302 0403 0504 0605 0706 0807 \n",
                          0),
            0u);
  EXPECT_NE(run.out.find("f8: f9f8 faf9 fbfa fcfb fdfc fefd fffe 00ff \n"), std::string::npos);

  // SMBus block reads need a controller that takes lengths from the device.
  run = Run("i2cdump", {"-y", "0", "0x50", "s"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Error: Adapter does not have SMBus block read capability"),
            std::string::npos)
      << run.err;
}

TEST_F(I2cClients, WhatOneProgramWritesTheNextOneReads) {
  ToolRun run = Run("i2cset", {"-y", "0", "0x50", "0x20", "0xab"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Stored low byte first: 0x30 gets 0x34 and 0x31 gets 0x12.
  run = Run("i2cset", {"-y", "0", "0x50", "0x30", "0x1234", "w"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Ten bytes from 0x46 wrap within the page 0x40-0x47, the last two over the first two.
  run = Run("i2cset",
            {"-y", "0", "0x50", "0x46", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "i"});
  ASSERT_EQ(run.status, 0) << run.err;

  run = Run("i2cget", {"-y", "0", "0x50", "0x20"});
  EXPECT_EQ(run.out, "0xab\n");
  run = Run("i2cget", {"-y", "0", "0x50", "0x30", "w"});
  EXPECT_EQ(run.out, "0x1234\n");
  // The pointer also outlives the program: a receive byte reads on.
  run = Run("i2cget", {"-y", "0", "0x50"});
  // The word read at 0x30 left the pointer at 0x32, and a receive byte returns its unchanged
  // counting value.
  EXPECT_EQ(run.out, "0x32\n");

  std::vector<int> memory = Counting();
  memory[0x20] = 0xab;
  memory[0x30] = 0x34;
  memory[0x31] = 0x12;
  // 1 and 2 land at 0x46-0x47, 3-8 wrap to 0x40-0x45, then 9 and 10 overwrite 0x46-0x47, leaving
  // 3..10 across the page.
  const int page[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  for (int i = 0; i < 8; ++i) memory[0x40 + i] = page[i];
  run = Run("i2cdump", {"-y", "0", "0x50", "b"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ByteDump(memory));
}

TEST_F(I2cClients, TransferSendsCombinedMessages) {
  // The one-byte write sets the pointer to 0x10, and r4 without an address reuses 0x50.
  ToolRun run = Run("i2ctransfer", {"-y", "0", "w1@0x50", "0x10", "r4"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0x10 0x11 0x12 0x13\n");
  // 0xde and 0xad go to 0x60-0x61, so the following read starts at 0x62.
  run = Run("i2ctransfer", {"-y", "0", "w3@0x50", "0x60", "0xde", "0xad", "r2@0x50"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0x62 0x63\n");
  run = Run("i2ctransfer", {"-y", "0", "w1@0x50", "0x60", "r3"});
  EXPECT_EQ(run.out, "0xde 0xad 0x62\n");

  run = Run("i2ctransfer", {"-y", "0", "r1@0x52"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No such device or address"), std::string::npos) << run.err;
}

TEST_F(I2cClients, MissingDevicesAndChecksumsFailAsOnTheBoard) {
  // i2cget exits 2 when the transfer fails, as opposed to 1 for a bus that cannot be opened below.
  ToolRun run = Run("i2cget", {"-y", "0", "0x52", "0"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Error: Read failed\n");
  // The EEPROM sends no PEC, so a checked read finds a wrong one.
  run = Run("i2cget", {"-y", "0", "0x50", "0x10", "bp"});
  EXPECT_EQ(run.status, 2);
  run = Run("i2cget", {"-y", "1", "0x50"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

TEST(I2cOptions, DeviceFilesAreReadWithinBounds) {
  auto dir = boardtest::MakeTempDir();
  struct Case {
    std::string file;
    std::string err;
  } cases[] = {
      {dir->string(), "cannot read " + dir->string()},
      {"/dev/zero", "/dev/zero holds more than 65536 bytes"},
      {"/dev/null", "a device needs at least one byte"},
  };
  for (const Case &c : cases) {
    // The part after @ names a file whose contents the option reads; each case fails on it with
    // exit status 2 and the help hint.
    const std::string option = "0:50=@" + c.file;
    ToolRun run = boardtest::RunBoardsim({"--i2c", option, "--", "true"});
    EXPECT_EQ(run.status, 2) << c.file;
    EXPECT_EQ(run.err, "boardsim: --i2c " + option + ": " + c.err +
                           "\n(boardsim --help lists the options)\n");
  }
}

}  // namespace
