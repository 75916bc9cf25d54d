// tickwatch end to end on the emulated timer and GPIO drivers, the GPIO input
// wired to the timer output, so the watcher sees the edges in real time.
// Timing is never checked to the microsecond: the machine may be busy and
// qemu is slow, so the checks are on order, alternation and counts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using boardtest::RunSpec;
using boardtest::RunTogether;
using boardtest::RunTool;
using boardtest::ToolRun;
using nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kBanner =
    "\n\n   ***   tickwatch   ***\n\nLow frequency test for PXA TIMER driver\n\n";
const std::string kEndBanner = "\n\n   ***   End of tickwatch   ***\n\n";
const std::string kUsage =
    "Error. Call syntax is: tickwatch TIMER_number frequency ratio GPIO\n"
    "   TIMER_number is the TIMER output number between 0 and 1\n"
    "   frequency is the TIMER frequency in Hertz\n"
    "   ratio divides frequency to get sub Hertz operation\n"
    "   GPIO is the input used to check transitions of timer output\n";
const std::string kWatcherEnd = "thread_check_output END.\n";

// Ctrl-C a while after the timer output started (the SIGINT handler is in
// place before it starts): long enough for the watcher to see a few edges
// at 40 Hz, on a busy machine too, and in qemu.
RunSpec Interrupted(Strings sim = {}, int after_ms = 0) {
  RunSpec run;
  run.sim = std::move(sim);
  run.sigint_after_ms = after_ms > 0 ? after_ms : boardtest::OnBoard() ? 600 : 300;
  run.stop_after_request = "PXAIOCTMR_ADDCO";
  return run;
}

struct Change {
  long long microseconds;  // wall clock
  int gpio;
  bool set;
};

// The watcher's timestamped lines, in output order.
std::vector<Change> Changes(const std::string &out) {
  std::vector<Change> changes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    long seconds = 0;
    int micros = 0;
    int gpio = 0;
    char what[16] = {};
    int used = 0;
    if (sscanf(line.c_str(), "%ld.%6d GPIO %d %15[a-z].%n", &seconds, &micros, &gpio, what,
               &used) == 4 &&
        static_cast<size_t>(used) == line.size()) {
      EXPECT_EQ(line.find('.') + 7, line.find(" GPIO")) << "six digits of microseconds: " << line;
      EXPECT_TRUE(std::string(what) == "set" || std::string(what) == "cleared") << line;
      changes.push_back({seconds * 1000000LL + micros, gpio, std::string(what) == "set"});
    }
  }
  return changes;
}

// The initial state the watcher printed ("0" or "1"), or "" if none.  It
// writes the text and the state separately, so lines of the main thread may
// come between them; none of those is a bare digit.
std::string InitialState(const std::string &out, int gpio) {
  const std::string text = "GPIO " + std::to_string(gpio) + " initial input state = ";
  size_t at = out.find(text);
  if (at == std::string::npos) return "";
  std::istringstream rest(out.substr(at + text.size()));
  std::string line;
  while (std::getline(rest, line)) {
    if (line == "0" || line == "1") return line;
  }
  return "";
}

json Left(const ToolRun &run, const char *what) {
  return run.ExitRecord().value(what, json::array());
}

// The watcher's end comes before the program's end banner.
void ExpectWatcherEndsFirst(const std::string &out) {
  size_t watcher_end = out.find(kWatcherEnd);
  ASSERT_NE(watcher_end, std::string::npos);
  size_t end_banner = out.find(kEndBanner);
  if (end_banner != std::string::npos) {
    EXPECT_LT(watcher_end, end_banner);
  }
}

TEST(TickwatchUsage, ArgumentErrorsPrintTheSyntaxBeforeAnyOpen) {
  const Strings cases[] = {
      {},
      {"0", "2", "1"},
      {"0", "2", "1", "17", "5"},
      {"2", "2", "1", "17"},   // above the highest output
      {"-1", "2", "1", "17"},  // negative, so above it as unsigned
      {"0", "2", "0", "17"},   // ratio 0
  };
  for (const Strings &args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ToolRun run = RunTool("tickwatch", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + kUsage);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.Calls("open").empty());
  }
}

