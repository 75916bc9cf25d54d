// panelpoke end to end on the emulated LCD: what it prints, the order of its
// requests, what it leaves on the screen, and every failure path.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;

// Each banner text is followed by a newline of its own.
const std::string kBanner = "\n\n   ***   panelpoke   ***\n\nBasic frame buffer test\n\n";
// In the open failure case only "/dev/fb0 " reaches stdout, so the device name is printed before
// the open and the rest of this line only after it succeeds.
const std::string kOpened = "/dev/fb0 open succeeded.\n";

// The emulator's fixed screen description at 3 bytes per pixel: 16x8 gives smem_len 384 and
// line_length 48, 640x480 gives 921600 and 1920; the id and the addresses do not depend on the
// size.
std::string FixedInfo(unsigned width, unsigned height) {
  char text[512];
  snprintf(text, sizeof text,
           "id         : pxa27x-lcd\n"
           "smem_start : 0xa3e00000\n"
           "smem_len   : %u\n"
           "type       : 0\n"
           "visual     : 2\n"
           "line_length: %u\n"
           "mmio_start : 0x44000000\n"
           "mmio_len   : 65536\n",
           width * height * 3, width * 3);
  return text;
}

// Only xres and yres vary; 24 bits per pixel agrees with the 3 bytes per pixel that FixedInfo
// assumes.
std::string VariableInfo(unsigned width, unsigned height) {
  char text[512];
  snprintf(text, sizeof text,
           "xres       : %u\n"
           "yres       : %u\n"
           "xoffset    : 0\n"
           "yoffset    : 0\n"
           "bits_per_p : 24\n"
           "grayscale  : 0\n"
           "activate   : 0\n",
           width, height);
  return text;
}

// The mapping lines, with the address the emulator handed out in full.
std::string BufferInfo(const ToolRun &run, unsigned length) {
  // The address comes from the first recorded mmap, so the expected text follows whatever address
  // the emulator chose; without a mapping the placeholder makes the output comparison fail.
  std::vector<nlohmann::json> maps = run.Calls("mmap");
  if (maps.empty() || !maps[0].contains("addr")) return "(no mapping)";
  char text[128];
  // The length is the caller's expected smem_len, not the recorded one, so a mapping of the wrong
  // length also shows up as an output mismatch.
  snprintf(text, sizeof text, "buf.start  : 0x%08llx\nbuf.length : %u\n",
           maps[0]["addr"].get<unsigned long long>(), length);
  return text;
}

