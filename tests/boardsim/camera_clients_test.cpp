// Debian's armel V4L2 clients, unmodified, on the emulated camera under
// qemu-arm: the conformance tool with streaming, and v4l2-ctl listing the
// formats, setting and reading one, and streaming frames to a file.  They
// come from the clients sysroot that `./run clients` fetches.  The host's
// own conformance tool, where installed, checks the 64-bit records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using boardtest::MakeTempDir;
using boardtest::RunBoardsim;
using boardtest::ToolRun;

std::string Env(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? value : "";
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// The conformance tool's summary line, printed so the log shows it, must
// count no failure.
void ExpectNoConformanceFailure(const ToolRun &run) {
  const size_t at = run.out.find("Total for ");
  ASSERT_NE(at, std::string::npos) << run.out << run.err;
  const std::string summary = run.out.substr(at, run.out.find('\n', at) - at);
  std::cout << summary << "\n";
  EXPECT_NE(summary.find(", Failed: 0,"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0) << run.err;
}

class CameraClients : public testing::Test {
 protected:
  void SetUp() override {
    sysroot_ = Env("BOARDSIM_CLIENTS_SYSROOT");
    library_ = Env("BOARDSIM_BOARD_LIB");
    if (sysroot_.empty() || !fs::exists(fs::path(sysroot_) / "usr/bin/v4l2-compliance")) {
      GTEST_SKIP() << "no armel clients under '" << sysroot_
                   << "': run `./run clients` (./run tests does) to fetch them";
    }
    if (library_.empty() || !fs::exists(library_)) {
      GTEST_SKIP() << "no board build of the emulator library at '" << library_
                   << "': configure the host build with BOARDTOOLS_BOARD_BIN_DIR";
    }
    dir_ = MakeTempDir();
  }

  // Runs a client of the sysroot with the given emulator options.
  ToolRun Client(const std::string &program, const std::vector<std::string> &args,
                 const std::vector<std::string> &sim = {}) {
    std::vector<std::string> argv = {
        "--root", (*dir_ / "root").string(), "--sysroot", sysroot_, "--preload", library_};
    argv.insert(argv.end(), sim.begin(), sim.end());
    argv.push_back("--");
    argv.push_back(sysroot_ + "/usr/bin/" + program);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunBoardsim(argv, 600000);
  }

  std::string sysroot_;
  std::string library_;
  std::shared_ptr<fs::path> dir_;
};

TEST_F(CameraClients, ConformanceToolWithStreamingFindsNoFailure) {
  ToolRun run = Client("v4l2-compliance", {"-d", "/dev/video0", "-s"}, {"--camera-fps", "15"});
  ExpectNoConformanceFailure(run);
}

TEST_F(CameraClients, CtlListsEveryFormatWithItsSizesAndRate) {
  ToolRun run = Client("v4l2-ctl", {"-d", "/dev/video0", "--list-formats-ext"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char *format :
       {"'UYVY' (UYVY 4:2:2)", "'YUYV' (YUYV 4:2:2)", "'422P' (Planar YUV 4:2:2)",
        "'BA81' (8-bit Bayer BGBG/GRGR)", "'BA8P' (Planar GRB 4:2:2)"}) {
    EXPECT_NE(run.out.find(format), std::string::npos) << format << "\n" << run.out;
  }
  size_t vga = 0;
  size_t qvga = 0;
  for (size_t at = 0; (at = run.out.find("Discrete 640x480", at)) != std::string::npos; ++at) {
    ++vga;
  }
  for (size_t at = 0; (at = run.out.find("Discrete 320x240", at)) != std::string::npos; ++at) {
    ++qvga;
  }
  EXPECT_EQ(vga, 5u) << run.out;
  EXPECT_EQ(qvga, 5u) << run.out;
  EXPECT_NE(run.out.find("Interval: Discrete 0.033s (30.000 fps)"), std::string::npos) << run.out;
}

TEST_F(CameraClients, CtlSetsAFormatThatTheNextRunReads) {
  ToolRun set = Client("v4l2-ctl", {"-d", "/dev/video0", "--set-fmt-video",
                                    "width=300,height=200,pixelformat=YUYV"});
  EXPECT_EQ(set.status, 0) << set.err;
  ToolRun get = Client("v4l2-ctl", {"-d", "/dev/video0", "--get-fmt-video"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("Width/Height      : 320/240"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("Pixel Format      : 'YUYV' (YUYV 4:2:2)"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("Bytes per Line    : 640"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("Size Image        : 153600"), std::string::npos) << get.out;
}

// The stream file is the raw frames back to back, exactly what the camera
// delivered, as a raw-video decoder reads it.
TEST_F(CameraClients, CtlStreamsFramesToAFile) {
  const fs::path file = *dir_ / "frames.yuyv";
  const fs::path dump = *dir_ / "dump";
  ToolRun run =
      Client("v4l2-ctl",
             {"-d", "/dev/video0", "--set-fmt-video=width=320,height=240,pixelformat=YUYV",
              "--stream-mmap", "--stream-count", "3", "--stream-to", file.string()},
             {"--camera-dump", dump.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string frames = ReadFile(file);
  ASSERT_EQ(frames.size(), 3u * 320 * 240 * 2);
  std::vector<fs::path> dumped;
  for (const auto &entry : fs::directory_iterator(dump)) dumped.push_back(entry.path());
  std::sort(dumped.begin(), dumped.end());
  ASSERT_GE(dumped.size(), 3u);
  std::string expected;
  for (size_t i = 0; i < 3; ++i) expected += ReadFile(dumped[i]);
  EXPECT_TRUE(frames == expected) << "the stream file differs from the delivered frames";
  // A decoder's view: every pair of pixels holds two lumas inside the
  // studio range of the chart's colours.
  for (size_t i = 0; i < frames.size(); i += 2) {
    const auto y = static_cast<unsigned char>(frames[i]);
    ASSERT_TRUE(y >= 16 && y <= 235) << "luma " << static_cast<int>(y) << " at byte " << i;
  }
}

TEST(CameraHostClients, HostConformanceToolWithStreamingFindsNoFailure) {
  const std::string tool = "/usr/bin/v4l2-compliance";
  if (!fs::exists(tool)) GTEST_SKIP() << "the host has no " << tool << " (Debian's v4l-utils)";
  auto dir = MakeTempDir();
  ToolRun run = RunBoardsim({"--root", (*dir / "root").string(), "--camera-fps", "15", "--", tool,
                             "-d", "/dev/video0", "-s"},
                            600000);
  ExpectNoConformanceFailure(run);
}

}  // namespace
