/*
 * Starts a tool under the board emulator's runner, feeds its standard input, collects its standard
 * output and error, stops it on request, and reads back the JSON-lines trace the runner writes.
 * RunTool gives each run a fresh folder holding root and trace.jsonl, builds the runner's argv and
 * a shell command that repeats the run, then hands the argv to Spawn, which forks, wires three
 * pipes and polls them until both output pipes close. The folder belongs to a shared_ptr whose
 * deleter compares the running test's failure count with the count at creation: if it rose, the
 * folder stays and the command is printed. RunTogether runs several RunTool calls on their own
 * threads, while RunBoardsim spawns the runner alone, with no folder or trace.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace boardtest {
namespace {

// Throws rather than returning an empty value, so a missing variable stops the test with its name
// instead of building a wrong path.
std::string Env(const char *name) {
  const char *value = getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::string RunnerPath() { return Env("BOARDSIM_RUNNER"); }

// Monotonic, so wall-clock changes cannot disturb the stop delay or the timeout; 3 s and 250000000
// ns give 3250.
long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// status stays -1 unless the child exited normally, and signal stays 0 unless a signal ended it.
struct Spawned {
  int status = -1;
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Whether a trace file already holds a record of the named request.
bool TraceShows(const std::filesystem::path &trace, const std::string &request) {
  // The whole file is reread on each call; a file not yet written reads as empty and gives false.
  // Only the compact form "req":"NAME", with no spaces, matches.
  std::ifstream in(trace);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("\"req\":\"" + request + "\"") != std::string::npos;
}

struct StopPlan {
  // A negative after_ms means no signal is ever sent; with an empty request the delay counts from
  // the spawn.
  int after_ms = -1;  // none when negative
  int signal = SIGINT;
  std::filesystem::path trace;  // with `request`: count the delay from its record
  std::string request;
};

Spawned Spawn(const std::vector<std::string> &argv, const std::string &input, bool keep_open,
              const StopPlan &stop, bool merge_stderr, int timeout_ms) {
  int in[2];
  int out[2];
  int err[2];
  // The dup2 copies in the child lose the close-on-exec flag, so they are the only pipe ends that
  // survive exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(merge_stderr ? out[1] : err[1], 2);
    // Nothing inherited beyond the three standard streams, so descriptor
    // numbers are those a tool gets on the board.
    close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // argv[0] must be a full path, since execv does not search PATH; on failure the run's status
    // is 127.
    execv(args[0], args.data());
    _exit(127);
  }
  // Without closing the child's write ends here, the reads below would never see end of file and
  // the loop would not end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Process-wide: a write to a tool that closed its input then fails with EPIPE instead of killing
  // the test binary.
  signal(SIGPIPE, SIG_IGN);

  Spawned result;
  size_t written = 0;
  int in_fd = in[1];
  // Closed at once, so a tool that reads standard input sees end of file immediately.
  if (input.empty() && !keep_open) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true;
  bool err_open = true;
  const long long start = NowMs();
  bool sent_sigint = false;
  // -1 means the start of the delay is not yet known; it is set on the first round in which the
  // trace shows the request.
  long long stop_from = stop.request.empty() ? start : -1;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    // Standard input is polled only while bytes remain, so a kept-open input is not polled for
    // writing forever.
    if (in_fd >= 0 && written < input.size()) fds[n++] = {in_fd, POLLOUT, 0};
    // The 20 ms timeout bounds how late the stop and timeout checks below run when nothing is
    // readable.
    poll(fds, n, 20);
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t done = write(in_fd, input.data() + written, input.size() - written);
        if (done > 0) written += static_cast<size_t>(done);
        // A partial write only advances `written`; a write error, or the last byte sent, ends
        // feeding unless the input is to stay open.
        if (done < 0 || written == input.size()) {
          if (!keep_open) {
            close(in_fd);
            in_fd = -1;
          }
        }
        continue;
      }
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::string &sink = fds[i].fd == out[0] ? result.out : result.err;
      if (got > 0) {
        sink.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      }
    }
    long long now = NowMs();
    long long elapsed = now - start;
    if (stop.after_ms >= 0 && stop_from < 0 && TraceShows(stop.trace, stop.request)) {
      stop_from = now;
    }
    // Sent once. With after_ms 1000 and the request first seen at now = 5000, the signal goes in
    // the first round with now at or past 6000.
    if (!sent_sigint && stop.after_ms >= 0 && stop_from >= 0 && now - stop_from >= stop.after_ms) {
      kill(pid, stop.signal);
      sent_sigint = true;
    }
    // The kill does not end the loop: the pipes are still drained until they close, and the child
    // then reports SIGKILL.
    if (elapsed > timeout_ms && !result.timed_out) {
      result.timed_out = true;
      kill(pid, SIGKILL);
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // The child is reaped only after both outputs closed; only EINTR causes a retry.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Failed assertions so far in the running test (0 outside a test).
int FailuresSoFar() {
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  int failures = 0;
  // Each failed assertion, fatal or not, is one failed part.
  for (int i = 0; i < test->result()->total_part_count(); ++i) {
    if (test->result()->GetTestPartResult(i).failed()) ++failures;
  }
  return failures;
}

std::string ShellQuoted(const std::string &word) {
  // A word made only of these characters stays bare; anything else, the empty word included, goes
  // in single quotes with each ' written as '\'' (it's becomes 'it'\''s').
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=/.,:@%") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A printf format, on one line of shell, that writes `text` exactly.
std::string PrintfFormat(const std::string &text) {
  std::string format;
  for (unsigned char c : text) {
    if (c == '%') {
      format.append("%%");
    } else if (c == '\\') {
      format.append("\\\\");
    } else if (c < 0x20 || c >= 0x7f) {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      format.append(octal);
    } else {
      format.push_back(static_cast<char>(c));
    }
  }
  return ShellQuoted(format);
}

// The shell command that repeats a run by hand.
std::string RerunCommand(const std::vector<std::string> &argv, const RunSpec &how) {
  std::string command;
  if (!how.input.empty()) command.append("printf ").append(PrintfFormat(how.input)).append(" | ");
  for (const std::string &arg : argv) {
    // Comparing addresses puts a space before every word but the first, even when words repeat.
    if (&arg != &argv[0]) command.append(" ");
    command.append(ShellQuoted(arg));
  }
  // A pipe cannot repeat the stop signal, so its timing is appended as a shell comment after two
  // spaces.
  if (how.sigint_after_ms >= 0) {
    command.append("  # Ctrl-C after ").append(std::to_string(how.sigint_after_ms)).append(" ms");
    if (!how.stop_after_request.empty()) command.append(" from ").append(how.stop_after_request);
  }
  return command;
}

// The run's folder, removed with the last handle unless an assertion failed
// while the run was alive: then it stays, with the command that repeats the run.
std::shared_ptr<std::filesystem::path> MakeRunDir(std::shared_ptr<const std::string> command) {
  std::string pattern = (std::filesystem::temp_directory_path() / "boardtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Failures from before the run must not keep its folder. The deleter runs when the last copy of
  // the handle goes; outside a test FailuresSoFar gives 0 and the folder is removed.
  const int failures_before = FailuresSoFar();
  return std::shared_ptr<std::filesystem::path>(
      new std::filesystem::path(pattern),
      [failures_before, command = std::move(command)](std::filesystem::path *dir) {
        if (FailuresSoFar() > failures_before) {
          // `command` is shared with RunTool, which fills it after this call, so the deleter
          // prints the finished text.
          std::cerr << "tool run kept in " << dir->string() << "; to run it again:\n  " << *command
                    << "\n";
        } else {
          // The error_code overload keeps a failed removal from throwing out of a deleter.
          std::error_code ignored;
          std::filesystem::remove_all(*dir, ignored);
        }
        delete dir;
      });
}

std::vector<nlohmann::json> ReadTrace(const std::filesystem::path &file) {
  std::vector<nlohmann::json> records;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // One JSON object per line; blank lines are skipped, a malformed line makes parse throw, and a
    // missing file gives no records.
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

}  // namespace

std::shared_ptr<std::filesystem::path> MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "boardtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::shared_ptr<std::filesystem::path>(new std::filesystem::path(pattern),
                                                [](std::filesystem::path *dir) {
                                                  std::error_code ignored;
                                                  std::filesystem::remove_all(*dir, ignored);
                                                  delete dir;
                                                });
}

bool OnBoard() {
  const char *value = getenv("BOARDSIM_ON_BOARD");
  // Only the exact value "1" counts.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string ToolPath(const std::string &tool) { return Env("BOARDSIM_TOOL_DIR") + "/" + tool; }

ToolRun RunTool(const std::string &tool, const std::vector<std::string> &args, const RunSpec &how) {
  // Created empty because the command names the folder, which must exist first; the folder's
  // deleter holds the same string.
  auto command = std::make_shared<std::string>();
  auto dir = MakeRunDir(command);
  std::filesystem::path root = *dir / "root";
  std::filesystem::path trace = *dir / "trace.jsonl";
  std::vector<std::string> argv = {RunnerPath(), "--root", root.string(), "--trace",
                                   trace.string()};
  // Runner options come first, then how.sim; "--" separates them from the tool's path and
  // arguments.
  argv.insert(argv.end(), how.sim.begin(), how.sim.end());
  argv.push_back("--");
  argv.push_back(ToolPath(tool));
  argv.insert(argv.end(), args.begin(), args.end());
  *command = RerunCommand(argv, how);

  StopPlan stop{how.sigint_after_ms, how.stop_signal, trace, how.stop_after_request};
  Spawned spawned =
      Spawn(argv, how.input, how.keep_stdin_open, stop, how.merge_stderr, how.timeout_ms);
  ToolRun run;
  // A run ended by a signal, the timeout's SIGKILL included, reports status -1.
  run.status = spawned.signal != 0 ? -1 : spawned.status;
  run.signal = spawned.signal;
  run.timed_out = spawned.timed_out;
  run.out = std::move(spawned.out);
  run.err = std::move(spawned.err);
  // Read after the child was reaped, so the file holds everything the runner wrote.
  run.trace = ReadTrace(trace);
  run.root = root;
  // The folder lives while any copy of this ToolRun lives; root is only a path into it.
  run.cleanup = dir;
  return run;
}

std::vector<ToolRun> RunTogether(const std::string &tool,
                                 const std::vector<std::vector<std::string>> &args,
                                 const std::vector<RunSpec> &how) {
  std::vector<std::future<ToolRun>> started;
  for (size_t i = 0; i < args.size(); ++i) {
    // The lambda captures the arguments by reference; get waits for every future, and futures from
    // std::async block in their destructors, so no thread outlives them. how.at throws if how is
    // shorter than args, and get rethrows it.
    started.push_back(std::async(std::launch::async, [&, i] {
      return RunTool(tool, args[i], how.empty() ? RunSpec{} : how.at(i));
    }));
  }
  std::vector<ToolRun> runs;
  for (std::future<ToolRun> &run : started) runs.push_back(run.get());
  return runs;
}

ToolRun RunBoardsim(const std::vector<std::string> &args, int timeout_ms) {
  std::vector<std::string> argv = {RunnerPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // No folder, trace, input or stop plan: only the runner's own exit status and output.
  Spawned spawned = Spawn(argv, "", false, StopPlan{}, false, timeout_ms);
  ToolRun run;
  run.status = spawned.status;
  run.signal = spawned.signal;
  run.out = std::move(spawned.out);
  run.err = std::move(spawned.err);
  return run;
}

nlohmann::json ToolRun::ExitRecord() const {
  // A null value when the trace is empty or its last record is not an exit.
  if (!trace.empty() && trace.back().value("op", "") == "exit") return trace.back();
  return nullptr;
}

std::vector<nlohmann::json> ToolRun::Calls(const std::string &req_or_op) const {
  std::vector<nlohmann::json> calls;
  for (const nlohmann::json &record : trace) {
    // A record with "req" matches only by that; "op" counts only when there is no "req".
    if (record.value("req", "") == req_or_op ||
        (!record.contains("req") && record.value("op", "") == req_or_op)) {
      calls.push_back(record);
    }
  }
  return calls;
}

std::vector<std::string> ToolRun::Sequence() const {
  std::vector<std::string> names;
  for (const nlohmann::json &record : trace) {
    // get throws if a "req" value is not a string.
    names.push_back(record.contains("req") ? record["req"].get<std::string>()
                                           : record.value("op", ""));
  }
  return names;
}

std::string ToolRun::VarTmpFile(const std::string &name) const {
  std::ifstream in(root / "var/tmp" / name, std::ios::binary);
  std::ostringstream contents;
  // A missing file and an empty one both give an empty string.
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace boardtest
