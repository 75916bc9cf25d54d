// The helpers drivers build on, called directly: device memory that every
// mapping really shares and a second process with the same root finds
// again, and copies of the program's records that fail with EFAULT
// instead of crashing.
#include "core/device_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/driver.h"
#include "core/options.h"
#include "core/user_memory.h"

namespace {

using boardsim::CopyFromUser;
using boardsim::CopyToUser;
using boardsim::DeviceMemory;
using boardsim::OpenFile;

// The platform page size. The mapping cases below build their lengths and offsets from it.
const size_t kPage = DeviceMemory::PageSize();

class DeviceMemoryTest : public testing::Test {
 protected:
  // Creates one temporary root per process, named after the pid, and registers it as the "root"
  // option. Named device memory then keeps its state under that root, as root_/state/eeprom shows
  // later.
  static void SetUpTestSuite() {
    root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("device-memory-" + std::to_string(getpid())));
    std::filesystem::create_directories(*root_);
    boardsim::Config::Get().Add("root", root_->string());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*root_);
    delete root_;
  }

  // Builds an OpenFile whose only set field is the access flags. On failure it returns nullptr and
  // leaves MapForProgram's error number in *err; on success *err is 0.
  static void *Map(const DeviceMemory &memory, size_t length, int prot, int access = O_RDWR,
                   off_t offset = 0, int *err = nullptr) {
    OpenFile file;
    file.flags = access;
    void *addr = nullptr;
    int result = memory.MapForProgram(file, length, prot, MAP_SHARED, offset, &addr);
    if (err != nullptr) *err = result;
    return result == 0 ? addr : nullptr;
  }

  // munmap gets the length that TakeProgramMapping reports for the address, not a length passed in
  // by the caller.
  static void Unmap(void *addr) {
    size_t length = 0;
    ASSERT_TRUE(boardsim::TakeProgramMapping(addr, &length));
    munmap(addr, length);
  }

  // Kept as a pointer so that it is created in SetUpTestSuite and deleted in TearDownTestSuite.
  static std::filesystem::path *root_;
};

std::filesystem::path *DeviceMemoryTest::root_ = nullptr;

// An unnamed 100-byte memory is mapped twice, once for 100 bytes and once for a whole page. A byte
// written through one address shows through the other and through Data().
TEST_F(DeviceMemoryTest, TwoMappingsOfOneBufferAliasAtDifferentAddresses) {
  DeviceMemory memory;
  ASSERT_EQ(memory.Open("", 100), 0);
  auto *a = static_cast<uint8_t *>(Map(memory, 100, PROT_READ | PROT_WRITE));
  auto *b = static_cast<uint8_t *>(Map(memory, kPage, PROT_READ | PROT_WRITE));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  a[7] = 0x5a;
  EXPECT_EQ(b[7], 0x5a);
  EXPECT_EQ(memory.Data()[7], 0x5a);
  Unmap(a);
  // Gone from the program, still there for the other mapping and the driver.
  EXPECT_FALSE(boardsim::UserReadable(a, 1));
  EXPECT_EQ(b[7], 0x5a);
  Unmap(b);
}

// A memory of kPage + 1 bytes spans two pages. With 4096-byte pages, 8192 bytes map and 8193 give
// EINVAL. Offsets must fall on a page boundary, an empty length is refused, and a read-only
// descriptor gives EACCES only when write access is asked for.
TEST_F(DeviceMemoryTest, MappingsFollowTheKernelsRules) {
  DeviceMemory memory;
  ASSERT_EQ(memory.Open("", kPage + 1), 0);
  struct Case {
    const char *what;
    size_t length;
    int prot;
    int access;
    off_t offset;
    int err;
  } cases[] = {
      {"up to the end of the last page", 2 * kPage, PROT_READ, O_RDWR, 0, 0},
      {"past the last page", 2 * kPage + 1, PROT_READ, O_RDWR, 0, EINVAL},
      {"from the second page", kPage, PROT_READ, O_RDWR, static_cast<off_t>(kPage), 0},
      {"offset inside a page", 1, PROT_READ, O_RDWR, 1, EINVAL},
      {"nothing", 0, PROT_READ, O_RDWR, 0, EINVAL},
      {"writable from a read-only descriptor", 1, PROT_READ | PROT_WRITE, O_RDONLY, 0, EACCES},
      {"readable from a read-only descriptor", 1, PROT_READ, O_RDONLY, 0, 0},
  };
  // err starts at -1, so a case where Map never set it cannot pass as 0. Only the successful
  // mappings are unmapped.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int err = -1;
    void *addr = Map(memory, c.length, c.prot, c.access, c.offset, &err);
    EXPECT_EQ(err, c.err);
    if (addr != nullptr) Unmap(addr);
  }
}

