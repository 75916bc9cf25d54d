// wirepeek end to end on the emulated I2C adapters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;

// Each banner text is written as a line, after the newline it already ends in.
const std::string kBanner =
    "\n\n   ***   wirepeek   ***\n\nBasic test for SMBUS from user space\n\n";
// Usage text expected right after the banner whenever the arguments are rejected; the tool then
// exits with status 1.
const std::string kUsage =
    "Error. Call syntax is: wirepeek addr\n"
    "   i2c port (value between 0 and 255 after /dev/i2c-)\n"
    "   i2c device address (between 0x00 and 0xFF)\n";

// Builds the expected dump: one line per read, with the index in decimal and the byte first + i as
// at least two lower-case hex digits. For example, Lines(2) gives "0: 0x00\n1: 0x01\n".
std::string Lines(int count, int first = 0) {
  std::string text;
  char line[32];
  for (int i = 0; i < count; ++i) {
    snprintf(line, sizeof line, "%d: 0x%02x\n", i, first + i);
    text += line;
  }
  return text;
}

struct UsageCase {
  const char *what;
  std::vector<std::string> args;
};

// Each case must fail before any open is recorded. Port 256 and -1 are out of range. "100" reads
// as hex 0x100, above 0xFF. "zz" has no hex digits. "-1" reads as 0xffffffff.
TEST(WirepeekUsage, RejectsBadArgumentsBeforeTouchingTheBus) {
  const UsageCase cases[] = {
      {"no arguments", {}},
      {"one argument", {"0"}},
      {"three arguments", {"0", "50", "1"}},
      {"port 256", {"256", "50"}},
      {"port -1", {"-1", "50"}},
      {"address 100", {"0", "100"}},
      {"no hex digits", {"0", "zz"}},
      {"negative address", {"0", "-1"}},
  };
  for (const UsageCase &c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = RunTool("wirepeek", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + kUsage);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.Calls("open").empty());
  }
}

TEST(Wirepeek, ReadsEightBytesFromTheSelectedDevice) {
  // Both spellings read as hex 0x50, so they must give identical runs.
  for (const char *address : {"50", "0x50"}) {
    SCOPED_TRACE(address);
    ToolRun run = RunTool("wirepeek", {"0", address});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner +
                           "/dev/i2c-0 open succeeded.\n"
                           "Declared device at address 0x50\n" +
                           Lines(8));
    EXPECT_EQ(run.err, "");
    // Exactly one device selection, at 0x50, followed by eight reads that all carry the same
    // request fields.
    ASSERT_EQ(run.Calls("I2C_SLAVE").size(), 1u);
    EXPECT_EQ(run.Calls("I2C_SLAVE")[0]["address"], 0x50);
    std::vector<nlohmann::json> reads = run.Calls("I2C_SMBUS");
    ASSERT_EQ(reads.size(), 8u);
    for (const nlohmann::json &read : reads) {
      EXPECT_EQ(read["read_write"], 1);
      EXPECT_EQ(read["command"], 0);
      EXPECT_EQ(read["size"], 1);
    }
    // The run ends with the exit event and an empty "open" list in the exit record.
    EXPECT_EQ(run.Sequence().back(), "exit");
    EXPECT_EQ(run.ExitRecord()["open"].size(), 0u);
  }
}

