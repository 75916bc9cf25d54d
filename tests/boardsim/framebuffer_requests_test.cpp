// The emulated fbdev called directly, with the records a program passes:
// mode setting on a fixed panel, panning, the colour map, waiting for the
// refresh, read/write/lseek on the memory and mappings of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/driver.h"
#include "core/options.h"

namespace {

using boardsim::Driver;
using boardsim::Json;
using boardsim::OpenFile;

// The side of the 16x16 panel that SetUpTestSuite configures; every size check below is built from
// it.
constexpr unsigned kSide = 16;
// Bytes of framebuffer memory at three bytes per pixel (the 24 bits of the accepted mode): 16 * 16
// * 3 = 768.
constexpr size_t kLength = kSide * kSide * 3;

// Each test gets the driver looked up by its node path and a fresh read-write OpenFile; the panel
// size is configured once for the whole suite.
class FbDriver : public testing::Test {
 protected:
  // Runs once before the first test's SetUp, so the 16x16 option is in place before the driver is
  // found and opened.
  static void SetUpTestSuite() { boardsim::Config::Get().Add("fb", "16x16"); }

  void SetUp() override {
    driver_ = boardsim::FindDriver("/dev/fb0");
    ASSERT_NE(driver_, nullptr);
    // file_ is the descriptor that Request, Read and Write all go through.
    file_ = Open(O_RDWR);
  }

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
  // returning void; a failed open still returns the record.
  OpenFile Open(int flags) {
    OpenFile file;
    file.path = "/dev/fb0";
    file.flags = flags;
    file.driver = driver_;
    EXPECT_EQ(driver_->Open(file), 0);
    return file;
  }

  // Each call gets a fresh, empty Json record. Failures come back as negative errno values, which
  // the tests compare against -EINVAL and the like.
  long Request(unsigned long request, void *arg) {
    Json record;
    return driver_->Ioctl(file_, request, arg, record);
  }

  fb_var_screeninfo Current() {
    fb_var_screeninfo var;
    EXPECT_EQ(Request(FBIOGET_VSCREENINFO, &var), 0);
    return var;
  }

  // at is a local copy passed by pointer, so any advance the driver makes is discarded: each call
  // starts at the caller's offset, and file_.position is left alone.
  long Read(void *out, size_t count, long long at) {
    Json record;
    return driver_->Read(file_, static_cast<uint8_t *>(out), count, &at, record);
  }
  long Write(const void *in, size_t count, long long at) {
    Json record;
    return driver_->Write(file_, static_cast<const uint8_t *>(in), count, &at, record);
  }

