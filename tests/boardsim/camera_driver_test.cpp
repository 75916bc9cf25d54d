// The emulated camera asked what pixtake never asks: the requests it must
// refuse, a register written through pixtake's set_reg, and a dequeue on a
// non-blocking descriptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;
using nlohmann::json;

ToolRun Probe(const std::vector<std::string> &args, const std::vector<std::string> &sim = {}) {
  return RunTool("boardsim_probe", args, WithSim(sim));
}

void ExpectNothingClaimed(const ToolRun &run) {
  json exit = run.ExitRecord();
  ASSERT_FALSE(exit.is_null());
  EXPECT_EQ(exit["open"].size(), 0u) << exit.dump();
  EXPECT_EQ(exit["mappings"].size(), 0u) << exit.dump();
  EXPECT_EQ(exit["streaming"].size(), 0u) << exit.dump();
}

TEST(EmulatedCamera, RefusesWhatTheBoardDriverRefuses) {
  ToolRun run = Probe({"camera", "refusals"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "input 1: Invalid argument\n"
            "control 0x08000001: Invalid argument\n"
            "size control 2: Numerical result out of range\n"
            "640x240: Invalid argument\n"
            "RGBP: Invalid argument\n"
            "interlaced: Invalid argument\n"
            "user-pointer buffers: Invalid argument\n"
            "chip 0x42: Invalid argument\n"
            "match type 0: Invalid argument\n"
            "stream on without buffers: Invalid argument\n");
}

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
  ASSERT_EQ(dq.size(), 3u);
  EXPECT_EQ(dq[0]["sequence"], 0);
  EXPECT_EQ(dq[0]["bytesused"], 320 * 240 * 2);
  ExpectNothingClaimed(run);
}

}  // namespace