std::string ReadFile(const std::string &path) {
  // A missing file reads as an empty string, which the size assertions then reject.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The blank argument of each FBIOBLANK request, in call order.
std::vector<int> BlankLevels(const ToolRun &run) {
  std::vector<int> levels;
  for (const nlohmann::json &call : run.Calls("FBIOBLANK")) levels.push_back(call["blank"]);
  return levels;
}

using Sequence = std::vector<std::string>;

TEST(Panelpoke, DrawsEveryPatternAndLeavesTheLastValueOnTheScreen) {
  // smem_len a multiple of both 3 and 4; small enough that the 262144 value
  // passes take well under a second, under qemu too.
  const unsigned width = 16;
  const unsigned height = 8;
  const unsigned length = width * height * 3;
  auto dir = boardtest::MakeTempDir();
  const std::string picture = (*dir / "screen.ppm").string();
  const std::string raw = (*dir / "screen.raw").string();
  // The emulator writes the screen as a PPM picture and the frame buffer memory as raw bytes to
  // these two paths.
  ToolRun run = RunTool("panelpoke", {},
                        WithSim({"--fb", std::to_string(width) + "x" + std::to_string(height),
                                 "--fb-dump", picture, "--fb-raw", raw}));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kBanner + kOpened + FixedInfo(width, height) + VariableInfo(width, height) +
                         BufferInfo(run, length));

  // After drawing, unmap, blank and close still run in that order before exit.
  EXPECT_EQ(run.Sequence(),
            (Sequence{"open", "FBIOBLANK", "FBIOGET_FSCREENINFO", "FBIOGET_VSCREENINFO", "mmap",
                      "FBIOBLANK", "munmap", "FBIOBLANK", "close", "exit"}));
  // Blank while describing, unblank to draw, blank again at the end.
  EXPECT_EQ(BlankLevels(run), (std::vector<int>{1, 0, 1}));
  // The mapping covers the whole smem_len from offset 0.
  nlohmann::json map = run.Calls("mmap")[0];
  EXPECT_EQ(map["length"], length);
  EXPECT_EQ(map["offset"], 0);
  EXPECT_EQ(map["prot"], 3);   // read and write
  EXPECT_EQ(map["flags"], 1);  // shared
  // Nothing is open or mapped at exit, and the display is left at blank level 1, named "normal" as
  // in the Linux FB_BLANK_NORMAL.
  nlohmann::json exit = run.ExitRecord();
  EXPECT_EQ(exit["open"].size(), 0u);
  EXPECT_EQ(exit["mappings"].size(), 0u);
  EXPECT_EQ(exit["fb_blank"], "normal");

  // The last value pass: 0xFF, 0xFF, 0x03 in every unit but the last,
  // which no pass writes.
  std::string memory = ReadFile(raw);
  ASSERT_EQ(memory.size(), length);
  // For 384 bytes the units start at 0, 3, ..., 378, each below length - 3; bytes 381 to 383 must
  // stay zero.
  for (unsigned at = 0; at + 3 < length; at += 3) {
    ASSERT_EQ(memory.substr(at, 3), "\xFF\xFF\x03") << "unit at " << at;
  }
  EXPECT_EQ(memory.substr(length - 3), std::string(3, '\0'));
  // On the screen: white but for a black last pixel.
  std::string image = ReadFile(picture);
  // A binary PPM header followed by one RGB triple per pixel, so the picture is exactly length
  // bytes past the header.
  const std::string head =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  ASSERT_EQ(image.size(), head.size() + length);
  EXPECT_EQ(image.substr(0, head.size()), head);
  EXPECT_EQ(image.substr(head.size()), std::string(length - 3, '\xFF') + std::string(3, '\0'));
}

// what names the case for SCOPED_TRACE and singles out the unblanking case below; sim holds the
// emulator flags, out and err the expected streams, and sequence the expected request order.
struct FailureCase {
  const char *what;
  std::vector<std::string> sim;
  std::string out;  // after the banner
  std::string err;
  Sequence sequence;
};

// Each case fails one request; "#1" and "#2" name the first and second FBIOBLANK. The sequences
// show the release steps: after any failure past open, a final blank and close follow, and munmap
// only when a mapping exists.
TEST(Panelpoke, EachFailureIsReportedReleasesWhatWasClaimedAndExitsWithOne) {
  // These cases pass no --fb flag, so the expected text uses the emulator's 640x480 screen.
  const std::string fixed = FixedInfo(640, 480);
  const std::string variable = VariableInfo(640, 480);
  const FailureCase cases[] = {
      {"open",
       {"--fail", "open:/dev/fb0=ENOENT"},
       "/dev/fb0 ",
       "open failed: No such file or directory\n",
       Sequence{"open", "exit"}},
      {"blanking",
       {"--fail", "FBIOBLANK#1=EIO"},
       kOpened,
       "ioctl FBIOBLANK: Input/output error\n",
       Sequence{"open", "FBIOBLANK", "FBIOBLANK", "close", "exit"}},
      {"fixed information",
       {"--fail", "FBIOGET_FSCREENINFO=EINVAL"},
       kOpened,
       "ioctl FBIOGET_FSCREENINFO: Invalid argument\n",
       Sequence{"open", "FBIOBLANK", "FBIOGET_FSCREENINFO", "FBIOBLANK", "close", "exit"}},
      {"variable information",
       {"--fail", "FBIOGET_VSCREENINFO=EINVAL"},
       kOpened + fixed,
       "ioctl FBIOGET_VSCREENINFO: Invalid argument\n",
       Sequence{"open", "FBIOBLANK", "FBIOGET_FSCREENINFO", "FBIOGET_VSCREENINFO", "FBIOBLANK",
                "close", "exit"}},
      {"mapping",
       {"--fail", "mmap=ENOMEM"},
       kOpened + fixed + variable,
       "mmap: Cannot allocate memory\n",
       Sequence{"open", "FBIOBLANK", "FBIOGET_FSCREENINFO", "FBIOGET_VSCREENINFO", "mmap",
                "FBIOBLANK", "close", "exit"}},
      {"unblanking",
       {"--fail", "FBIOBLANK#2=EIO"},
       kOpened + fixed + variable,
       "ioctl FBIOBLANK: Input/output error\n",
       Sequence{"open", "FBIOBLANK", "FBIOGET_FSCREENINFO", "FBIOGET_VSCREENINFO", "mmap",
                "FBIOBLANK", "munmap", "FBIOBLANK", "close", "exit"}},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = RunTool("panelpoke", {}, WithSim(c.sim));
    EXPECT_EQ(run.status, 1);
    std::string out = kBanner + c.out;
    // Only the unblanking case gets a mapping, so only its output carries the buffer lines with
    // the address the emulator handed out.
    if (std::string(c.what) == "unblanking") out += BufferInfo(run, 640 * 480 * 3);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.Sequence(), c.sequence);
    // Whatever step failed, no descriptor or mapping remains at exit.
    nlohmann::json exit = run.ExitRecord();
    EXPECT_EQ(exit["open"].size(), 0u);
    EXPECT_EQ(exit["mappings"].size(), 0u);
  }
}

