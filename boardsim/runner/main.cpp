// boardsim [OPTIONS] -- PROGRAM [ARGS...]
//
// Runs a board tool on the emulated board: checks the options against what
// the drivers understand, preloads the emulator into the program (the board
// build runs under qemu-arm with the board build of the emulator) and then
// becomes the program, so signals such as Ctrl-C reach it directly.
#include <elf.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "core/options.h"

namespace {

using boardsim::Config;
using boardsim::OptionRegistrar;
using boardsim::OptionSpec;

// Validator for options whose value is not checked; an empty reason means the value is accepted.
std::string AnyValue(const std::string &) { return ""; }

bool IsFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CheckRoot(const std::string &dir) {
  if (dir.empty()) return "needs a folder";
  // A folder that does not exist yet is accepted; only an existing path that is not a folder is
  // refused.
  if (access(dir.c_str(), F_OK) == 0 && !IsFolder(dir)) return "not a folder";
  return "";
}

// The trace is opened inside the program, where a failure could only be
// silent: a file that cannot be written is refused here.
std::string CheckTrace(const std::string &file) {
  if (file.empty()) return "needs a file name";
  if (IsFolder(file)) return "is a folder";
  size_t slash = file.rfind('/');
  // dir keeps the trailing slash: "out/t.json" gives "out/", "/t.json" gives "/", and a bare name
  // gives ".".
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  if (!IsFolder(dir)) return "no folder " + dir;
  // An existing file must itself be writable; a new one needs a writable folder to be created in.
  if (access(file.c_str(), F_OK) == 0 ? access(file.c_str(), W_OK) != 0
                                      : access(dir.c_str(), W_OK) != 0) {
    return "cannot be written";
  }
  return "";
}

const OptionRegistrar kRoot({"root", "DIR",
                             "folder that stands in for / where the program writes "
                             "(/var/tmp becomes DIR/var/tmp); default: a new folder under /tmp",
                             false, &CheckRoot});
const OptionRegistrar kTrace({"trace", "FILE",
                              "append one JSON line per device call, and an exit record", false,
                              &CheckTrace});
std::string CheckTraceRepeats(const std::string &how) {
  // Only the exact words merged and each pass.
  return how == "merged" || how == "each" ? "" : "is merged or each";
}

const OptionRegistrar kTraceRepeats({"trace-repeats", "HOW",
                                     "identical calls in a row: the first on its line and one "
                                     "line with \"repeated\": N for the rest (merged, the "
                                     "default), or a line each (each)",
                                     false, &CheckTraceRepeats});
const OptionRegistrar kPreload({"preload", "LIB",
                                "emulator library to preload (default: lib/libboardsim.so of the "
                                "build the program comes from)",
                                false, &AnyValue});
const OptionRegistrar kQemuCpu({"qemu-cpu", "CPU",
                                "CPU model for ARM programs under qemu-arm (default pxa270)", false,
                                &AnyValue});

constexpr const char *kDefaultSysroot = "/usr/arm-linux-gnueabi";

std::string CheckSysroot(const std::string &dir) {
  // R_OK and X_OK on DIR/lib: the folder must be both readable and searchable.
  if (access((dir + "/lib").c_str(), R_OK | X_OK) != 0) return "not a folder with a lib folder";
  // qemu-arm looks absolute paths up under the sysroot first.
  if (access((dir + "/sys").c_str(), F_OK) == 0) {
    return "holds a sys folder, which would hide the emulated board's /sys";
  }
  return "";
}

const OptionRegistrar kSysroot({"sysroot", "DIR",
                                "ARM root file system qemu-arm loads an ARM program's libraries "
                                "from (qemu-arm -L; default /usr/arm-linux-gnueabi)",
                                false, &CheckSysroot});

// Exit status for every refused command line, distinct from the 127 returned when exec fails.
constexpr int kUsageStatus = 2;

[[noreturn]] void Refuse(const std::string &why) {
  fprintf(stderr, "boardsim: %s\n(boardsim --help lists the options)\n", why.c_str());
  exit(kUsageStatus);
}

void PrintHelp() {
  printf(
      "usage: boardsim [OPTIONS] -- PROGRAM [ARGS...]\n\n"
      "Runs PROGRAM on the emulated board.  Options (each --NAME VALUE or --NAME=VALUE):\n");
  for (const OptionSpec &option : boardsim::AllOptions()) {
    std::string head = std::string("--") + option.name + " " + option.metavar;
    // %-26s pads each option head so the help texts line up in one column.
    printf("  %-26s %s%s\n", head.c_str(), option.help, option.repeatable ? " (repeatable)" : "");
  }
}

std::string Dirname(const std::string &path) {
  size_t slash = path.rfind('/');
  // Unlike CheckTrace's folder, this drops the slash: "a/b" gives "a", "/x" gives an empty string,
  // and "x" gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  // If getcwd fails, the relative path is returned as it is; "." and ".." segments are kept, not
  // resolved.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::string SelfDir() {
  char self[PATH_MAX];
  // One byte is held back for the terminator, because readlink does not write one; a failed read
  // gives ".".
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  return Dirname(self);
}

bool Executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// A bare name is looked for beside the runner (the build's bin folder), then
// on PATH.
std::string ResolveProgram(const std::string &name) {
  // A name containing a slash is used as given, relative to the current folder.
  if (name.find('/') != std::string::npos) return name;
  if (Executable(SelfDir() + "/" + name)) return SelfDir() + "/" + name;
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // The <= test lets a trailing colon produce an empty element, tried as "/NAME"; for "a:b" the
  // candidates are "a/NAME" and then "b/NAME".
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
    if (Executable(candidate)) return candidate;
    pos = end + 1;
  }
  // An unresolved name comes back unchanged, and main's Executable check then refuses it.
  return name;
}

