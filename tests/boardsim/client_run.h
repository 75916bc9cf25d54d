// Runs a program from the host system (i2c-tools, fbset, cat) on the
// emulated board, in a root folder that several runs may share.
#ifndef TESTS_BOARDSIM_CLIENT_RUN_H
#define TESTS_BOARDSIM_CLIENT_RUN_H

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

namespace boardtest {

// The client's full path, or an empty string when it is not installed.
inline std::string FindClient(const std::string &name) {
  for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

#define SKIP_WITHOUT_CLIENT(path, name, package)                                        \
  if ((path).empty()) {                                                                 \
    GTEST_SKIP() << (name) << " is not installed (Debian package " << (package) << ")"; \
  }

// One run of the client with the emulator options, in root.
inline ToolRun RunClient(const std::filesystem::path &root, const std::vector<std::string> &sim,
                         const std::string &client, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"--root", root.string()};
  argv.insert(argv.end(), sim.begin(), sim.end());
  argv.push_back("--");
  argv.push_back(client);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunBoardsim(argv);
}

}  // namespace boardtest

#endif  // TESTS_BOARDSIM_CLIENT_RUN_H
