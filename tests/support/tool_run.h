// Runs a real tool binary on the emulated board and collects everything it
// left behind: exit status, standard output and error, the device trace and
// the files under its root folder.  The same tests run the host build and,
// under qemu-arm, the board build (BOARDSIM_ON_BOARD=1).
#ifndef TESTS_SUPPORT_TOOL_RUN_H
#define TESTS_SUPPORT_TOOL_RUN_H

#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace boardtest {

struct RunSpec {
  std::vector<std::string> sim;  // boardsim options, e.g. {"--fail", "I2C_SMBUS#3=EIO"}
  std::string input;             // written to standard input, which is then closed
  bool keep_stdin_open = false;  // leave standard input open after `input`
  int sigint_after_ms = -1;      // send stop_signal this long after the start
  // When set, the stop delay counts from the moment the trace shows this
  // request (its handler is in place by then), not from the start: a loaded
  // machine or qemu's start-up must not stop a tool before it can take it.
  std::string stop_after_request;
  int stop_signal = SIGINT;
  bool merge_stderr = false;  // standard error into `out` too, as on a terminal
  int timeout_ms = 120000;    // then SIGKILL, and the run counts as timed out
};

// A RunSpec with only emulator options.
inline RunSpec WithSim(std::vector<std::string> sim) {
  RunSpec run;
  run.sim = std::move(sim);
  return run;
}

struct ToolRun {
  int status = -1;  // exit status; -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
  std::vector<nlohmann::json> trace;
  std::filesystem::path root;  // the run's stand-in for /; removed with the last copy

  // The trace's last line, {"op":"exit", ...}; a null value if missing.
  nlohmann::json ExitRecord() const;
  // Trace records of one request name ("I2C_SMBUS") or op ("open").
  std::vector<nlohmann::json> Calls(const std::string &req_or_op) const;
  // Request names in call order (ops other than ioctl appear as the op).
  std::vector<std::string> Sequence() const;
  // Whole contents of a file under root/var/tmp.
  std::string VarTmpFile(const std::string &name) const;

  std::shared_ptr<void> cleanup;
};

ToolRun RunTool(const std::string &tool, const std::vector<std::string> &args,
                const RunSpec &how = {});

// Runs of one tool that mostly wait (pauses, stop signals, the devices'
// clocks): all started at once; the results in the order of args.  how is
// empty (no options) or one RunSpec per run.
std::vector<ToolRun> RunTogether(const std::string &tool,
                                 const std::vector<std::vector<std::string>> &args,
                                 const std::vector<RunSpec> &how = {});

// The runner alone (for its own option checks).
ToolRun RunBoardsim(const std::vector<std::string> &args, int timeout_ms = 60000);

bool OnBoard();
std::string ToolPath(const std::string &tool);

// A fresh folder, removed when the last copy of the handle goes.
std::shared_ptr<std::filesystem::path> MakeTempDir();

}  // namespace boardtest

#endif  // TESTS_SUPPORT_TOOL_RUN_H
