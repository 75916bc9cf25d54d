// /dev/fb0 and /dev/i2c-0 through the emulator's libc calls, from a program
// on the board: mappings that are real memory, read/write/lseek on the frame
// buffer, and records the program cannot have.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;

ToolRun Probe(const std::vector<std::string> &args) {
  return RunTool("boardsim_probe", args, WithSim({"--fb", "8x8"}));
}

// Under AddressSanitizer the program reports the fault itself and exits.
bool DiedOfSegfault(const ToolRun &run) {
  return run.signal == SIGSEGV || run.status == 128 + SIGSEGV ||
         run.err.find("SEGV on unknown address") != std::string::npos;
}

TEST(FramebufferNode, TwoMappingsShareTheMemoryAndOutliveEachOther) {
  ToolRun run = Probe({"open", "/dev/fb0", "mmap",  "3",    "192", "mmap", "3",      "4096", "poke",
                       "0",    "5",        "90",    "peek", "1",   "5",    "munmap", "0",    "peek",
                       "1",    "5",        "pread", "3",    "1",   "5",    "munmap", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "open -> 3\nmmap -> 0\nmmap -> 0\npoke -> 0\npeek -> 5a\nmunmap -> 0\npeek -> 5a\n"
            "pread -> 1\n5a\nmunmap -> 0\n");
  std::vector<nlohmann::json> maps = run.Calls("mmap");
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_NE(maps[0]["addr"], maps[1]["addr"]);
}

TEST(FramebufferNode, MemoryIsGoneAfterMunmapAndReadOnlyMappingsStayReadOnly) {
  ToolRun run = Probe({"open", "/dev/fb0", "mmap", "3", "192", "munmap", "0", "peek", "0", "0"});
  EXPECT_TRUE(DiedOfSegfault(run)) << run.status << " " << run.out;
  EXPECT_EQ(run.out, "open -> 3\nmmap -> 0\nmunmap -> 0\n");

  // mprotect cannot make it writable either; from a read-write open it can.
  run = Probe({"open", "/dev/fb0", "ro", "mmap", "3", "192", "0", "ro", "peek", "0", "0",
               "mprotect", "0", "rw", "poke", "0", "0", "1"});
  EXPECT_TRUE(DiedOfSegfault(run)) << run.status << " " << run.out;
  EXPECT_EQ(run.out, "open -> 3\nmmap -> 0\npeek -> 00\nmprotect -> -1 EACCES\n");
  run = Probe({"open", "/dev/fb0", "mmap", "3", "192", "0", "ro", "mprotect", "0", "rw", "poke",
               "0", "0", "1", "peek", "0", "0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "open -> 3\nmmap -> 0\nmprotect -> 0\npoke -> 0\npeek -> 01\n");

  // Past the last page of the memory: refused.
  run = Probe({"open", "/dev/fb0", "mmap", "3", "4097", "mmap", "3", "1", "4096"});
  EXPECT_EQ(run.out, "open -> 3\nmmap -> -1 EINVAL\nmmap -> -1 EINVAL\n");
}

TEST(FramebufferNode, ReadWriteAndLseekStayWithinTheMemory) {
  ToolRun run =
      Probe({"open",   "/dev/fb0", "write", "3",     "68656c6c6f", "lseek", "3",   "0",     "0",
             "read",   "3",        "5",     "lseek", "3",          "190",   "0",   "write", "3",
             "010203", "write",    "3",     "04",    "lseek",      "3",     "193", "0",     "write",
             "3",      "05",       "read",  "3",     "4",          "pread", "3",   "4",     "188"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "open -> 3\nwrite -> 5\nlseek -> 0\nread -> 5\n68656c6c6f\nlseek -> 190\n"
            "write -> 2\nwrite -> -1 ENOSPC\nlseek -> 193\nwrite -> -1 EFBIG\nread -> 0\n"
            "pread -> 4\n00000102\n");
}

TEST(DriverRecords, BadPointersGetEfault) {
  // FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO, FBIOGETCMAP; I2C_FUNCS,
  // I2C_RDWR, I2C_SMBUS, and I2C_SMBUS with no record at all.
  const std::vector<std::string> cases[] = {
      {"open", "/dev/fb0", "ioctl-bad", "3", "4600", "ioctl-bad", "3", "4601", "ioctl-bad", "3",
       "4604"},
      {"open", "/dev/i2c-0", "ioctl-bad", "3", "0705", "ioctl-bad", "3", "0707", "ioctl-bad", "3",
       "0720", "ioctl", "3", "0720"},
  };
  for (const std::vector<std::string> &args : cases) {
    ToolRun run = Probe(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected = "open -> 3\n";
    for (size_t i = 2; i < args.size(); i += 3) expected += "ioctl -> -1 EFAULT\n";
    EXPECT_EQ(run.out, expected) << args[1];
  }
}

}  // namespace
