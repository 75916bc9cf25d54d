// The emulated camera asked what pixtake never asks: the requests it must
// refuse, a register written through pixtake's set_reg, a dequeue on a
// non-blocking descriptor, and what a modern V4L2 client relies on (format
// adjustment, aliased mappings, close during a blocked dequeue, bad record
// pointers, a full descriptor table, a second file, poll, state kept in the
// root folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;
using nlohmann::json;

// Runs the probe program with the given arguments under the emulator, with the extra emulator
// options passed through WithSim.
ToolRun Probe(const std::vector<std::string> &args, const std::vector<std::string> &sim = {}) {
  return RunTool("boardsim_probe", args, WithSim(sim));
}

// The exit record lists what the process still held when it ended; every list must be empty, so no
// file, mapping or stream outlives the program.
void ExpectNothingClaimed(const ToolRun &run) {
  json exit = run.ExitRecord();
  ASSERT_FALSE(exit.is_null());
  EXPECT_EQ(exit["open"].size(), 0u) << exit.dump();
  EXPECT_EQ(exit["mappings"].size(), 0u) << exit.dump();
  EXPECT_EQ(exit["streaming"].size(), 0u) << exit.dump();
}

// Each line is one request the board driver rejects, compared in order with its exact errno text.
TEST(EmulatedCamera, RefusesWhatTheBoardDriverRefuses) {
  ToolRun run = Probe({"camera", "refusals"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "input 1: Invalid argument\n"
            "control 0x08000001: Invalid argument\n"
            "size control 2: Numerical result out of range\n"
            "output format: Invalid argument\n"
            "user-pointer buffers: Invalid argument\n"
            "chip 0x42: Invalid argument\n"
            "match type 0: Invalid argument\n"
            "stream on without buffers: Invalid argument\n");
}

// The read-modify-write turns 0x8f into 0x8a, clearing only bits 0 and 2; the call log must show
// exactly one register write carrying the new value.
TEST(EmulatedCamera, SetRegReplacesOnlyTheMaskedBits) {
  ToolRun run = Probe({"camera", "set_reg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "COM8 (0x13) current value = 0x8f\n"
            "COM8 (0x13) NEW value = 0x8a\n"
            "COM8 (0x13) current value = 0x8a\n");
  std::vector<json> writes = run.Calls("VIDIOC_DBG_S_REGISTER");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["match_type"], 2);
  EXPECT_EQ(writes[0]["match_chip"], 0x21);
  EXPECT_EQ(writes[0]["reg"], 0x13);
  EXPECT_EQ(writes[0]["val"], 0x8a);
}

TEST(EmulatedCamera, NonBlockingDequeueAnswersEagainUntilAFrameIsDue) {
  // At one frame per second the next frame is a second away, so a dequeue right after the first
  // finds nothing and answers EAGAIN.
  ToolRun run = Probe({"camera", "nonblocking"}, {"--camera-fps", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "format: ok\n"
            "buffers: ok\n"
            "queue: ok\n"
            "queue: ok\n"
            "queue again: Invalid argument\n"
            "stream on: ok\n"
            "first frame: ok\n"
            "second frame at once: Resource temporarily unavailable\n"
            "stream off: ok\n"
            "dequeue after stream off: Invalid argument\n");
  std::vector<json> dq = run.Calls("VIDIOC_DQBUF");
  // Three dequeues: the first frame, the EAGAIN one and the refused one after stream off; the
  // first carries sequence 0 and a full 320x240 frame at two bytes per pixel, 153600 bytes.
  ASSERT_EQ(dq.size(), 3u);
  EXPECT_EQ(dq[0]["sequence"], 0);
  EXPECT_EQ(dq[0]["bytesused"], 320 * 240 * 2);
  ExpectNothingClaimed(run);
}

}  // namespace

// Field 1 is V4L2_FIELD_NONE in every answer; unsupported formats and sizes fall back, so 100x90
// RGBP becomes 320x240 UYVY and 4000x3000 becomes 640x480.
TEST(EmulatedCamera, FormatsAreAdjustedToTheNearestTheSensorDelivers) {
  ToolRun run = Probe({"camera", "adjust"});
  EXPECT_EQ(run.status, 0);
  // The planar format's planes start on pages, so its size depends on them.
  const long page = sysconf(_SC_PAGESIZE);
  auto round = [page](long n) { return (n + page - 1) / page * page; };
  // The first two planes are each rounded up to a page and the last is not: with 4096-byte pages
  // that is 307200 + 155648 + 153600 = 616448.
  const long planar = round(640 * 480) + round(640 * 480 / 2) + 640 * 480 / 2;
  EXPECT_EQ(run.out,
            "640x240 UYVY: 640x480 UYVY field 1 bytesperline 1280 sizeimage 614400 colorspace 1\n"
            "100x90 RGBP any field: 320x240 UYVY field 1 bytesperline 640 sizeimage 153600 "
            "colorspace 1\n"
            "320x240 YUYV interlaced: 320x240 YUYV field 1 bytesperline 640 sizeimage 153600 "
            "colorspace 1\n"
            "4000x3000 422P: 640x480 422P field 1 bytesperline 640 sizeimage " +
                std::to_string(planar) +
                " colorspace 1\n"
                "320x240 BA81: 320x240 BA81 field 1 bytesperline 640 sizeimage 153600 colorspace "
                "8\n"
                "set 330x250 BA81: 320x240 BA81 field 1 bytesperline 640 sizeimage 153600 "
                "colorspace 8\n"
                "get: 320x240 BA81 field 1 bytesperline 640 sizeimage 153600 colorspace 8\n"
                "get output format: Invalid argument\n"
                "buffers: 2\n"
                "set with buffers: Device or resource busy\n"
                "buffers: 0\n"
                "set after freeing: 640x480 UYVY field 1 bytesperline 1280 sizeimage 614400 "
                "colorspace 1\n");
}

TEST(EmulatedCamera, TwoMappingsOfOneBufferAliasAndOutliveEachOther) {
  // The flat scene fills the frame with 77, which the probe reads through the mapping that
  // remains.
  ToolRun run = Probe({"camera", "mappings"}, {"--camera-scene", "flat:77"});
  EXPECT_EQ(run.status, 0);
  // 0x2001 is V4L2_BUF_FLAG_MAPPED together with V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC.
  EXPECT_EQ(run.out,
            "buffers: 1\n"
            "query: ok\n"
            "distinct addresses: yes\n"
            "written through one, read through two: 0x5a\n"
            "query while mapped twice: ok\n"
            "mapped flag: set\n"
            "unmap one: ok\n"
            "queue: ok\n"
            "stream on: ok\n"
            "dequeue: ok\n"
            "flags after dequeue: 0x2001\n"
            "first byte through two: 77\n"
            "stream off: ok\n"
            "free while mapped: ok\n"
            "first byte through two after freeing: 77\n"
            "unmap two: ok\n");
  ExpectNothingClaimed(run);
}

TEST(EmulatedCamera, CloseWakesADequeueWaitingInAnotherThread) {
  ToolRun run = Probe({"camera", "close_wakes"});
  EXPECT_EQ(run.status, 0);
  // The dequeue waiting in the other thread ends with EBADF once the main thread closes the
  // descriptor.
  EXPECT_EQ(run.out,
            "buffers: 1\n"
            "stream on: ok\n"
            "close: ok\n"
            "dequeue waiting during close: Bad file descriptor\n");
  ExpectNothingClaimed(run);
}

TEST(EmulatedCamera, RecordsThatCannotBeReadOrWrittenGiveEfault) {
  ToolRun run = Probe({"camera", "bad_pointers"});
  EXPECT_EQ(run.status, 0);
  // Every unreadable or unwritable record gives EFAULT rather than a crash or a partial answer;
  // only the last request, with its array in readable memory, succeeds.
  EXPECT_EQ(run.out,
            "capabilities at address 8: Bad address\n"
            "format across into a closed page: Bad address\n"
            "capabilities into read-only memory: Bad address\n"
            "controls array in a closed page: Bad address\n"
            "controls array readable: ok\n");
}

// An open needs the program's descriptor plus the emulator's three.
TEST(EmulatedCamera, OpensThatFindNoDescriptorLeaveNothingBehind) {
  // With one or two descriptors freed the open still fails, from three on it succeeds, and the
  // capture cycle afterwards shows that the failed opens claimed nothing.
  ToolRun run = Probe({"camera", "exhausted"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "open with no descriptor left: Too many open files\n"
            "open with 1 left: Too many open files\n"
            "open with 2 left: Too many open files\n"
            "open with 3 left: ok\n"
            "open with 4 left: ok\n"
            "buffers: 1\n"
            "queue: ok\n"
            "stream on: ok\n"
            "dequeue: ok\n"
            "stream off: ok\n");
  ExpectNothingClaimed(run);
}

TEST(EmulatedCamera, TheQueueBelongsToOneFileAndPriorityGuardsSettings) {
  ToolRun run = Probe({"camera", "two_files"});
  EXPECT_EQ(run.status, 0);
  // The second file reads the first file's format but is refused the queue and, once the first
  // holds record priority, control changes; after the first closes it gets buffers.
  EXPECT_EQ(run.out,
            "first sets 320x240 YUYV: ok\n"
            "second gets: 320x240 YUYV field 1 bytesperline 640 sizeimage 153600 colorspace 1\n"
            "first requests buffers: 2\n"
            "second requests buffers: Device or resource busy\n"
            "second queues: Device or resource busy\n"
            "second streams: Device or resource busy\n"
            "second queries: ok\n"
            "first takes record priority: ok\n"
            "second sets a control: Device or resource busy\n"
            "second reads priority: ok\n"
            "priority: 3\n"
            "second asks for record priority: Device or resource busy\n"
            "first closes: ok\n"
            "second requests buffers: 2\n");
  ExpectNothingClaimed(run);
}

TEST(EmulatedCamera, PollSeesFramesAndEventsWhenTheyAreThere) {
  // Five frames per second keeps the wait for the next frame short but measurable, so the
  // immediate poll sees nothing and the blocking poll sees POLLIN.
  ToolRun run = Probe({"camera", "readiness"}, {"--camera-fps", "5"});
  EXPECT_EQ(run.status, 0);
  // POLLPRI (0x2) marks the event; type 3 is V4L2_EVENT_CTRL and changes 1 is
  // V4L2_EVENT_CTRL_CH_VALUE.
  EXPECT_EQ(run.out,
            "buffers: 1\n"
            "queue: ok\n"
            "stream on: ok\n"
            "dequeue the first frame: ok\n"
            "queue again: ok\n"
            "poll at once: 0x0\n"
            "poll until the frame: 0x1\n"
            "dequeue: ok\n"
            "poll with nothing queued: 0x0\n"
            "stream off: ok\n"
            "subscribe: ok\n"
            "poll without events: 0x0\n"
            "another file changes the control: ok\n"
            "poll with an event: 0x2\n"
            "dequeue event: ok\n"
            "event: type 3 id 0x981900 changes 1 pending 0, the new value\n"
            "poll after the event: 0x0\n"
            "dequeue another event: No such file or directory\n");
}

TEST(EmulatedCamera, SensorStateOutlivesTheProcessInTheRootFolder) {
  ToolRun first = Probe({"camera", "set_qvga"});
  EXPECT_EQ(first.out, "set: ok\n");
  // Reusing the first run's root folder carries the control and the register value that goes with
  // it into a new process; a fresh root reads the defaults instead.
  ToolRun same_root = Probe({"camera", "get_qvga"}, {"--root", first.root.string()});
  EXPECT_EQ(same_root.out, "get: ok\nread COM7: ok\nvalue 1, COM7 0x40, size 1\n");
  ToolRun fresh = Probe({"camera", "get_qvga"});
  EXPECT_EQ(fresh.out, "get: ok\nread COM7: ok\nvalue 0, COM7 0x00, size 1\n");
}
