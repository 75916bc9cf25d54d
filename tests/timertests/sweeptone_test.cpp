// sweeptone end to end on the emulated timer driver: the frequencies it sends
// are read back from the device trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunSpec;
using boardtest::RunTogether;
using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;
using nlohmann::json;
using Strings = std::vector<std::string>;

// Printed first by every run, usage errors included.
const std::string kBanner =
    "\n\n   ***   sweeptone   ***\n\nMultichannel test for PXA TIMER driver\n\n";
// Expected on standard output, not standard error, for a wrong argument count.
const std::string kUsage =
    "Error. Call syntax is: sweeptone freq_min freq_max freq_step step_delay duration\n"
    "   freq_min is the output minimum frequency in Hertz\n"
    "   freq_max is the output maximum frequency in Hertz\n"
    "   freq_step is the frequency increment in Hertz every step_delay\n"
    "   step_delay is the delay in microseconds between frequency increments\n"
    "   duration is the test duration in seconds\n";

// The frequency of each sweep step, checking that every step sets channel 0
// and then channel 1 to the same value.
std::vector<long long> SweepFrequencies(const ToolRun &run) {
  // Pairs the changes in trace order: records 0 and 1 form the first step, 2 and 3 the second. The
  // i + 1 bound drops an odd last record, such as a step cut off between its two channels, and
  // each step is recorded by its channel-0 frequency.
  std::vector<json> changes = run.Calls("PXAIOCTMR_FREQCO");
  std::vector<long long> steps;
  for (size_t i = 0; i + 1 < changes.size(); i += 2) {
    EXPECT_EQ(changes[i]["channel"], 0);
    EXPECT_EQ(changes[i + 1]["channel"], 1);
    EXPECT_EQ(changes[i]["frequency"], changes[i + 1]["frequency"]);
    EXPECT_EQ(changes[i]["ratio"], 1);
    steps.push_back(changes[i]["frequency"].get<long long>());
  }
  return steps;
}

// An exit record without "channels" counts as none left.
json ChannelsLeft(const ToolRun &run) { return run.ExitRecord().value("channels", json::array()); }

TEST(SweeptoneUsage, WrongArgumentCountsPrintTheSyntaxBeforeAnyOpen) {
  // Zero, four and six arguments, around the five required.
  for (const Strings &args : {Strings{}, Strings{"100", "300", "100", "1000"},
                              Strings{"100", "300", "100", "1000", "1", "7"}}) {
    SCOPED_TRACE(args.size());
    ToolRun run = RunTool("sweeptone", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + kUsage);
    EXPECT_EQ(run.err, "");
    // No open at all, so the count is checked before the device is touched.
    EXPECT_TRUE(run.Calls("open").empty());
  }
}

TEST(Sweeptone, SweepsBothChannelsBetweenTheLimits) {
  // Derived from the cases: each step adds freq_step; a result above freq_max becomes freq_max and
  // a result below freq_min becomes freq_min, the minimum applied last, and either clamp reverses
  // the step. For 100 250 100: 100, 200, 300 becomes 250 and reverses, 150, 50 becomes 100 and
  // reverses, 200. When a limit is reached exactly, the next step overshoots it and repeats the
  // limit, as in 300, 300. A minimum above the maximum wins, so 300 100 50 stays at 300.
  struct Case {
    const char *what;
    Strings limits;  // freq_min freq_max freq_step
    std::vector<long long> first_steps;
  } cases[] = {
      {"limit reached exactly",
       {"100", "300", "100"},
       {100, 200, 300, 300, 200, 100, 100, 200, 300}},
      {"limit passed", {"100", "250", "100"}, {100, 200, 250, 150, 100, 200, 250, 150}},
      {"downward first", {"100", "300", "-100"}, {100, 100, 200, 300, 300, 200}},
      {"no step", {"100", "300", "0"}, {100, 100, 100, 100, 100}},
      {"minimum above maximum", {"300", "100", "50"}, {300, 300, 300, 300, 300}},
      // 60 - 120 lies below zero: it must clamp up to the minimum, not wrap
      // to a huge frequency that clamps down to the maximum.
      {"step past zero", {"50", "300", "-120"}, {50, 50, 170, 290, 300, 180, 60, 50, 170, 290}},
      {"minimum 0", {"0", "300", "-100"}, {0, 0, 100, 200, 300, 300, 200, 100, 0, 0}},
  };
  std::vector<Strings> args;
  for (const Case &c : cases) {
    args.push_back(c.limits);
    // Every case adds a step_delay of 5000 us and a duration of 1 s; the open line echoes the
    // delay.
    args.back().insert(args.back().end(), {"5000", "1"});
  }
  // All seven sweep at once, so the test takes about one second instead of seven.
  std::vector<ToolRun> runs = RunTogether("sweeptone", args);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = runs[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kBanner + "/dev/pxa-timer open succeeded.5000\n" +
                           "CHOUT outputs frequency changes between " + c.limits[0] + " and " +
                           c.limits[1] + " Hz during 1 seconds.\n");
    std::vector<long long> steps = SweepFrequencies(run);
    // The number of steps in a second depends on machine speed, so only a prefix is compared, and
    // it must exist in full.
    ASSERT_GE(steps.size(), c.first_steps.size());
    steps.resize(c.first_steps.size());
    EXPECT_EQ(steps, c.first_steps);
    // Both channels start at freq_min, compared as text with the argument.
    for (const json &add : run.Calls("PXAIOCTMR_ADDCO")) {
      EXPECT_EQ(std::to_string(add["frequency"].get<long long>()), c.limits[0]);
    }
    EXPECT_EQ(ChannelsLeft(run), json::array());
  }
}