// A display left lit after the test is a failure too, reported after
// everything the test printed.
TEST(Panelpoke, FailedFinalBlankIsReportedAndExitsWithOne) {
  // "#3" is the final blank; merging stderr into stdout checks that its error comes after all of
  // the printed description.
  boardtest::RunSpec how = WithSim({"--fb", "4x2", "--fail", "FBIOBLANK#3=EIO"});
  how.merge_stderr = true;
  ToolRun run = RunTool("panelpoke", {}, how);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + kOpened + FixedInfo(4, 2) + VariableInfo(4, 2) +
                         BufferInfo(run, 4 * 2 * 3) + "ioctl FBIOBLANK: Input/output error\n");
  EXPECT_EQ(run.Sequence(),
            (Sequence{"open", "FBIOBLANK", "FBIOGET_FSCREENINFO", "FBIOGET_VSCREENINFO", "mmap",
                      "FBIOBLANK", "munmap", "FBIOBLANK", "close", "exit"}));
  EXPECT_EQ(run.ExitRecord()["open"].size(), 0u);
}

// The mapping exists here, but the failed unblank stops the tool before any pass, so the raw dump
// stays all zero.
TEST(Panelpoke, UnblankFailureDrawsNothing) {
  auto dir = boardtest::MakeTempDir();
  const std::string raw = (*dir / "screen.raw").string();
  ToolRun run = RunTool("panelpoke", {},
                        WithSim({"--fb", "8x4", "--fb-raw", raw, "--fail", "FBIOBLANK#2=EIO"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(raw), std::string(8 * 4 * 3, '\0'));
}

// With munmap and close failing as well, the exit record keeps the one mapping, and it matches the
// mmap record in device, length and address.
TEST(Panelpoke, ExitRecordShowsTheMappingLeftBehind) {
  ToolRun run = RunTool("panelpoke", {},
                        WithSim({"--fb", "8x4", "--fail", "FBIOBLANK#2=EIO", "--fail",
                                 "munmap=EINVAL", "--fail", "close=EIO"}));
  EXPECT_EQ(run.status, 1);
  nlohmann::json exit = run.ExitRecord();
  // A close that reports an error has still freed the descriptor, as on Linux.
  EXPECT_EQ(exit["open"].size(), 0u);
  ASSERT_EQ(exit["mappings"].size(), 1u);
  EXPECT_EQ(exit["mappings"][0]["dev"], "/dev/fb0");
  EXPECT_EQ(exit["mappings"][0]["length"], 8 * 4 * 3);
  EXPECT_EQ(exit["mappings"][0]["addr"], run.Calls("mmap")[0]["addr"]);
  EXPECT_EQ(exit["fb_blank"], "normal");
}

// The sizes cover a zero side, missing parts, a width too large, a sign and three parts; boardsim
// rejects each with status 2 and an --fb message, and nothing reaches stdout.
TEST(PanelpokeBoard, RefusesScreenSizesNoPanelHas) {
  for (const char *size : {"0x4", "4x0", "4", "4x", "x4", "5000x8", "-4x8", "16x8x2"}) {
    SCOPED_TRACE(size);
    ToolRun run = boardtest::RunBoardsim({"--fb", size, "--", "panelpoke"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--fb"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
