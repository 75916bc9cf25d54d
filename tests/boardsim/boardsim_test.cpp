// The emulator's own machinery, seen from a program running on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunBoardsim;
using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;

// Runs the boardsim_probe tool with the probe commands in args and the extra emulator options in
// sim; the tests read what it printed (one "command -> result" line per command), its trace
// records and its exit record from the returned ToolRun.
ToolRun Probe(const std::vector<std::string> &args, const std::vector<std::string> &sim = {}) {
  return RunTool("boardsim_probe", args, WithSim(sim));
}

// Emulated opens get ordinary descriptor numbers from 3 up and a closed number is handed out
// again: after close 3 the third open gets 3, not 5. Since every descriptor is closed again, the
// exit record's open list is empty, and the sequence ends with that exit record.
TEST(Boardsim, EmulatedNodesGetRealDescriptorsThatAreReused) {
  ToolRun run = Probe({"open", "/dev/i2c-0", "open", "/dev/i2c-0", "close", "3", "open",
                       "/dev/i2c-0", "close", "4", "close", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "open -> 3\nopen -> 4\nclose -> 0\nopen -> 3\nclose -> 0\nclose -> 0\n");
  EXPECT_EQ(run.Sequence(),
            (std::vector<std::string>{"open", "open", "close", "open", "close", "close", "exit"}));
  EXPECT_EQ(run.ExitRecord()["open"].size(), 0u);
}

// Three probe calls give four records, the last being the exit record; each record's time is at
// least the one before it.
TEST(Boardsim, TraceRecordsCarryTimeDeviceOpAndResult) {
  ToolRun run = Probe({"open", "/dev/i2c-0", "ioctl", "3", "0703", "ioctl", "3", "1234"});
  ASSERT_EQ(run.trace.size(), 4u);
  double last = 0;
  for (const nlohmann::json &record : run.trace) {
    EXPECT_GE(record["t"].get<double>(), last);
    last = record["t"].get<double>();
  }
  EXPECT_EQ(run.trace[0]["dev"], "/dev/i2c-0");
  EXPECT_EQ(run.trace[0]["op"], "open");
  EXPECT_EQ(run.trace[0]["ret"], 3);
  EXPECT_TRUE(run.trace[0]["errno"].is_null());
  // Request 0703 is traced by its name, I2C_SLAVE, with an address field, here 0; a request with
  // no name is traced as eight hexadecimal digits.
  EXPECT_EQ(run.trace[1]["req"], "I2C_SLAVE");
  EXPECT_EQ(run.trace[1]["address"], 0);
  // A request the driver does not know fails as a real driver's would.
  EXPECT_EQ(run.trace[2]["req"], "0x00001234");
  EXPECT_EQ(run.trace[2]["errno"], "ENOTTY");
  EXPECT_EQ(run.out, "open -> 3\nioctl -> 0\nioctl -> -1 ENOTTY\n");
}

// With nothing closed, the exit record lists the one descriptor, 3, and its device path.
TEST(Boardsim, ExitRecordListsWhatTheProgramLeftOpen) {
  ToolRun run = Probe({"open", "/dev/i2c-0"});
  nlohmann::json exit = run.ExitRecord();
  ASSERT_FALSE(exit.is_null());
  ASSERT_EQ(exit["open"].size(), 1u);
  EXPECT_EQ(exit["open"][0]["fd"], 3);
  EXPECT_EQ(exit["open"][0]["dev"], "/dev/i2c-0");
}

// Only emulated devices are traced, so the open and ioctl on /dev/null leave no record; files
// under /var/tmp are written below the run's root, where VarTmpFile reads them back.
TEST(Boardsim, OtherFilesPassThroughAndVarTmpMovesUnderTheRoot) {
  ToolRun run = Probe({"open", "/dev/null", "ioctl", "3", "0703", "fopen", "/var/tmp/a.txt",
                       "hello", "creat", "/var/tmp/b.txt", "world"});
  // The kernel refuses the request on /dev/null; qemu-arm refuses every
  // request it does not translate before the kernel sees it.
  const std::string refused = boardtest::OnBoard() ? "ENOSYS" : "ENOTTY";
  EXPECT_EQ(run.out, "open -> 3\nioctl -> -1 " + refused + "\nfopen -> 0\ncreat -> 0\n");
  EXPECT_EQ(run.VarTmpFile("a.txt"), "hello");
  EXPECT_EQ(run.VarTmpFile("b.txt"), "world");
  // Nothing but the exit record: /dev/null is not an emulated device.
  EXPECT_EQ(run.Sequence(), (std::vector<std::string>{"exit"}));
}

// The cases show the rule forms: open:path limits a rule to one path and a trailing * covers a
// folder, a bare name matches every such call, #N fails only the Nth call (the second of three
// here), and the =5 case expects EIO from every call.
TEST(Boardsim, FaultRulesFailTheChosenCalls) {
  struct Case {
    const char *rule;
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      {"open:/dev/i2c-0=ENOENT", {"open", "/dev/i2c-0"}, "open -> -1 ENOENT\n"},
      {"open:/dev/i2c-1=ENOENT", {"open", "/dev/i2c-0"}, "open -> 3\n"},
      {"open=EACCES", {"open", "/dev/i2c-0"}, "open -> -1 EACCES\n"},
      {"I2C_SLAVE#2=EIO",
       {"open", "/dev/i2c-0", "ioctl", "3", "0703", "ioctl", "3", "0703", "ioctl", "3", "0703"},
       "open -> 3\nioctl -> 0\nioctl -> -1 EIO\nioctl -> 0\n"},
      {"I2C_SLAVE=5",
       {"open", "/dev/i2c-0", "ioctl", "3", "0703", "ioctl", "3", "0703"},
       "open -> 3\nioctl -> -1 EIO\nioctl -> -1 EIO\n"},
      {"mmap#1=ENOMEM",
       {"open", "/dev/i2c-0", "mmap", "3", "4096"},
       "open -> 3\nmmap -> -1 ENOMEM\n"},
      // Linux frees the descriptor even when close fails.
      {"close=EIO",
       {"open", "/dev/i2c-0", "close", "3", "close", "3", "open", "/dev/i2c-0"},
       "open -> 3\nclose -> -1 EIO\nclose -> -1 EBADF\nopen -> 3\n"},
      {"open:/var/tmp/*=EACCES", {"fopen", "/var/tmp/x", "y"}, "fopen -> -1 EACCES\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    // The rule goes to boardsim as --fail; for close=EIO the second close reports EBADF, not EIO,
    // because 3 was already freed, and the next open reuses 3.
    ToolRun run = Probe(c.args, {"--fail", c.rule});
    EXPECT_EQ(run.out, c.out);
  }
}

// A failed call is still traced, with ret -1 and the errno by name rather than by number.
TEST(Boardsim, FailedCallsAreTracedWithTheirErrno) {
  ToolRun run = Probe({"open", "/dev/i2c-0", "ioctl", "3", "0703"}, {"--fail", "I2C_SLAVE=EIO"});
  ASSERT_EQ(run.Calls("I2C_SLAVE").size(), 1u);
  EXPECT_EQ(run.Calls("I2C_SLAVE")[0]["ret"], -1);
  EXPECT_EQ(run.Calls("I2C_SLAVE")[0]["errno"], "EIO");
}

// Every refused command line exits with status 2 and prints exactly one message plus the same
// --help pointer; a call number counts from 1, so #0 is refused, and 80 is outside the 7-bit
// address range.
TEST(BoardsimRunner, RefusesWhatItDoesNotUnderstand) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--frobnicate", "1", "--", "true"}, "boardsim: unknown option --frobnicate\n"},
      {{"--fail", "I2C_SMBUS#0=EIO", "--", "true"},
       "boardsim: --fail I2C_SMBUS#0=EIO: the call number after # must be 1 or more\n"},
      {{"--fail", "I2C_SMBUS=ENOTANERRNO", "--", "true"},
       "boardsim: --fail I2C_SMBUS=ENOTANERRNO: unknown errno 'ENOTANERRNO'\n"},
      {{"--i2c", "0:80=00", "--", "true"},
       "boardsim: --i2c 0:80=00: address must be a 7-bit hexadecimal address (00..7f)\n"},
      {{"--i2c", "0:50=0", "--", "true"},
       "boardsim: --i2c 0:50=0: hexadecimal bytes come in pairs of digits\n"},
      {{"--trace"}, "boardsim: option --trace needs a value\n"},
      // A rule that could never fire would let a fault test pass untested.
      {{"--fail", "VIDIOC_DQBUFF=EIO", "--", "true"},
       "boardsim: --fail VIDIOC_DQBUFF=EIO: no device has a request or call named "
       "'VIDIOC_DQBUFF'\n"},
      {{"--root", "/dev/null", "--", "true"}, "boardsim: --root /dev/null: not a folder\n"},
      {{"--trace", "/nonexistent/trace", "--", "true"},
       "boardsim: --trace /nonexistent/trace: no folder /nonexistent/\n"},
      {{"--trace", "/tmp", "--", "true"}, "boardsim: --trace /tmp: is a folder\n"},
      {{"--trace-repeats", "some", "--", "true"},
       "boardsim: --trace-repeats some: is merged or each\n"},
      {{"--sysroot", "/nonexistent", "--", "true"},
       "boardsim: --sysroot /nonexistent: not a folder with a lib folder\n"},
      {{"--root", "/tmp"}, "boardsim: no program to run\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun run = RunBoardsim(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string(c.message) + "(boardsim --help lists the options)\n");
  }
}

// A sysroot that holds a sys folder is refused with status 2, shown here by sys/class placed
// beside the lib folder a sysroot needs.
TEST(BoardsimRunner, RefusesASysrootThatWouldHideTheBoardsSysfs) {
  auto dir = boardtest::MakeTempDir();
  std::filesystem::create_directories(*dir / "lib");
  std::filesystem::create_directories(*dir / "sys/class");
  ToolRun run = RunBoardsim({"--sysroot", dir->string(), "--", "true"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("holds a sys folder"), std::string::npos) << run.err;
}

// Skipped off the board build: a copy of the probe outside the build tree, given
// /usr/arm-linux-gnueabi as its sysroot, must still run and see the emulated timer node as 10:63.
TEST(BoardsimRunner, AnArmProgramFromElsewhereGetsTheBoardBuildsLibrary) {
  if (!boardtest::OnBoard()) GTEST_SKIP() << "needs the board build";
  auto dir = boardtest::MakeTempDir();
  const std::filesystem::path program = *dir / "probe";
  std::filesystem::copy_file(boardtest::ToolPath("boardsim_probe"), program);
  ToolRun run = RunBoardsim({"--root", (*dir / "root").string(), "--sysroot",
                             "/usr/arm-linux-gnueabi", "--", program.string(), "stat", "timer"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "stat -> 0 char 10:63\n");
}

TEST(BoardsimRunner, HelpListsEveryDriversOptions) {
  ToolRun run = RunBoardsim({"--help"});
  EXPECT_EQ(run.status, 0);
  // The trailing space in "--i2c " keeps "--i2c-busy" from satisfying that check on its own.
  for (const char *option : {"--root", "--trace", "--fail", "--i2c ", "--i2c-busy"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST(BoardsimRunner, RunsTheBoardBuildUnderTheBoardsCpu) {
  // The trace's open comes from inside the program, whichever build it is.
  ToolRun run = Probe({"open", "/dev/i2c-0"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Calls("open").size(), 1u);
  // Only the board build is checked for a tool path containing "board"; the traced open is checked
  // on every build.
  if (boardtest::OnBoard()) {
    EXPECT_NE(boardtest::ToolPath("x").find("board"), std::string::npos);
  }
}

// Whether the probe stats by path, by descriptor or through the dup2 copy 9, timer reports char
// 10:63 and gpio 10:62, while /dev/null keeps the host's 1:3.
TEST(Boardsim, NodesAreCharacterDevicesToEveryStatCall) {
  ToolRun run =
      Probe({"stat", "timer", "lstat", "gpio", "fstatat", "timer", "statx", "gpio", "open", "timer",
             "fstat", "3", "dup2", "3", "9", "fstat", "9", "stat", "/dev/null"});
  EXPECT_EQ(run.out,
            "stat -> 0 char 10:63\n"
            "lstat -> 0 char 10:62\n"
            "fstatat -> 0 char 10:63\n"
            "statx -> 0 char 10:62\n"
            "open -> 3\n"
            "fstat -> 0 char 10:63\n"
            "dup2 -> 9\n"
            "fstat -> 0 char 10:63\n"
            "stat -> 0 char 1:3\n");
}

// The sysfs entries exist as real files under the run's root: the timer's uevent gives 10:63 and
// the name pxa-timer, the misc class lists two entries, and the gpio node's device folder is
// empty.
TEST(Boardsim, SysfsIdentifiesEachNodeFromTheRootFolder) {
  ToolRun run = Probe({"readfile", "/sys/dev/char/10:63/uevent", "readfile",
                       "/sys/class/misc/pxa-gpio/dev", "listdir", "/sys/class/misc", "listdir",
                       "/sys/dev/char/10:62/device", "stat", "/sys/dev/char/1:3"});
  EXPECT_EQ(run.out,
            "readfile -> 0\n| MAJOR=10\n| MINOR=63\n| DEVNAME=pxa-timer\n"
            "readfile -> 0\n| 10:62\n"
            "listdir -> 2\n"
            "listdir -> 0\n"
            // A host device's entry stays the host's.
            "stat -> 0 dir 0:0\n");
  EXPECT_TRUE(std::filesystem::exists(run.root / "sys/dev/char/10:63/uevent"));
}

// dup, dupfd and dup2 make numbers that share one open file, so ioctls on 4 and 10 still succeed
// after 3 is closed; the later dup2 3 4 puts the new open on 4, and the exit record lists 3, 4 and
// 10 in ascending order.
TEST(Boardsim, DuplicatedDescriptorsShareTheOpenFile) {
  ToolRun run = Probe({"open",  "/dev/i2c-0", "dup",        "3",    "dupfd", "3",     "10",
                       "close", "3",          "ioctl",      "4",    "0703",  "ioctl", "10",
                       "0703",  "open",       "/dev/i2c-0", "dup2", "3",     "4"});
  EXPECT_EQ(run.out,
            "open -> 3\ndup -> 4\ndupfd -> 10\nclose -> 0\n"
            "ioctl -> 0\nioctl -> 0\nopen -> 3\ndup2 -> 4\n");
  nlohmann::json exit = run.ExitRecord();
  std::vector<int> open;
  for (const nlohmann::json &entry : exit["open"]) open.push_back(entry["fd"]);
  EXPECT_EQ(open, (std::vector<int>{3, 4, 10}));
}

// Descriptor 3 is opened read-only and 4 non-blocking; setnb on 3 shows in its very next getfl,
// and the read-only mode is why the write gets EBADF.
TEST(Boardsim, DescriptorFlagsAreReadAtEachCall) {
  ToolRun run =
      Probe({"open",  "timer", "ro",    "getfl", "3",    "setnb", "3", "getfl", "3", "open",
             "timer", "nb",    "getfl", "4",     "read", "3",     "8", "lseek", "3", "0",
             "0",     "pread", "3",     "8",     "0",    "write", "3", "00"});
  EXPECT_EQ(run.out,
            "open -> 3\ngetfl -> ro\nsetnb -> 0\ngetfl -> ro nb\nopen -> 4\ngetfl -> rw nb\n"
            // A device without read, write or seek answers as Linux does.
            "read -> -1 EINVAL\nlseek -> -1 ESPIPE\npread -> -1 ESPIPE\nwrite -> -1 EBADF\n");
}

TEST(Boardsim, AnOpenWithoutADescriptorLeftFailsCleanly) {
#ifdef BOARDTOOLS_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
  // After nofile 3 the open fails with EMFILE and is still traced; after nofile 5 the same open
  // gets 3.
  ToolRun run = Probe({"nofile", "3", "open", "timer", "nofile", "5", "open", "timer"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "nofile -> 0\nopen -> -1 EMFILE\nnofile -> 0\nopen -> 3\n");
  ASSERT_EQ(run.Calls("open").size(), 2u);
  EXPECT_EQ(run.Calls("open")[0]["errno"], "EMFILE");
}

TEST(Boardsim, EveryTraceLineCarriesThePidOfTheProcessThatCalled) {
  // The child's close of its inherited 3 prints before the parent's fork line; the two close
  // records carry different pids, the second matching the first record's, which is the parent's
  // open.
  ToolRun run = Probe({"open", "timer", "fork", "close", "3"});
  EXPECT_EQ(run.out, "open -> 3\nclose -> 0\nfork -> child exited 0\nclose -> 0\n");
  std::vector<nlohmann::json> closes = run.Calls("close");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_NE(closes[0]["pid"], closes[1]["pid"]);
  EXPECT_EQ(closes[1]["pid"], run.trace[0]["pid"]);  // the parent closes after its child
  // Each process leaves its own exit record.
  EXPECT_EQ(run.Calls("exit").size(), 2u);
}

// A polling loop's identical calls become one line and a count, so a trace
// of minutes of polling stays small; a child never repeats its parent's.
TEST(Boardsim, IdenticalCallsInARowShareOneLineAndACount) {
  const std::vector<std::string> calls = {"open", "/dev/i2c-0", "ioctl", "3",     "1234", "ioctl",
                                          "3",    "1234",       "ioctl", "3",     "1234", "ioctl",
                                          "3",    "0703",       "ioctl", "3",     "1234", "ioctl",
                                          "3",    "1234",       "fork",  "close", "3"};
  ToolRun merged = Probe(calls);
  ASSERT_EQ(merged.status, 0) << merged.err;
  std::vector<std::string> lines;
  for (const nlohmann::json &record : merged.trace) {
    lines.push_back(record.value("req", record.value("op", "")) +
                    (record.contains("repeated") ? " x" + record["repeated"].dump() : ""));
  }
  // Traced from the calls: the first 0x1234 ioctl gets its own line and the next two become one x2
  // line; after I2C_SLAVE one more gets its line, and the last, still held at the fork, is written
  // only after the child's close and exit, as x1.
  EXPECT_EQ(lines, (std::vector<std::string>{"open", "0x00001234", "0x00001234 x2", "I2C_SLAVE",
                                             "0x00001234", "close", "exit", "0x00001234 x1",
                                             "close", "exit"}));
  std::vector<nlohmann::json> repeats = merged.Calls("0x00001234");
  ASSERT_EQ(repeats.size(), 4u);
  // The count line has the calls' own fields and the last one's time.
  nlohmann::json first = repeats[0];
  nlohmann::json counted = repeats[1];
  EXPECT_GE(counted["t"].get<double>(), first["t"].get<double>());
  counted.erase("repeated");
  counted["t"] = first["t"];
  EXPECT_EQ(counted, first);
  EXPECT_EQ(repeats[3]["pid"], merged.trace[0]["pid"]);  // the parent's, written after the child

  ToolRun each = Probe(calls, {"--trace-repeats", "each"});
  // Without merging, the five 0x1234 ioctls give five records, none with a repeated field.
  EXPECT_EQ(each.Calls("0x00001234").size(), 5u);
  for (const nlohmann::json &record : each.trace) EXPECT_FALSE(record.contains("repeated"));
}

TEST(Boardsim, AProgramEndedByASignalStillLeavesItsExitRecord) {
  // Signal 15 ends the probe, yet the exit record keeps the signal and the still-open timer under
  // its full device path.
  ToolRun run = Probe({"open", "timer", "raise", "15"});
  EXPECT_EQ(run.signal, 15);
  nlohmann::json exit = run.ExitRecord();
  ASSERT_FALSE(exit.is_null());
  EXPECT_EQ(exit["signal"], 15);
  ASSERT_EQ(exit["open"].size(), 1u);
  EXPECT_EQ(exit["open"][0]["dev"], "/dev/pxa-timer");
}

TEST(Boardsim, RulesThatNeverFiredAreListed) {
  ToolRun run = Probe({"open", "/dev/i2c-0", "ioctl", "3", "0703"},
                      {"--fail", "I2C_SLAVE#2=EIO", "--fail", "I2C_SLAVE#1=EBUSY", "--fail",
                       "open:/dev/fb0=ENOENT"});
  // Only I2C_SLAVE#1=EBUSY matches the single ioctl; the other two rules are listed in the exit
  // record's unfired array and on stderr, both in the order given.
  EXPECT_EQ(run.out, "open -> 3\nioctl -> -1 EBUSY\n");
  EXPECT_EQ(run.ExitRecord()["unfired"],
            nlohmann::json::array({"I2C_SLAVE#2=EIO", "open:/dev/fb0=ENOENT"}));
  EXPECT_EQ(run.err,
            "boardsim: --fail I2C_SLAVE#2=EIO never fired\n"
            "boardsim: --fail open:/dev/fb0=ENOENT never fired\n");
}

}  // namespace