TEST(Sweeptone, DurationZeroSweepsUntilTheSecondChanges) {
  // Duration 0 still sweeps, so at least two frequency changes, one step of both channels, are
  // required.
  ToolRun run = RunTool("sweeptone", {"100", "300", "100", "1000", "0"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kBanner +
                         "/dev/pxa-timer open succeeded.1000\n"
                         "CHOUT outputs frequency changes between 100 and 300 Hz during 0 "
                         "seconds.\n");
  Strings sequence = run.Sequence();
  // At least nine: three calls at the head, four at the tail and one step's two changes.
  ASSERT_GE(sequence.size(), 9u);
  EXPECT_EQ(Strings(sequence.begin(), sequence.begin() + 3),
            (Strings{"open", "PXAIOCTMR_ADDCO", "PXAIOCTMR_ADDCO"}));
  EXPECT_EQ(Strings(sequence.end() - 4, sequence.end()),
            (Strings{"PXAIOCTMR_REMCO", "PXAIOCTMR_REMCO", "close", "exit"}));
  std::vector<json> changes = run.Calls("PXAIOCTMR_FREQCO");
  ASSERT_GE(changes.size(), 2u);
  // Exactly seven calls are not frequency changes (open, two adds, two removals, close, exit), so
  // nothing else happens during the sweep.
  EXPECT_EQ(changes.size() + 7, sequence.size());
  // Within the second the sweep started in, give or take a slow machine.
  EXPECT_LT(changes.back()["t"].get<double>() - changes.front()["t"].get<double>(),
            boardtest::OnBoard() ? 3.0 : 1.5);
  std::vector<json> adds = run.Calls("PXAIOCTMR_ADDCO");
  std::vector<json> removals = run.Calls("PXAIOCTMR_REMCO");
  for (int channel = 0; channel < 2; ++channel) {
    // The first add is channel 0 and the second channel 1, each at freq_min 100 with ratio 1;
    // removals follow the same order.
    EXPECT_EQ(adds[channel]["channel"], channel);
    EXPECT_EQ(adds[channel]["frequency"], 100);
    EXPECT_EQ(adds[channel]["ratio"], 1);
    EXPECT_EQ(removals.at(channel)["channel"], channel);
  }
  EXPECT_EQ(ChannelsLeft(run), json::array());
  // Nothing is listed under "open" at exit.
  EXPECT_EQ(run.ExitRecord()["open"], json::array());
}

TEST(Sweeptone, FailuresReleaseEveryChannelStartedAndExitWithStatus1) {
  const std::string kOpened = kBanner + "/dev/pxa-timer open succeeded.1000\n";
  const std::string kSweeping =
      kOpened + "CHOUT outputs frequency changes between 100 and 300 Hz during 1 seconds.\n";
  // Each "--fail" makes the emulator refuse a call. The data show that #n selects the request's
  // nth call: #2 of PXAIOCTMR_ADDCO finds channel 0 already added, and #3 of PXAIOCTMR_FREQCO is
  // channel 0 of the second step, which is why head ends with three changes.
  struct Case {
    const char *fail;
    std::string out;
    std::string err;
    Strings head;  // the calls up to the first frequency change or the close
    Strings tail;  // the calls from the removals on
    bool whole;    // nothing between head and tail
    // After a refused removal, the exit record still lists that channel: 0 for #1, 1 for #2.
    json channels_left;
  } cases[] = {
      {"open:/dev/pxa-timer=ENODEV",
       kBanner + "/dev/pxa-timer\n",
       "open failed: No such device\n",
       {"open"},
       {"exit"},
       true,
       json::array()},
      {"PXAIOCTMR_ADDCO#1=EBUSY",
       kOpened,
       "ioctl PXAIOCTMR_ADDCO: : Device or resource busy\n",
       {"open", "PXAIOCTMR_ADDCO"},
       {"close", "exit"},
       true,
       json::array()},
      // Channel 0 is running by then and must be stopped.
      {"PXAIOCTMR_ADDCO#2=EBUSY",
       kOpened,
       "ioctl PXAIOCTMR_ADDCO: : Device or resource busy\n",
       {"open", "PXAIOCTMR_ADDCO", "PXAIOCTMR_ADDCO"},
       {"PXAIOCTMR_REMCO", "close", "exit"},
       true,
       json::array()},
      // The failing step skips channel 1, then both are removed.
      {"PXAIOCTMR_FREQCO#3=EIO",
       kSweeping,
       "ioctl PXAIOCTMR_FREQCO: : Input/output error\n",
       {"open", "PXAIOCTMR_ADDCO", "PXAIOCTMR_ADDCO", "PXAIOCTMR_FREQCO", "PXAIOCTMR_FREQCO",
        "PXAIOCTMR_FREQCO"},
       {"PXAIOCTMR_REMCO", "PXAIOCTMR_REMCO", "close", "exit"},
       true,
       json::array()},
      // A refused removal does not keep the other channel running.
      {"PXAIOCTMR_REMCO#1=EIO",
       kSweeping,
       "ioctl PXAIOCTMR_REMCO: : Input/output error\n",
       {"open", "PXAIOCTMR_ADDCO", "PXAIOCTMR_ADDCO", "PXAIOCTMR_FREQCO"},
       {"PXAIOCTMR_REMCO", "PXAIOCTMR_REMCO", "close", "exit"},
       false,
       json::array({0})},
      {"PXAIOCTMR_REMCO#2=EIO",
       kSweeping,
       "ioctl PXAIOCTMR_REMCO: : Input/output error\n",
       {"open", "PXAIOCTMR_ADDCO", "PXAIOCTMR_ADDCO", "PXAIOCTMR_FREQCO"},
       {"PXAIOCTMR_REMCO", "PXAIOCTMR_REMCO", "close", "exit"},
       false,
       json::array({1})},
  };
  std::vector<Strings> args;
  std::vector<RunSpec> how;
  for (const Case &c : cases) {
    // The same arguments for every case, so each sweeping run prints the same start line,
    // kSweeping.
    args.push_back({"100", "300", "100", "1000", "1"});
    how.push_back(WithSim({"--fail", c.fail}));
  }
  std::vector<ToolRun> runs = RunTogether("sweeptone", args, how);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = runs[i];
    SCOPED_TRACE(c.fail);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    Strings sequence = run.Sequence();
    ASSERT_GE(sequence.size(), c.head.size() + c.tail.size());
    EXPECT_EQ(Strings(sequence.begin(), sequence.begin() + c.head.size()), c.head);
    EXPECT_EQ(Strings(sequence.end() - c.tail.size(), sequence.end()), c.tail);
    // A refused removal happens after a sweep of timing-dependent length, so for those cases only
    // the ends of the sequence are compared.
    if (c.whole) {
      EXPECT_EQ(sequence.size(), c.head.size() + c.tail.size());
    }
    EXPECT_EQ(ChannelsLeft(run), c.channels_left);
    EXPECT_EQ(run.ExitRecord()["open"], json::array());
  }
}

