// The emulated timer and GPIO drivers on their own, through a probe that
// issues the requests a test names: what each request accepts and refuses,
// state kept per device, and a GPIO input that follows its timer output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;
using nlohmann::json;
using Strings = std::vector<std::string>;

ToolRun Probe(const Strings &ops, const Strings &sim = {}) {
  return RunTool("boardsim_probe", ops, WithSim(sim));
}

TEST(TimerDriver, StartsChangesAndStopsOnlyWhatTheRulesAllow) {
  ToolRun run =
      Probe({"open", "timer", "add", "3", "0",    "10", "1", "add",   "3", "0",    "10", "1", "add",
             "3",    "2",     "10",  "1", "add",  "3",  "1", "10",    "0", "freq", "3",  "1", "20",
             "1",    "rem",   "3",   "1", "freq", "3",  "0", "20",    "1", "freq", "3",  "0", "20",
             "0",    "rem",   "3",   "0", "rem",  "3",  "0", "close", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "open -> 3\n"
            "add -> 0\n"
            "add -> -1 EBUSY\n"    // already started
            "add -> -1 EINVAL\n"   // no channel 2
            "add -> -1 EINVAL\n"   // ratio 0
            "freq -> -1 EINVAL\n"  // not started
            "rem -> -1 EINVAL\n"
            "freq -> 0\n"
            "freq -> -1 EINVAL\n"  // ratio 0
            "rem -> 0\n"
            "rem -> -1 EINVAL\n"  // stopped already
            "close -> 0\n");
  std::vector<json> adds = run.Calls("PXAIOCTMR_ADDCO");
  ASSERT_EQ(adds.size(), 4u);
  EXPECT_EQ(adds[0]["channel"], 0);
  EXPECT_EQ(adds[0]["frequency"], 10);
  EXPECT_EQ(adds[0]["ratio"], 1);
  EXPECT_TRUE(adds[0].contains("start_mono_ns") && adds[0].contains("start_realtime_ns"));
  EXPECT_EQ(adds[3]["ratio"], 0);
  EXPECT_EQ(run.Calls("PXAIOCTMR_FREQCO").at(2)["frequency"], 20);
  EXPECT_EQ(run.Calls("PXAIOCTMR_REMCO").at(1)["channel"], 0);
  EXPECT_EQ(run.ExitRecord()["channels"], json::array());
}

TEST(TimerDriver, ChannelsBelongToTheDeviceNotToADescriptor) {
  ToolRun run = Probe({"open", "timer", "open", "timer", "add",   "3",   "0",     "10", "1",
                       "add",  "4",     "0",    "10",    "1",     "rem", "4",     "0",  "add",
                       "3",    "1",     "5",    "1",     "close", "3",   "close", "4"});
  EXPECT_EQ(run.out,
            "open -> 3\nopen -> 4\nadd -> 0\nadd -> -1 EBUSY\nrem -> 0\nadd -> 0\n"
            "close -> 0\nclose -> 0\n");
  // Closing does not stop a channel: the exit record shows it still running.
  EXPECT_EQ(run.ExitRecord()["channels"], json::array({1}));
}

TEST(GpioDriver, AddsReadsAndRemovesInputsOfTheDevice) {
  ToolRun run =
      Probe({"open",    "gpio",    "open", "gpio",    "gpioadd", "3",     "17",      "1",
             "gpioadd", "4",       "17",   "1",       "gpioadd", "3",     "5",       "2",
             "gpioadd", "3",       "121",  "1",       "gpioadd", "3",     "-1",      "1",
             "gpioget", "3",       "5",    "gpioget", "4",       "17",    "gpiorem", "3",
             "17",      "gpioget", "3",    "17",      "gpiorem", "3",     "17",      "gpioadd",
             "4",       "20",      "1",    "close",   "3",       "close", "4"});
  EXPECT_EQ(run.out,
            "open -> 3\nopen -> 4\n"
            "gpioadd -> 0\nlevel 0\n"
            "gpioadd -> -1 EBUSY\n"   // added through the other descriptor
            "gpioadd -> -1 EINVAL\n"  // mode 2
            "gpioadd -> -1 EINVAL\n"  // beyond GPIO 120
            "gpioadd -> -1 EINVAL\n"
            "gpioget -> -1 EINVAL\n"  // never added
            "gpioget -> 0\nlevel 0\n"
            "gpiorem -> 0\n"
            "gpioget -> -1 EINVAL\n"
            "gpiorem -> 0\n"  // releasing again is harmless
            "gpioadd -> 0\nlevel 0\n"
            "close -> 0\nclose -> 0\n");
  std::vector<json> adds = run.Calls("PXAIOCGPIOADD");
  EXPECT_EQ(adds.at(2)["mode"], 2);
  EXPECT_EQ(adds.at(0)["level"], 0);
  std::vector<json> removals = run.Calls("PXAIOCGPIOREM");
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(removals[0]["gpio"], 17);
  EXPECT_EQ(removals[0]["mode"], 1);
  EXPECT_EQ(removals[0]["released"], true);
  EXPECT_EQ(removals[1]["released"], false);
  EXPECT_EQ(run.ExitRecord()["gpios"], json::array({20}));
}

TEST(GpioDriver, HeldWiredAndUnwiredInputs) {
  ToolRun run =
      Probe({"open", "gpio", "gpioadd", "3", "5", "1", "gpioadd", "3", "6", "1", "gpioadd", "3",
             "7",    "1",    "gpioadd", "3", "8", "1", "gpioadd", "3", "9", "1"},
            {"--gpio", "5=1", "--gpio", "6=0", "--wire", "8=1", "--wire", "9=0", "--gpio", "9=1"});
  EXPECT_EQ(run.out,
            "open -> 3\n"
            "gpioadd -> 0\nlevel 1\n"    // held high
            "gpioadd -> 0\nlevel 0\n"    // held low
            "gpioadd -> 0\nlevel 0\n"    // not wired
            "gpioadd -> 0\nlevel 0\n"    // wired to a stopped output
            "gpioadd -> 0\nlevel 1\n");  // holding overrides wiring
}

TEST(GpioDriver, WiredInputFollowsItsTimerOutput) {
  ToolRun run =
      Probe({"open", "timer", "open", "gpio", "gpioadd", "4", "17",      "1", "add", "3", "0",
             "20",   "1",     "wait", "4",    "17",      "1", "wait",    "4", "17",  "0", "wait",
             "4",    "17",    "1",    "rem",  "3",       "0", "gpioget", "4", "17"});
  EXPECT_EQ(run.out,
            "open -> 3\nopen -> 4\ngpioadd -> 0\nlevel 0\nadd -> 0\n"
            "wait -> 0\nwait -> 0\nwait -> 0\n"
            "rem -> 0\ngpioget -> 0\nlevel 0\n");  // a stopped output reads low
}

TEST(TimerDriver, FrequencyChangeKeepsThePhase) {
  // 1 Hz is high from 0.5 s to 1 s; frequency 0 then holds the level it had.
  ToolRun run = Probe({"open",    "timer", "open", "gpio", "gpioadd", "4", "17",   "1",     "add",
                       "3",       "0",     "1",    "1",    "wait",    "4", "17",   "1",     "freq",
                       "3",       "0",     "0",    "1",    "gpioget", "4", "17",   "sleep", "200",
                       "gpioget", "4",     "17",   "freq", "3",       "0", "1000", "1"});
  EXPECT_EQ(run.out,
            "open -> 3\nopen -> 4\ngpioadd -> 0\nlevel 0\nadd -> 0\nwait -> 0\nfreq -> 0\n"
            "gpioget -> 0\nlevel 1\ngpioget -> 0\nlevel 1\nfreq -> 0\n");
  std::vector<json> changes = run.Calls("PXAIOCTMR_FREQCO");
  ASSERT_EQ(changes.size(), 2u);
  // Half-periods run: one and a bit at the first change, the same at the
  // second, since none passed at frequency 0.
  double phase = changes[0]["phase"].get<double>();
  EXPECT_GE(phase, 1.0);
  EXPECT_LT(phase, 2.0);
  EXPECT_DOUBLE_EQ(changes[1]["phase"].get<double>(), phase);
}

TEST(GpioDriverOptions, RunnerRefusesBadWiring) {
  for (const Strings &option :
       {Strings{"--wire", "17=2"}, Strings{"--wire", "121=0"}, Strings{"--wire", "17"},
        Strings{"--gpio", "-1=1"}, Strings{"--gpio", "5=-1"}, Strings{"--gpio", "5=x"}}) {
    SCOPED_TRACE(option[0] + " " + option[1]);
    Strings args = option;
    args.insert(args.end(), {"--", "true"});
    ToolRun run = boardtest::RunBoardsim(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(option[0] + " " + option[1] + ": "), std::string::npos) << run.err;
  }
}

}  // namespace