  Driver *driver_ = nullptr;
  OpenFile file_;
};

// An address in the lowest page, passed wherever a record pointer is needed; each use expects
// -EFAULT.
void *const kBad = reinterpret_cast<void *>(uintptr_t{8});  // NOLINT(performance-no-int-to-ptr)

TEST_F(FbDriver, ModeSettingKeepsThePanelsOneMode) {
  // The panel's own mode, read before any change. Every accepted request must hand back exactly
  // this record.
  const fb_var_screeninfo panel = Current();
  struct Case {
    unsigned xres, yres, bits;
    uint32_t activate;
    long ret;
  } cases[] = {
      {kSide, kSide, 24, FB_ACTIVATE_NOW, 0},
      {kSide, kSide, 24, FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE, 0},
      {8, 8, 16, FB_ACTIVATE_NOW, 0},  // adjusted up to the panel
      {8, 8, 0, FB_ACTIVATE_TEST, 0},
      {kSide + 1, kSide, 24, FB_ACTIVATE_NOW, -EINVAL},
      {kSide, kSide + 1, 24, FB_ACTIVATE_TEST, -EINVAL},
      {kSide, kSide, 32, FB_ACTIVATE_NOW, -EINVAL},
      {7, kSide, 24, FB_ACTIVATE_NOW, -EINVAL},  // below what the kernel draws on
  };
  // Each case starts again from the panel's record, so nothing from an earlier case carries over.
  for (const Case &c : cases) {
    fb_var_screeninfo var = panel;
    var.xres = c.xres;
    var.yres = c.yres;
    var.bits_per_pixel = c.bits;
    var.activate = c.activate;
    // Puts a timing in the request that differs from the panel's, so the memcmp below shows the
    // driver replacing it with the panel's value.
    var.pixclock = 1;
    EXPECT_EQ(Request(FBIOPUT_VSCREENINFO, &var), c.ret) << c.xres << "x" << c.yres;
    if (c.ret == 0) {
      // What comes back is the panel's mode, timings and all.
      fb_var_screeninfo expected = panel;
      // Only activate is echoed from the request. For example, the 8x8, 0-bit FB_ACTIVATE_TEST
      // case comes back as the full 16x16 panel record with activate FB_ACTIVATE_TEST.
      expected.activate = c.activate;
      // Compares the whole struct, reserved fields included, not just the resolution.
      EXPECT_EQ(memcmp(&var, &expected, sizeof var), 0) << c.xres << "x" << c.yres;
    }
  }
  // Only a mode that was put into effect shows in its activate field.
  EXPECT_EQ(Current().activate, unsigned{FB_ACTIVATE_NOW});

  fb_var_screeninfo var = panel;
  var.activate = FB_ACTIVATE_INV_MODE;
  EXPECT_EQ(Request(FBIOPUT_VSCREENINFO, &var), -EINVAL);  // the mode in use
  // With one timing changed, the record no longer matches the mode in use, so FB_ACTIVATE_INV_MODE
  // is accepted.
  var.pixclock += 1;
  EXPECT_EQ(Request(FBIOPUT_VSCREENINFO, &var), 0);
  // Unreadable records: put and get with the low address, and a null record for the fixed info.
  EXPECT_EQ(Request(FBIOPUT_VSCREENINFO, kBad), -EFAULT);
  EXPECT_EQ(Request(FBIOGET_VSCREENINFO, kBad), -EFAULT);
  EXPECT_EQ(Request(FBIOGET_FSCREENINFO, nullptr), -EFAULT);
}

TEST_F(FbDriver, PanningHasNowhereToGoButTheOrigin) {
  fb_var_screeninfo var = Current();
  // The current record's own offsets are accepted.
  EXPECT_EQ(Request(FBIOPAN_DISPLAY, &var), 0);
  var.xoffset = 1;
  EXPECT_EQ(Request(FBIOPAN_DISPLAY, &var), -EINVAL);
  var.xoffset = 0;
  var.yoffset = 1;
  EXPECT_EQ(Request(FBIOPAN_DISPLAY, &var), -EINVAL);
  // yoffset is still 1 here, and setting FB_VMODE_YWRAP does not make that offset acceptable.
  var.vmode |= FB_VMODE_YWRAP;
  EXPECT_EQ(Request(FBIOPAN_DISPLAY, &var), -EINVAL);
  EXPECT_EQ(Request(FBIOPAN_DISPLAY, kBad), -EFAULT);
}

TEST_F(FbDriver, ColourMapIsTheSixteenEntryPseudoPalette) {
  uint16_t red[20] = {};
  uint16_t green[20] = {};
  uint16_t blue[20] = {};
  // Asks for 20 entries from a palette of 16. The request succeeds, and red[16..19] keep their
  // zero initialiser.
  fb_cmap cmap = {0, 20, red, green, blue, nullptr};
  ASSERT_EQ(Request(FBIOGETCMAP, &cmap), 0);
  // The console's default colours; nothing beyond the sixteenth.
  EXPECT_EQ(blue[1], 0xaaaa);
  EXPECT_EQ(green[2], 0xaaaa);
  EXPECT_EQ(red[15], 0xffff);
  EXPECT_EQ(red[16], 0);

  uint16_t values[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  // Start 14, length 4: only entries 14 and 15 exist. transp is non-null here, unlike in the
  // reads.
  fb_cmap put = {14, 4, values, values, values, values};
  EXPECT_EQ(Request(FBIOPUTCMAP, &put), 0);  // entries 16 and 17 are dropped
  cmap = {14, 4, red, green, blue, nullptr};
  // Clears red so values left by the first read cannot satisfy the checks. red[0] and red[1] now
  // receive entries 14 and 15, and red[2] stays 0 because entry 16 does not exist.
  memset(red, 0, sizeof red);
  ASSERT_EQ(Request(FBIOGETCMAP, &cmap), 0);
  EXPECT_EQ(red[0], 0x1111);
  EXPECT_EQ(red[1], 0x2222);
  EXPECT_EQ(red[2], 0);

  // Reads of entry 16 or of zero entries are rejected. Writes at start 20 or of zero entries with
  // null arrays succeed. The two oversized lengths are told apart: 0x40000000 gives -E2BIG and
  // 0x10000000 gives -ENOMEM.
  struct Case {
    fb_cmap cmap;
    unsigned long request;
    long ret;
  } cases[] = {
      {{16, 1, red, green, blue, nullptr}, FBIOGETCMAP, -EINVAL},
      {{0, 0, red, green, blue, nullptr}, FBIOGETCMAP, -EINVAL},
      {{0, 1, red, green, static_cast<uint16_t *>(kBad), nullptr}, FBIOGETCMAP, -EFAULT},
      {{0, 1, red, static_cast<uint16_t *>(kBad), blue, nullptr}, FBIOPUTCMAP, -EFAULT},
      {{0, 1, red, green, blue, static_cast<uint16_t *>(kBad)}, FBIOPUTCMAP, -EFAULT},
      {{0, 0x40000000, red, green, blue, nullptr}, FBIOPUTCMAP, -E2BIG},
      {{0, 0x10000000, red, green, blue, nullptr}, FBIOPUTCMAP, -ENOMEM},
      {{0x80000000U, 1, red, green, blue, nullptr}, FBIOPUTCMAP, -EINVAL},
      {{20, 1, red, green, blue, nullptr}, FBIOPUTCMAP, 0},
      {{0, 0, nullptr, nullptr, nullptr, nullptr}, FBIOPUTCMAP, 0},
  };
  // A non-const reference, because Request takes a non-const pointer to the record.
  for (Case &c : cases) {
    EXPECT_EQ(Request(c.request, &c.cmap), c.ret) << c.cmap.start << " " << c.cmap.len;
  }
  EXPECT_EQ(Request(FBIOGETCMAP, kBad), -EFAULT);
}

TEST_F(FbDriver, WaitForVsyncReturnsAtTheNextRefreshOfALitPanel) {
  uint32_t crtc = 0;
  auto start = std::chrono::steady_clock::now();
  // CRTC 0 is the panel's only controller; 1 gives -ENODEV below.
  EXPECT_EQ(Request(FBIO_WAITFORVSYNC, &crtc), 0);
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  crtc = 1;
  EXPECT_EQ(Request(FBIO_WAITFORVSYNC, &crtc), -ENODEV);
  EXPECT_EQ(Request(FBIO_WAITFORVSYNC, nullptr), -EFAULT);
  // A blanked panel's controller is off: no refresh comes.
  ASSERT_EQ(Request(FBIOBLANK, reinterpret_cast<void *>(FB_BLANK_POWERDOWN)), 0);  // NOLINT
  crtc = 0;
  EXPECT_EQ(Request(FBIO_WAITFORVSYNC, &crtc), -ETIMEDOUT);
  // Restores the lit panel before the test ends.
  ASSERT_EQ(Request(FBIOBLANK, reinterpret_cast<void *>(FB_BLANK_UNBLANK)), 0);  // NOLINT
}

TEST_F(FbDriver, ReadAndWriteStayWithinTheMemory) {
  // Ten bytes longer than the memory, holding i * 7 truncated to a byte, so offsets are
  // distinguishable and spare bytes exist for the overlong write case.
  std::vector<uint8_t> pattern(kLength + 10);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Write(pattern.data(), kLength, 0), static_cast<long>(kLength));
  std::vector<uint8_t> back(kLength + 10, 0xee);
  // Asks for 778 bytes but gets 768; the 0xee fill past that shows nothing more was copied.
  EXPECT_EQ(Read(back.data(), back.size(), 0), static_cast<long>(kLength));
  EXPECT_EQ(memcmp(back.data(), pattern.data(), kLength), 0);
  EXPECT_EQ(back[kLength], 0xee);

  // Reads clip at the end and return 0 at or past it, and at -1. A write of 4 at 766 stores 2; at
  // 768 it gives -ENOSPC and past it -EFBIG. An overlong write at 0 is cut to 768, and a
  // zero-count write at the end returns 0 rather than -ENOSPC.
  struct Case {
    bool write;
    size_t count;
    long long at;
    long ret;
  } cases[] = {
      {false, 4, kLength - 2, 2},     {false, 4, kLength, 0},
      {false, 4, kLength + 1, 0},     {false, 4, -1, 0},
      {true, 4, kLength - 2, 2},      {true, 4, kLength, -ENOSPC},
      {true, 4, kLength + 1, -EFBIG}, {true, kLength + 1, 0, kLength},
      {true, 0, kLength, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.write ? Write(pattern.data(), c.count, c.at) : Read(back.data(), c.count, c.at),
              c.ret)
        << (c.write ? "write " : "read ") << c.count << " at " << c.at;
  }

  Json record;
  struct Seek {
    long long offset;
    int whence;
    long long ret;
  } seeks[] = {{10, SEEK_SET, 10}, {5, SEEK_CUR, 15},      {-20, SEEK_CUR, -EINVAL},
               {3, SEEK_END, 3},   {0, SEEK_DATA, -ENXIO}, {0, 9, -EINVAL}};
  // Seek works on file_.position, which the Read/Write helpers never moved. Starting from 0 makes
  // the sequence exact: 10, then 10+5=15, then 15-20 is negative and rejected. SEEK_END+3 gives 3,
  // so the end counts as 0 here.
  file_.position = 0;
  for (const Seek &s : seeks) {
    EXPECT_EQ(driver_->Seek(file_, s.offset, s.whence, record), s.ret)
        << s.offset << " " << s.whence;
  }
  EXPECT_TRUE(driver_->Positional());
}

TEST_F(FbDriver, MappingsAliasAndOutliveEachOther) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  Json record;
  void *first = nullptr;
  void *second = nullptr;
  // Two mappings of the same memory, one of 768 bytes and one of a whole page, both at offset 0.
  ASSERT_EQ(driver_->Map(file_, kLength, PROT_READ | PROT_WRITE, MAP_SHARED, 0, &first, record), 0);
  ASSERT_EQ(driver_->Map(file_, page, PROT_READ | PROT_WRITE, MAP_SHARED, 0, &second, record), 0);
  EXPECT_NE(first, second);
  static_cast<uint8_t *>(first)[5] = 0x5a;
  // A store through one mapping shows through the other and through Read, so all three reach one
  // memory.
  EXPECT_EQ(static_cast<uint8_t *>(second)[5], 0x5a);
  uint8_t byte = 0;
  EXPECT_EQ(Read(&byte, 1, 5), 1);
  EXPECT_EQ(byte, 0x5a);
  // Letting go of one leaves the other and the memory itself intact.
  ASSERT_EQ(munmap(first, kLength), 0);
  static_cast<uint8_t *>(second)[6] = 0xa5;
  EXPECT_EQ(Read(&byte, 1, 6), 1);
  EXPECT_EQ(byte, 0xa5);
  ASSERT_EQ(munmap(second, page), 0);

  // Map returns a positive errno, unlike Ioctl and Read. Anything past one page, or starting a
  // page in, is refused with EINVAL.
  EXPECT_EQ(driver_->Map(file_, page + 1, PROT_READ, MAP_SHARED, 0, &first, record), EINVAL);
  EXPECT_EQ(driver_->Map(file_, 1, PROT_READ, MAP_SHARED, static_cast<off_t>(page), &first, record),
            EINVAL);
  // A descriptor opened for reading maps for reading only.
  OpenFile reader = Open(O_RDONLY);
  EXPECT_EQ(driver_->Map(reader, kLength, PROT_READ | PROT_WRITE, MAP_SHARED, 0, &first, record),
            EACCES);
  // The 0xa5 stored before both mappings were removed is still there, so the memory outlives its
  // mappings.
  ASSERT_EQ(driver_->Map(reader, kLength, PROT_READ, MAP_SHARED, 0, &first, record), 0);
  EXPECT_EQ(static_cast<uint8_t *>(first)[6], 0xa5);
  // The write runs in a gtest death-test child and must kill it; volatile keeps the store from
  // being optimised away.
  EXPECT_DEATH(static_cast<volatile uint8_t *>(first)[0] = 1, "");
  munmap(first, kLength);
}

}  // namespace
