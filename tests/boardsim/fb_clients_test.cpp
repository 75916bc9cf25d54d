// fbset and cat, unmodified, against the emulated /dev/fb0; and the frame
// buffer outliving the program that drew on it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_run.h"

namespace {

using boardtest::FindClient;
using boardtest::RunClient;
using boardtest::ToolRun;

// The mode block fbset prints for the 640x480 24-bit panel, with a blank line before and after it.
const char kMode[] =
    "\n"
    "mode \"640x480-60\"\n"
    "    # D: 25.200 MHz, H: 31.500 kHz, V: 60.001 Hz\n"
    "    geometry 640 480 640 480 24\n"
    "    timings 39682 48 16 33 10 96 2\n"
    "    rgba 6/12,6/6,6/0,0/0\n"
    "endmode\n"
    "\n";

// The reported sizes follow from three bytes per pixel: 640 × 480 × 3 = 921600 bytes and 640 × 3 =
// 1920 bytes a line.
TEST(FbClients, FbsetDescribesAndSetsTheCurrentMode) {
  const std::string fbset = FindClient("fbset");
  SKIP_WITHOUT_CLIENT(fbset, "fbset", "fbset");
  auto root = boardtest::MakeTempDir();
  ToolRun run = RunClient(*root, {}, fbset, {"-i"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kMode) +
                         "Frame buffer device information:\n"
                         "    Name        : pxa27x-lcd\n"
                         "    Address     : 0xa3e00000\n"
                         "    Size        : 921600\n"
                         "    Type        : PACKED PIXELS\n"
                         "    Visual      : TRUECOLOR\n"
                         "    XPanStep    : 0\n"
                         "    YPanStep    : 0\n"
                         "    YWrapStep   : 0\n"
                         "    LineLength  : 1920\n"
                         "    MMIO Address: 0x44000000\n"
                         "    MMIO Size   : 65536\n"
                         "    Accelerator : No\n");

  // Setting the mode the panel already has succeeds and prints nothing on either stream.
  run = RunClient(*root, {}, fbset, {"-g", "640", "480", "640", "480", "24"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // A smaller mode is taken as the panel's own.
  run = RunClient(*root, {}, fbset, {"-g", "320", "240", "320", "240", "16"});
  EXPECT_EQ(run.status, 0) << run.err;
  // With no arguments fbset prints the current mode, and it is still 640x480 at 24 bits after the
  // 320x240 request.
  run = RunClient(*root, {}, fbset, {});
  EXPECT_EQ(run.out, kMode);

  // A mode larger than the panel makes fbset exit with 1 and pass on the driver's EINVAL.
  run = RunClient(*root, {}, fbset, {"-g", "800", "600", "800", "600", "24"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ioctl FBIOPUT_VSCREENINFO: Invalid argument\n");
}

TEST(FbClients, CatReadsWhatPanelpokeLeftInTheFrameBuffer) {
  const std::string cat = FindClient("cat");
  SKIP_WITHOUT_CLIENT(cat, "cat", "coreutils");
  // panelpoke gets root/board as its root, and cat is later given the same folder and the same 8x8
  // size, so both see one display.
  auto root = boardtest::MakeTempDir();
  const std::string raw = (*root / "panel.raw").string();
  // panelpoke (host or board build) and cat share the root and its display.
  ToolRun poke = boardtest::RunTool(
      "panelpoke", {},
      boardtest::WithSim({"--root", (*root / "board").string(), "--fb", "8x8", "--fb-raw", raw}));
  ASSERT_EQ(poke.status, 0) << poke.err;
  std::ifstream file(raw, std::ios::binary);
  const std::string left((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // 8 × 8 pixels at 3 bytes each gives 192 bytes.
  ASSERT_EQ(left.size(), 8u * 8 * 3);
  // The last pass: 0xff 0xff 0x03 up to the final unit, which stays.
  EXPECT_EQ(left.substr(0, 6), "\xff\xff\x03\xff\xff\x03");

  // cat runs after panelpoke has exited, so matching bytes show the frame buffer memory outliving
  // the program that drew on it.
  ToolRun run = RunClient(*root / "board", {"--fb", "8x8"}, cat, {"/dev/fb0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, left);
}

}  // namespace
