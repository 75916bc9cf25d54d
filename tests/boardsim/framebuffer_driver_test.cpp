// The emulated LCD's driver called directly: the answers a program gets
// from /dev/fb0 beyond what panelpoke asks, and the picture it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/driver.h"
#include "core/options.h"

namespace {

using boardsim::Driver;
using boardsim::Json;
using boardsim::Mapping;
using boardsim::OpenFile;

constexpr unsigned kWidth = 4;
constexpr unsigned kHeight = 2;
constexpr size_t kLength = kWidth * kHeight * 3;

class FramebufferDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("fbdriver-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_);
    // The driver reads its options on the first open of the process.
    boardsim::Config::Get().Add("fb", std::to_string(kWidth) + "x" + std::to_string(kHeight));
    boardsim::Config::Get().Add("fb-dump", (*dir_ / "screen.ppm").string());
    boardsim::Config::Get().Add("fb-raw", (*dir_ / "screen.raw").string());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    driver_ = boardsim::FindDriver("/dev/fb0");
    ASSERT_NE(driver_, nullptr);
    file_.path = "/dev/fb0";
    file_.flags = O_RDWR;
    file_.driver = driver_;
    ASSERT_EQ(driver_->Open(file_), 0);
  }

  long Request(unsigned long request, void *arg) {
    Json record;
    return driver_->Ioctl(file_, request, arg, record);
  }
  long Blank(long level) {
    // The level travels as the request's argument itself, as ioctl passes it.
    return Request(FBIOBLANK,
                   reinterpret_cast<void *>(level));  // NOLINT(performance-no-int-to-ptr)
  }

  int Map(size_t length, off_t offset, void **addr) {
    Json record;
    return driver_->Map(file_, length, PROT_READ | PROT_WRITE, MAP_SHARED, offset, addr, record);
  }

  static std::string Read(const char *name) {
    std::ifstream file(*dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static std::filesystem::path *dir_;
  Driver *driver_ = nullptr;
  OpenFile file_;
};

std::filesystem::path *FramebufferDriver::dir_ = nullptr;

TEST_F(FramebufferDriver, OnlyTheFirstFrameBufferNodeExists) {
  EXPECT_FALSE(driver_->Claims("/dev/fb1"));
  EXPECT_FALSE(driver_->Claims("/dev/fb"));
}

TEST_F(FramebufferDriver, ScreenInformationDescribesA3BytePer18BitPixelPanel) {
  fb_fix_screeninfo fix;
  memset(&fix, 0xEE, sizeof fix);
  ASSERT_EQ(Request(FBIOGET_FSCREENINFO, &fix), 0);
  EXPECT_STREQ(fix.id, "pxa27x-lcd");
  EXPECT_EQ(fix.smem_len, kLength);
  EXPECT_EQ(fix.line_length, kWidth * 3);
  EXPECT_EQ(fix.type, unsigned{FB_TYPE_PACKED_PIXELS});
  EXPECT_EQ(fix.visual, unsigned{FB_VISUAL_TRUECOLOR});
  EXPECT_EQ(fix.xpanstep, 0);
  EXPECT_EQ(fix.accel, unsigned{FB_ACCEL_NONE});

  fb_var_screeninfo var;
  memset(&var, 0xEE, sizeof var);
  ASSERT_EQ(Request(FBIOGET_VSCREENINFO, &var), 0);
  EXPECT_EQ(var.xres, kWidth);
  EXPECT_EQ(var.yres, kHeight);
  EXPECT_EQ(var.xres_virtual, kWidth);
  EXPECT_EQ(var.yres_virtual, kHeight);
  EXPECT_EQ(var.bits_per_pixel, 24u);
  EXPECT_EQ(var.blue.offset, 0u);
  EXPECT_EQ(var.green.offset, 6u);
  EXPECT_EQ(var.red.offset, 12u);
  EXPECT_EQ(var.red.length, 6u);
  EXPECT_EQ(var.transp.length, 0u);
  EXPECT_GT(var.pixclock, 0u);
  EXPECT_EQ(var.nonstd, 0u);
}

TEST_F(FramebufferDriver, BlankTakesTheFbdevLevelsOnly) {
  for (long level = FB_BLANK_UNBLANK; level <= FB_BLANK_POWERDOWN; ++level) {
    EXPECT_EQ(Blank(level), 0) << level;
  }
  EXPECT_EQ(Blank(FB_BLANK_POWERDOWN + 1), -EINVAL);
  EXPECT_EQ(Blank(-1), -EINVAL);
  EXPECT_EQ(Blank(FB_BLANK_UNBLANK), 0);
}

TEST_F(FramebufferDriver, MapsTheMemoryFromOffsetZeroUpToItsLastPage) {
  void *addr = nullptr;
  // Up to the end of the last page, as the kernel maps device memory.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(Map(page + 1, 0, &addr), EINVAL);
  ASSERT_EQ(Map(page, 0, &addr), 0);
  munmap(addr, page);
  EXPECT_EQ(Map(0, 0, &addr), EINVAL);
  EXPECT_EQ(Map(1, static_cast<off_t>(sysconf(_SC_PAGESIZE)), &addr), EINVAL);
  EXPECT_EQ(Map(kLength, 3, &addr), EINVAL);
  ASSERT_EQ(Map(kLength, 0, &addr), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(addr) % sysconf(_SC_PAGESIZE), 0u);
}

TEST_F(FramebufferDriver, BlankingAndUnmappingWriteWhatTheScreenShows) {
  void *addr = nullptr;
  ASSERT_EQ(Map(kLength, 0, &addr), 0);
  // Blue, green and red at full strength, the red one with two bits of
  // green; then 18-bit white, one pixel with bits above 17 set, and black.
  const unsigned char pixels[kLength] = {
      0x3F, 0x00, 0x00, 0xC0, 0x0F, 0x00, 0xC0, 0xF0, 0x03, 0xFF, 0xFF, 0x03,
      0x01, 0x10, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  memcpy(addr, pixels, kLength);
  Json record;
  ASSERT_EQ(driver_->Unmap(Mapping{addr, kLength, 0, -1, "/dev/fb0", driver_}, record), 0);
  const std::string head = "P6\n4 2\n255\n";
  const unsigned char rgb[kLength] = {
      0, 0, 255, 0, 255, 0, 255, 12, 0, 255, 255, 255, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(Read("screen.ppm"), head + std::string(reinterpret_cast<const char *>(rgb), kLength));
  EXPECT_EQ(Read("screen.raw"), std::string(reinterpret_cast<const char *>(pixels), kLength));

  // The memory is the panel's: still there on the next mapping, and written
  // again when the display is blanked.
  ASSERT_EQ(Map(kLength, 0, &addr), 0);
  static_cast<unsigned char *>(addr)[kLength - 1] = 0x03;
  std::filesystem::remove(*dir_ / "screen.raw");
  ASSERT_EQ(Blank(FB_BLANK_NORMAL), 0);
  std::string raw = Read("screen.raw");
  ASSERT_EQ(raw.size(), kLength);
  EXPECT_EQ(raw.substr(0, 12), std::string(reinterpret_cast<const char *>(pixels), 12));
  EXPECT_EQ(raw.back(), '\x03');
}

}  // namespace