TEST(Tickwatch, PrintsTheOutputFrequencyAndToggleTimeInSinglePrecision) {
  struct Case {
    Strings args;
    unsigned channel;
    unsigned long long ratio;  // as the driver receives it
    const char *frequency_text;
    const char *toggle_text;
  } cases[] = {
      {{"x", "1", "10", "17"}, 0, 10, "0.100000", "5.000000"},  // not a number: output 0
      {{"1", "1000", "1", "18"}, 1, 1, "1000.000000", "0.000500"},
      {{"0", "0", "1", "17"}, 0, 1, "0.000000", "inf"},
      {{"0", "1", "-1", "17"}, 0, 4294967295ULL, "0.000000", "2147483648.000000"},
  };
  std::vector<Strings> args;
  for (const Case &c : cases) args.push_back(c.args);
  std::vector<ToolRun> results =
      RunTogether("tickwatch", args, std::vector<RunSpec>(args.size(), Interrupted()));
  for (size_t i = 0; i < results.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = results[i];
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The watcher's lines may come between these.
    const std::string lines[] = {
        "/dev/pxa-timer open succeeded.\n",
        "TIMER" + std::to_string(c.channel) + " outputs signal at " + c.frequency_text +
            "Hz. CTRL-C to stop the test.\n",
        "Check GPIO " + c.args[3] + " toggles every " + c.toggle_text + " second(s).\n"};
    size_t at = 0;
    for (const std::string &line : lines) {
      at = run.out.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << " in order in\n" << run.out;
    }
    std::vector<json> adds = run.Calls("PXAIOCTMR_ADDCO");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["channel"], c.channel);
    EXPECT_EQ(std::to_string(adds[0]["frequency"].get<long long>()), c.args[1]);
    EXPECT_EQ(adds[0]["ratio"], c.ratio);
    EXPECT_EQ(run.Calls("PXAIOCTMR_REMCO").at(0)["channel"], c.channel);
  }
}