// Numbers as the board's C library reads them (32-bit long): text beyond 32
// bits saturates, so the host build sweeps what the board sweeps.
TEST(Sweeptone, ReadsNumbersAsTheBoardDoes) {
  // Parsing skips leading spaces and stops at the first character that is not part of the number,
  // so " 100abc" is 100, "+300" is 300 and "1e2" is 1, giving 100, 101, 102, 103. "4294967296"
  // saturates to 2147483647, and as a minimum above the maximum 300 it holds every step there.
  struct Case {
    Strings args;
    const char *limits;  // as the start line prints them
    std::vector<long long> first_steps;
  } cases[] = {
      {{"4294967296", "300", "100", "1000", "0"},
       "2147483647 and 300",
       {2147483647, 2147483647, 2147483647}},
      {{"100", "4294967296", "-4294967296", "1000", "0"},
       "100 and 2147483647",
       {100, 100, 2147483647, 100, 2147483647}},
      {{" 100abc", "+300", "1e2", "1000", "0"}, "100 and 300", {100, 101, 102, 103}},
  };
  std::vector<Strings> args;
  for (const Case &c : cases) args.push_back(c.args);
  std::vector<ToolRun> runs = RunTogether("sweeptone", args);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = runs[i];
    // Prints the whole argument list, so a failing case shows which one it was.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + "/dev/pxa-timer open succeeded.1000\n" +
                           "CHOUT outputs frequency changes between " + c.limits +
                           " Hz during 0 seconds.\n");
    std::vector<long long> steps = SweepFrequencies(run);
    ASSERT_GE(steps.size(), c.first_steps.size());
    steps.resize(c.first_steps.size());
    EXPECT_EQ(steps, c.first_steps);
  }
}