TEST(Wirepeek, PrintsTwoHexDigitsAndWrapsAtTheDeviceEnd) {
  // The device at 3:1a holds three bytes, so eight reads cycle through 05 ff 80 05 ff 80 05 ff.
  // The 0x05 line also checks the zero padding.
  ToolRun run = RunTool("wirepeek", {"3", "1a"}, WithSim({"--i2c", "3:1a=05ff80"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner +
                         "/dev/i2c-3 open succeeded.\n"
                         "Declared device at address 0x1a\n"
                         "0: 0x05\n1: 0xff\n2: 0x80\n3: 0x05\n4: 0xff\n5: 0x80\n6: 0x05\n"
                         "7: 0xff\n");
}

TEST(Wirepeek, Port255OpensItsOwnNode) {
  // 255 is the highest port accepted, and its node name uses the decimal port.
  ToolRun run = RunTool("wirepeek", {"255", "50"}, WithSim({"--i2c", "255:50=00"}));
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.Calls("open").empty());
  EXPECT_EQ(run.Calls("open")[0]["dev"], "/dev/i2c-255");
}

// With no adapter 7, stdout stops at "/dev/i2c-7 " with no newline, and the reason goes to stderr.
// No close follows the failed open.
TEST(Wirepeek, MissingAdapterEndsAfterTheOpen) {
  ToolRun run = RunTool("wirepeek", {"7", "50"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "/dev/i2c-7 ");
  EXPECT_EQ(run.err, "open failed: No such file or directory\n");
  EXPECT_EQ(run.Sequence(), (std::vector<std::string>{"open", "exit"}));
}

// 0x80 is refused as above 7 bits and a driver-owned 0x50 as busy. Both runs still close the
// descriptor and print no newline after the "select device" text.
TEST(Wirepeek, RefusedSelectionReadsNothingAndCloses) {
  struct Case {
    const char *what;
    std::vector<std::string> sim;
    const char *address;
    const char *message;
  } cases[] = {
      {"above 7 bits", {}, "80", "select device 0x80 "},
      {"owned by a driver", {"--i2c-busy", "0:50"}, "50", "select device 0x50 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = RunTool("wirepeek", {"0", c.address}, WithSim(c.sim));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + "/dev/i2c-0 open succeeded.\n" + c.message);
    // The expected errno text is chosen by the case name.
    EXPECT_EQ(run.err, std::string("ioctl I2C_SLAVE: ") + (std::string(c.what) == "above 7 bits"
                                                               ? "Invalid argument\n"
                                                               : "Device or resource busy\n"));
    EXPECT_EQ(run.Sequence(), (std::vector<std::string>{"open", "I2C_SLAVE", "close", "exit"}));
  }
}

// The third read fails, so the first two bytes stay printed, then the error appears and the
// descriptor is closed once.
TEST(Wirepeek, DeviceThatStopsAnsweringKeepsTheBytesRead) {
  ToolRun run = RunTool("wirepeek", {"0", "50"}, WithSim({"--fail", "I2C_SMBUS#3=EREMOTEIO"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner +
                         "/dev/i2c-0 open succeeded.\n"
                         "Declared device at address 0x50\n" +
                         Lines(2));
  EXPECT_EQ(run.err, "i2c_smbus_read_byte: Remote I/O error\n");
  EXPECT_EQ(run.Calls("I2C_SMBUS").size(), 3u);
  EXPECT_EQ(run.Calls("close").size(), 1u);
}

// No device answers at 0x51 by default, so the very first read fails with ENXIO.
TEST(Wirepeek, AbsentDeviceFailsTheFirstRead) {
  ToolRun run = RunTool("wirepeek", {"0", "51"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "i2c_smbus_read_byte: No such device or address\n");
  EXPECT_EQ(run.Calls("I2C_SMBUS").at(0)["errno"], "ENXIO");
}

// Numbers as the board's C library reads them (32-bit long): text beyond 32
// bits saturates, so the host build gives the board's answer too.
TEST(WirepeekUsage, ReadsNumbersAsTheBoardDoes) {
  // "100000050" and "0x100000050" saturate to 0xffffffff, above 0xFF. "4294967296" and
  // "-4294967296" saturate to INT32_MAX and INT32_MIN, out of port range. "" and " " make sscanf
  // return EOF. " +0" reads as port 0 and "+0x50" as 0x50. "50zz" stops at the letters.
  // "-ffffffff" wraps to 0x01. An empty port reads as 0, and "0x" reads as address 0.
  struct Case {
    std::vector<std::string> args;
    int address;  // selected, or -1 for the usage text
  } cases[] = {
      {{"0", "100000050"}, -1},
      {{"0", "0x100000050"}, -1},
      {{"4294967296", "50"}, -1},
      {{"-4294967296", "50"}, -1},
      {{"0", ""}, -1},
      {{"0", " "}, -1},
      {{" +0", "+0x50"}, 0x50},
      {{"0abc", "50zz"}, 0x50},
      {{"0", "-ffffffff"}, 0x01},
      {{"", "0x"}, 0x00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ToolRun run = RunTool("wirepeek", c.args);
    if (c.address < 0) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + kUsage);
      EXPECT_TRUE(run.Calls("open").empty());
      continue;
    }
    char declared[64];
    snprintf(declared, sizeof declared, "Declared device at address 0x%x\n", c.address);
    const std::string start = kBanner + "/dev/i2c-0 open succeeded.\n" + declared;
    // Only the prefix up to the declared line is compared, so the bytes or read error that follow
    // don't matter here.
    EXPECT_EQ(run.out.substr(0, start.size()), start);
    ASSERT_EQ(run.Calls("I2C_SLAVE").size(), 1u);
    EXPECT_EQ(run.Calls("I2C_SLAVE")[0]["address"], c.address);
  }
}

// Both streams on one pipe, as on a terminal: each error comes after what was
// printed before it.
TEST(Wirepeek, ErrorsFollowTheOutputBeforeThemOnOneStream) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> sim;
    std::string out;
  } cases[] = {
      {"missing adapter", {"7", "50"}, {}, "/dev/i2c-7 open failed: No such file or directory\n"},
      {"refused selection",
       {"0", "80"},
       {},
       "/dev/i2c-0 open succeeded.\nselect device 0x80 ioctl I2C_SLAVE: Invalid argument\n"},
      {"failed read",
       {"0", "50"},
       {"--fail", "I2C_SMBUS#3=EREMOTEIO"},
       "/dev/i2c-0 open succeeded.\nDeclared device at address 0x50\n" + Lines(2) +
           "i2c_smbus_read_byte: Remote I/O error\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    boardtest::RunSpec how = WithSim(c.sim);
    // With stderr merged into stdout, each error text must complete the partial line printed
    // before it. For example, "/dev/i2c-7 " is followed directly by "open failed: …".
    how.merge_stderr = true;
    ToolRun run = RunTool("wirepeek", c.args, how);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + c.out);
  }
}

}  // namespace