bool IsArmElf(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  Elf32_Ehdr header{};
  // e_machine has the same offset in 32- and 64-bit headers, so a 64-bit file is judged by its
  // machine too; a file shorter than the header fails the fread.
  bool arm = fread(&header, sizeof header, 1, file) == 1 &&
             memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_machine == EM_ARM;
  fclose(file);
  return arm;
}

// The emulator library built for the program's machine: beside a tool of a
// build (BUILD/bin/tool, BUILD/lib/libboardsim.so), else this runner's own
// for a host program, or the board build's for an ARM program from elsewhere.
std::string DefaultPreload(const std::string &program, bool arm) {
  std::string beside = Dirname(Absolute(program)) + "/../lib/libboardsim.so";
  if (arm) {
    if (IsArmElf(beside)) return beside;
    for (const std::string &candidate :
         {std::string(BOARDSIM_BOARD_LIBRARY), SelfDir() + "/../../board/lib/libboardsim.so"}) {
      if (IsArmElf(candidate)) return candidate;
    }
    // When no ARM library is found, the path beside the program is still returned, so main reports
    // that one as not found.
    return beside;
  }
  return SelfDir() + "/../lib/libboardsim.so";
}

}  // namespace

int main(int argc, char **argv) {
  Config &config = Config::Get();
  int at = 1;
  for (; at < argc; ++at) {
    std::string arg = argv[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      PrintHelp();
      return 0;
    }
    // The first argument without a leading "--" is taken as the program, so "--" is needed only
    // when the program name itself starts with dashes.
    if (arg.rfind("--", 0) != 0) break;  // the program
    std::string name = arg.substr(2);
    std::string value;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (at + 1 < argc) {
      // In the "--NAME VALUE" form, the next argument is taken even if it starts with "--".
      value = argv[++at];
    } else {
      Refuse("option --" + name + " needs a value");
    }
    const OptionSpec *option = boardsim::FindOption(name);
    if (option == nullptr) Refuse("unknown option --" + name);
    std::string why;
    try {
      why = option->validate(value);
    } catch (const std::exception &error) {
      // A validator that throws counts as a refusal, with the exception's text as the reason.
      why = error.what();
    }
    if (!why.empty()) Refuse("--" + name + " " + value + ": " + why);
    if (name == "root" || name == "trace" || name == "fb-dump" || name == "fb-raw" ||
        name == "sysroot" || name == "preload") {
      // Path values are made absolute so they name the same file whatever the program's current
      // folder is later.
      value = Absolute(value);
    }
    config.Add(name, value);
  }
  if (at >= argc) Refuse("no program to run");

  if (!config.Value("root")) {
    // mkdtemp rewrites the X's in place, so the template must be a writable array, not a literal.
    char root[] = "/tmp/boardsim-XXXXXX";
    if (mkdtemp(root) == nullptr) Refuse("cannot create a root folder under /tmp");
    fprintf(stderr, "boardsim: root folder %s\n", root);
    config.Add("root", root);
  }

  std::string program = ResolveProgram(argv[at]);
  if (!Executable(program)) Refuse("cannot run " + program);
  bool arm = IsArmElf(program);
  // DefaultPreload runs even when --preload was given, since value_or's argument is evaluated
  // first; it only reads files.
  std::string preload = config.Value("preload").value_or(DefaultPreload(program, arm));
  if (access(preload.c_str(), R_OK) != 0) Refuse("emulator library " + preload + " not found");
  // The program, not a process it forks, reports on standard error; exec
  // keeps the runner's process number.
  config.Add("main-pid", std::to_string(getpid()));
  // Serialized after the last Add, so the program also receives the default root and main-pid.
  std::string serialized = config.Serialize();

  std::vector<std::string> args;
  if (arm) {
    // qemu-arm -E sets the variables only in the ARM program's environment, so qemu itself does
    // not load the ARM library.
    args = {"qemu-arm",
            "-cpu",
            config.Value("qemu-cpu").value_or("pxa270"),
            "-L",
            config.Value("sysroot").value_or(kDefaultSysroot),
            "-E",
            "LD_PRELOAD=" + preload,
            "-E",
            std::string(boardsim::kConfigEnv) + "=" + serialized,
            program};
  } else {
    // execvp passes this process's environment on, so setting the variables here reaches the
    // program.
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(boardsim::kConfigEnv, serialized.c_str(), 1);
    // A sanitized tool would object to the emulator being loaded before its
    // runtime; the emulator does not interfere with what it checks.
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    // A colon-separated append keeps any ASAN_OPTIONS the caller already set.
    setenv("ASAN_OPTIONS",
           (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    args = {program};
  }
  for (int i = at + 1; i < argc; ++i) args.emplace_back(argv[i]);

  std::vector<char *> exec_argv;
  // data() gives a writable pointer into args, which must stay alive until execvp.
  for (std::string &arg : args) exec_argv.push_back(arg.data());
  exec_argv.push_back(nullptr);
  // Flushes stdio buffers that exec would otherwise discard.
  fflush(nullptr);
  // For an ARM program, execvp searches PATH for qemu-arm; a host program is already a path, or
  // its name is looked up on PATH.
  execvp(exec_argv[0], exec_argv.data());
  fprintf(stderr, "boardsim: cannot start %s: %s\n", exec_argv[0], strerror(errno));
  // Returned only when exec fails; 127 is the status shells use for a command that cannot be run.
  return 127;
}