// Ctrl-C or SIGTERM in the middle of a long step delay (2147483647 us, the
// board's reading of 4294967296) ends the sweep at once: both outputs are
// removed, the device closed, and the exit status is a normal end's.
TEST(Sweeptone, StopSignalsEndTheSweepDuringItsSleep) {
  const int signals[] = {SIGINT, SIGTERM};
  // 100000000 us is 100 s; "4294967296" reads as 2147483647 us, as the open line prints it. A
  // duration of 1000 s leaves the signal as the only way the run can end in time.
  const char *delays[] = {"100000000", "4294967296"};
  const char *printed[] = {"100000000", "2147483647"};
  std::vector<Strings> args;
  std::vector<RunSpec> how;
  for (int i = 0; i < 2; ++i) {
    args.push_back({"100", "300", "100", delays[i], "1000"});
    RunSpec run;
    // The signal goes 1000 ms after the trace first shows a channel being added, so the tool's
    // handler is in place. The 60 s timeout fails a missed signal sooner than the default would.
    run.sigint_after_ms = 1000;
    run.stop_after_request = "PXAIOCTMR_ADDCO";
    run.stop_signal = signals[i];
    run.timeout_ms = 60000;
    how.push_back(run);
  }
  std::vector<ToolRun> runs = RunTogether("sweeptone", args, how);
  for (int i = 0; i < 2; ++i) {
    const ToolRun &run = runs[i];
    SCOPED_TRACE(signals[i] == SIGINT ? "SIGINT" : "SIGTERM");
    EXPECT_FALSE(run.timed_out);
    // Signal 0 and status 0: the tool catches the signal and ends normally.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kBanner + "/dev/pxa-timer open succeeded." + printed[i] + "\n" +
                           "CHOUT outputs frequency changes between 100 and 300 Hz during "
                           "1000 seconds.\n");
    // Exactly one step of two changes, so the signal ended the first sleep.
    EXPECT_EQ(run.Sequence(),
              (Strings{"open", "PXAIOCTMR_ADDCO", "PXAIOCTMR_ADDCO", "PXAIOCTMR_FREQCO",
                       "PXAIOCTMR_FREQCO", "PXAIOCTMR_REMCO", "PXAIOCTMR_REMCO", "close", "exit"}));
    EXPECT_EQ(ChannelsLeft(run), json::array());
    EXPECT_EQ(run.ExitRecord()["open"], json::array());
  }
}

// Both streams on one pipe, as on a terminal: each error comes after what was
// printed before it.
TEST(Sweeptone, ErrorsFollowTheOutputBeforeThemOnOneStream) {
  const std::string opened = kBanner + "/dev/pxa-timer open succeeded.1000\n";
  struct Case {
    const char *fail;
    std::string out;
  } cases[] = {
      {"open:/dev/pxa-timer=ENODEV", kBanner + "/dev/pxa-timer\nopen failed: No such device\n"},
      {"PXAIOCTMR_ADDCO#2=EBUSY", opened + "ioctl PXAIOCTMR_ADDCO: : Device or resource busy\n"},
      {"PXAIOCTMR_FREQCO#3=EIO",
       opened + "CHOUT outputs frequency changes between 100 and 300 Hz during 1 seconds.\n" +
           "ioctl PXAIOCTMR_FREQCO: : Input/output error\n"},
      {"PXAIOCTMR_REMCO#2=EIO",
       opened + "CHOUT outputs frequency changes between 100 and 300 Hz during 0 seconds.\n" +
           "ioctl PXAIOCTMR_REMCO: : Input/output error\n"},
  };
  std::vector<Strings> args;
  std::vector<RunSpec> how;
  for (const Case &c : cases) {
    // Only the frequency-change failure needs a sweep of one second; the others run with duration
    // 0.
    const bool sweeps = std::string(c.fail).find("FREQCO") != std::string::npos;
    args.push_back({"100", "300", "100", "1000", sweeps ? "1" : "0"});
    how.push_back(WithSim({"--fail", c.fail}));
    // Both streams share one pipe, so each error's place among the printed lines is part of the
    // compared string.
    how.back().merge_stderr = true;
  }
  std::vector<ToolRun> runs = RunTogether("sweeptone", args, how);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].fail);
    EXPECT_EQ(runs[i].status, 1);
    EXPECT_EQ(runs[i].out, cases[i].out);
  }
}

}  // namespace