// Writing into a read-only mapping through CopyToUser returns EFAULT instead of faulting.
TEST_F(DeviceMemoryTest, AReadOnlyMappingCannotBeWritten) {
  DeviceMemory memory;
  ASSERT_EQ(memory.Open("", 16), 0);
  void *addr = Map(memory, 16, PROT_READ);
  ASSERT_NE(addr, nullptr);
  EXPECT_TRUE(boardsim::UserReadable(addr, 16));
  EXPECT_FALSE(boardsim::UserWritable(addr, 16));
  uint8_t byte = 1;
  EXPECT_EQ(CopyToUser(addr, &byte, 1), EFAULT);
  Unmap(addr);
}

// Fills each byte with its own index, truncated to 8 bits, and ignores the context pointer. Passed
// to Open, it sets byte 9 to 9 on a fresh memory.
void Count(uint8_t *data, size_t size, void *) {
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i);
}

// The first open finds no state, so Count fills the memory. When the inner scope ends, the file
// under the root exists, and the same name and size reopen with Persisted true and the 0x42
// intact. The 128-byte open passes no filler, so byte 9 shows the fill value 0xff.
TEST_F(DeviceMemoryTest, StateInTheRootOutlivesItsUser) {
  {
    DeviceMemory eeprom;
    ASSERT_EQ(eeprom.Open("eeprom", 256, 0xff, Count), 0);
    EXPECT_FALSE(eeprom.Persisted());
    EXPECT_EQ(eeprom.Data()[9], 9);
    eeprom.Data()[9] = 0x42;
  }
  EXPECT_TRUE(std::filesystem::exists(*root_ / "state/eeprom"));
  DeviceMemory again;
  ASSERT_EQ(again.Open("eeprom", 256, 0xff, Count), 0);
  EXPECT_TRUE(again.Persisted());
  EXPECT_EQ(again.Data()[9], 0x42);
  // Another size is another device: it starts afresh.
  DeviceMemory resized;
  ASSERT_EQ(resized.Open("eeprom", 128, 0xff), 0);
  EXPECT_FALSE(resized.Persisted());
  EXPECT_EQ(resized.Data()[9], 0xff);
}

TEST(UserMemory, BadPointersGiveEfaultInsteadOfACrash) {
  uint8_t buffer[64] = {};
  uint8_t source[64];
  memset(source, 7, sizeof source);
  // A PROT_NONE page serves as memory the program cannot read or write.
  void *unmapped = mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unmapped, MAP_FAILED);
  EXPECT_EQ(CopyFromUser(buffer, nullptr, 4), EFAULT);
  EXPECT_EQ(CopyFromUser(buffer, unmapped, 4), EFAULT);
  EXPECT_EQ(CopyToUser(unmapped, source, 4), EFAULT);
  // A record that runs off the end of its memory.
  auto *edge = static_cast<uint8_t *>(unmapped) - 8;
  EXPECT_FALSE(boardsim::UserReadable(edge, 16));
  EXPECT_EQ(CopyFromUser(buffer, source, sizeof buffer), 0);
  EXPECT_EQ(buffer[63], 7);
  // A zero-length copy succeeds without touching either side.
  EXPECT_EQ(CopyToUser(buffer, source, 0), 0);
  munmap(unmapped, kPage);
}

// In copies the program's record into the wrapper, -> works on that copy, and Out writes it back.
// A null pointer makes In return EFAULT.
TEST(UserMemory, RecordsCopyInAndOut) {
  struct Record {
    int a;
    int b;
  } record = {1, 2};
  boardsim::UserRecord<Record> copy(&record);
  ASSERT_EQ(copy.In(), 0);
  EXPECT_EQ(copy->b, 2);
  copy->a = 5;
  ASSERT_EQ(copy.Out(), 0);
  EXPECT_EQ(record.a, 5);
  boardsim::UserRecord<Record> bad(nullptr);
  EXPECT_EQ(bad.In(), EFAULT);
}

// The first check is made before O_NONBLOCK is set, the second after, on the same OpenFile. The
// result follows the descriptor's current flags.
TEST(Descriptors, NonblockingIsReadFromTheDescriptorNow) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  OpenFile file;
  file.fd = fds[0];
  EXPECT_FALSE(boardsim::Nonblocking(file));
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  EXPECT_TRUE(boardsim::Nonblocking(file));
  // KeepHigh returns a copy numbered 900 or above and closes fds[1]. Only fds[0] and the new
  // number are left to close.
  int high = boardsim::KeepHigh(fds[1]);
  EXPECT_GE(high, 900);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);  // the low number is free again
  close(fds[0]);
  close(high);
}

}  // namespace