// A wired input at a few tens of hertz, stopped with Ctrl-C.
TEST(Tickwatch, TimestampsEveryEdgeOfTheWiredOutputUntilCtrlC) {
  ToolRun run = RunTool("tickwatch", {"1", "40", "1", "9"}, Interrupted({"--wire", "9=1"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind(kBanner, 0), 0u);
  for (const char *line :
       {"/dev/pxa-timer open succeeded.\n",
        "TIMER1 outputs signal at 40.000000Hz. CTRL-C to stop the test.\n",
        "Check GPIO 9 toggles every 0.012500 second(s).\n", "thread_check_output starting...\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  }
  // Low until the first half-period has passed, unless the watcher came late.
  std::string initial = InitialState(run.out, 9);
  ASSERT_TRUE(initial == "0" || initial == "1") << run.out;
  bool initially_high = initial == "1";
  ExpectWatcherEndsFirst(run.out);
  ASSERT_GE(run.out.size(), kEndBanner.size());
  EXPECT_EQ(run.out.substr(run.out.size() - kEndBanner.size()), kEndBanner);

  std::vector<Change> changes = Changes(run.out);
  ASSERT_GE(changes.size(), boardtest::OnBoard() ? 1u : 4u);
  std::vector<json> adds = run.Calls("PXAIOCTMR_ADDCO");
  ASSERT_EQ(adds.size(), 1u);
  const long long start_us = adds[0]["start_realtime_ns"].get<long long>() / 1000;
  const long long half_period_us = 12500;
  for (size_t k = 0; k < changes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(changes[k].gpio, 9);
    EXPECT_EQ(changes[k].set, (k % 2 == 0) != initially_high);
    if (k > 0) {
      EXPECT_GT(changes[k].microseconds, changes[k - 1].microseconds);
    }
    // No edge is reported before it happens (1 us for the clocks' rounding).
    EXPECT_GE(changes[k].microseconds,
              start_us + static_cast<long long>(k + 1) * half_period_us - 1);
  }

  // Exactly one line per change of level the driver reported.
  std::vector<json> polls = run.Calls("PXAIOCGPIOGET");
  size_t level_changes = 0;
  int level = initially_high ? 1 : 0;
  for (const json &poll : polls) {
    EXPECT_EQ(poll["gpio"], 9);
    if ((poll["level"].get<int>() != 0) != (level != 0)) ++level_changes;
    level = poll["level"].get<int>();
  }
  EXPECT_EQ(level_changes, changes.size());

  Strings sequence = run.Sequence();
  ASSERT_GE(sequence.size(), 8u);
  EXPECT_EQ(Strings(sequence.end() - 3, sequence.end()),
            (Strings{"PXAIOCTMR_REMCO", "close", "exit"}));
  EXPECT_EQ(run.Calls("PXAIOCGPIOADD").size(), 1u);
  EXPECT_EQ(run.Calls("PXAIOCGPIOADD")[0]["mode"], 1);
  EXPECT_EQ(run.Calls("PXAIOCGPIOREM").size(), 1u);
  EXPECT_EQ(run.Calls("close").size(), 2u);
  EXPECT_EQ(run.ExitRecord()["open"], json::array());
  EXPECT_EQ(Left(run, "channels"), json::array());
  EXPECT_EQ(Left(run, "gpios"), json::array());
}

TEST(Tickwatch, HeldInputsPrintTheirInitialStateAndNoChange) {
  struct Case {
    const char *held;
    const char *initial;
  } cases[] = {
      {"17=1", "1"},
      {"17=0", "0"},
      // A high level whose low 16 bits are 0 is still high.
      {"17=65536", "1"},
  };
  std::vector<RunSpec> how;
  for (const Case &c : cases) how.push_back(Interrupted({"--gpio", c.held}));
  std::vector<ToolRun> results =
      RunTogether("tickwatch", std::vector<Strings>(how.size(), {"0", "40", "1", "17"}), how);
  for (size_t i = 0; i < results.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = results[i];
    SCOPED_TRACE(c.held);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(InitialState(run.out, 17), c.initial) << run.out;
    EXPECT_TRUE(Changes(run.out).empty()) << run.out;
    ExpectWatcherEndsFirst(run.out);
  }
}

TEST(Tickwatch, FailuresReleaseEverythingAndExitWithStatus1) {
  struct Case {
    const char *what;
    Strings sim;
    const char *gpio;
    bool interrupt;
    std::string err;
    bool end_banner;
    std::vector<std::string> printed;  // besides the banner
    std::vector<std::string> not_printed;
    json channels_left;
    json gpios_left;
  } cases[] = {
      {"timer device missing",
       {"--fail", "open:/dev/pxa-timer=ENODEV"},
       "17",
       false,
       "open failed: No such device\n",
       false,
       {"/dev/pxa-timer\n"},
       {"open succeeded"},
       json::array(),
       json::array()},
      {"channel refused",
       {"--fail", "PXAIOCTMR_ADDCO=EBUSY"},
       "17",
       false,
       "ioctl PXAIOCTMR_ADDCO: : Device or resource busy\n",
       true,
       {"/dev/pxa-timer open succeeded.\n"},
       {"outputs signal"},
       json::array(),
       json::array()},
      {"channel removal refused",
       {"--fail", "PXAIOCTMR_REMCO=EIO"},
       "17",
       true,
       "ioctl PXAIOCTMR_REMCO: : Input/output error\n",
       true,
       {"GPIO 17 initial input state = "},
       {},
       json::array({0}),
       json::array()},
      {"GPIO device missing",
       {"--fail", "open:/dev/pxa-gpio=ENOENT"},
       "17",
       false,
       "open failed: No such file or directory\n",
       true,
       {"thread_check_output starting...\n", "/dev/pxa-gpio "},
       {"initial input state", kWatcherEnd},
       json::array(),
       json::array()},
      {"GPIO refused",
       {"--fail", "PXAIOCGPIOADD=EBUSY"},
       "17",
       false,
       "ioctl PXAIOCGPIOADD: : Device or resource busy\n",
       true,
       {kWatcherEnd},
       {"initial input state"},
       json::array(),
       json::array()},
      {"no such GPIO",
       {},
       "-1",
       false,
       "ioctl PXAIOCGPIOADD: : Invalid argument\n",
       true,
       {"Check GPIO -1 toggles", kWatcherEnd},
       {"initial input state"},
       json::array(),
       json::array()},
      {"GPIO read fails",
       {"--fail", "PXAIOCGPIOGET#3=EIO"},
       "17",
       false,
       "ioctl PXAIOCGPIOGET: : Input/output error\n",
       true,
       {"GPIO 17 initial input state = ", kWatcherEnd},
       {},
       json::array(),
       json::array()},
      {"GPIO removal refused",
       {"--fail", "PXAIOCGPIOGET#3=EIO", "--fail", "PXAIOCGPIOREM=EIO"},
       "17",
       false,
       "ioctl PXAIOCGPIOGET: : Input/output error\n"
       "ioctl PXAIOCGPIOREM: : Input/output error\n",
       true,
       {kWatcherEnd},
       {},
       json::array(),
       json::array({17})},
  };
  std::vector<Strings> args;
  std::vector<RunSpec> how;
  for (const Case &c : cases) {
    args.push_back({"0", "40", "1", c.gpio});
    how.push_back(c.interrupt ? Interrupted(c.sim) : boardtest::WithSim(c.sim));
  }
  std::vector<ToolRun> results = RunTogether("tickwatch", args, how);
  for (size_t i = 0; i < results.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = results[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out.rfind(kBanner, 0), 0u);
    for (const std::string &text : c.printed) {
      EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
    }
    for (const std::string &text : c.not_printed) {
      EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
    }
    bool has_end_banner = run.out.size() >= kEndBanner.size() &&
                          run.out.substr(run.out.size() - kEndBanner.size()) == kEndBanner;
    EXPECT_EQ(has_end_banner, c.end_banner) << run.out;
    if (run.out.find(kWatcherEnd) != std::string::npos) ExpectWatcherEndsFirst(run.out);
    // Every device closed, whatever the drivers refused on the way.
    EXPECT_EQ(run.ExitRecord()["open"], json::array());
    EXPECT_EQ(Left(run, "channels"), c.channels_left);
    EXPECT_EQ(Left(run, "gpios"), c.gpios_left);
    // A GPIO is released even when adding it failed.
    if (!run.Calls("PXAIOCGPIOADD").empty()) {
      EXPECT_EQ(run.Calls("PXAIOCGPIOREM").size(), 1u);
    }
  }
}

// Texts that must appear in this order; the watcher's lines may come between.
void ExpectInOrder(const std::string &out, const std::vector<std::string> &texts) {
  size_t at = 0;
  for (const std::string &text : texts) {
    size_t found = out.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " in order in\n" << out;
    at = found + text.size();
  }
}

// Numbers as the board's C library reads them (32-bit long): text beyond 32
// bits saturates, so the host build starts what the board starts.
TEST(Tickwatch, ReadsNumbersAsTheBoardDoes) {
  struct Case {
    Strings args;
    bool usage;
    bool interrupt;  // runs until Ctrl-C
    unsigned channel;
    unsigned long long frequency;  // as the driver receives it
    unsigned long long ratio;
    Strings printed;  // output frequency and toggle lines; the watcher may print between them
  } cases[] = {
      {{"4294967297", "1", "1", "17"}, true, false, 0, 0, 0, {}},
      {{"-4294967296", "1", "1", "17"}, true, false, 0, 0, 0, {}},
      {{"0", "1", "4294967296", "17"},
       false,
       true,
       0,
       1,
       2147483647,
       {"TIMER0 outputs signal at 0.000000Hz. CTRL-C to stop the test.\n",
        "Check GPIO 17 toggles every 1073741824.000000 second(s).\n"}},
      {{"0", "4294967296", "1", "17"},
       false,
       true,
       0,
       2147483647,
       1,
       {"TIMER0 outputs signal at 2147483648.000000Hz. CTRL-C to stop the test.\n",
        "Check GPIO 17 toggles every 0.000000 second(s).\n"}},
      // GPIO 2147483647 does not exist: the watcher ends by itself.
      {{"0", "1", "1", "4294967313"},
       false,
       false,
       0,
       1,
       1,
       {"TIMER0 outputs signal at 1.000000Hz. CTRL-C to stop the test.\n",
        "Check GPIO 2147483647 toggles every 0.500000 second(s).\n"}},
      {{" 1x", "+40", "010", "18"},
       false,
       true,
       1,
       40,
       10,
       {"TIMER1 outputs signal at 4.000000Hz. CTRL-C to stop the test.\n",
        "Check GPIO 18 toggles every 0.125000 second(s).\n"}},
  };
  std::vector<Strings> args;
  std::vector<RunSpec> how;
  for (const Case &c : cases) {
    args.push_back(c.args);
    how.push_back(c.interrupt ? Interrupted() : RunSpec{});
  }
  std::vector<ToolRun> results = RunTogether("tickwatch", args, how);
  for (size_t i = 0; i < results.size(); ++i) {
    const Case &c = cases[i];
    const ToolRun &run = results[i];
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.usage) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + kUsage);
      EXPECT_TRUE(run.Calls("open").empty());
      continue;
    }
    EXPECT_EQ(run.status, c.interrupt ? 0 : 1);
    Strings in_order = {"/dev/pxa-timer open succeeded.\n"};
    in_order.insert(in_order.end(), c.printed.begin(), c.printed.end());
    in_order.push_back(kEndBanner);
    ExpectInOrder(run.out, in_order);
    std::vector<json> adds = run.Calls("PXAIOCTMR_ADDCO");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["channel"], c.channel);
    EXPECT_EQ(adds[0]["frequency"], c.frequency);
    EXPECT_EQ(adds[0]["ratio"], c.ratio);
    EXPECT_EQ(Left(run, "channels"), json::array());
  }
}

// SIGTERM, as a script or a shutdown sends it, ends the test like Ctrl-C.
TEST(Tickwatch, SigtermEndsTheTestLikeCtrlC) {
  RunSpec how = Interrupted();
  how.stop_signal = SIGTERM;
  ToolRun run = RunTool("tickwatch", {"0", "40", "1", "17"}, how);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectWatcherEndsFirst(run.out);
  ASSERT_GE(run.out.size(), kEndBanner.size());
  EXPECT_EQ(run.out.substr(run.out.size() - kEndBanner.size()), kEndBanner);
  EXPECT_EQ(run.Calls("PXAIOCGPIOREM").size(), 1u);
  EXPECT_EQ(run.Calls("PXAIOCTMR_REMCO").size(), 1u);
  EXPECT_EQ(run.ExitRecord()["open"], json::array());
  EXPECT_EQ(Left(run, "channels"), json::array());
  EXPECT_EQ(Left(run, "gpios"), json::array());
}

// Both streams on one pipe, as on a terminal: each error comes after what
// the thread that reports it printed before it.
TEST(Tickwatch, ErrorsFollowTheOutputBeforeThemOnOneStream) {
  struct Case {
    const char *fail;
    std::vector<std::string> in_order;
  } cases[] = {
      {"open:/dev/pxa-timer=ENODEV",
       {kBanner, "/dev/pxa-timer\n", "open failed: No such device\n"}},
      {"PXAIOCTMR_ADDCO=EBUSY",
       {kBanner, "/dev/pxa-timer open succeeded.\n",
        "ioctl PXAIOCTMR_ADDCO: : Device or resource busy\n", kEndBanner}},
      {"PXAIOCGPIOGET#3=EIO",
       {kBanner, "GPIO 17 initial input state = ", "ioctl PXAIOCGPIOGET: : Input/output error\n",
        kWatcherEnd, kEndBanner}},
  };
  std::vector<RunSpec> how;
  for (const Case &c : cases) {
    how.push_back(boardtest::WithSim({"--fail", c.fail}));
    how.back().merge_stderr = true;
  }
  std::vector<ToolRun> runs =
      RunTogether("tickwatch", std::vector<Strings>(how.size(), {"0", "40", "1", "17"}), how);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].fail);
    const ToolRun &run = runs[i];
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind(kBanner, 0), 0u);
    ExpectInOrder(run.out, cases[i].in_order);
  }
}

}  // namespace
