// Injected failures: --fail NAME[:PATH][#N]=ERRNO makes the N-th call (from
// 1; every call without #N) of a request, or of open/mmap/munmap/close, fail
// with that errno.  NAME is a request name as the trace spells it
// ("VIDIOC_DQBUF") or one of open, mmap, munmap, close; PATH, a shell
// pattern, limits the rule to matching device or file paths
// ("open:/dev/fb0", "open:/var/tmp/*").
#ifndef BOARDSIM_CORE_FAULTS_H
#define BOARDSIM_CORE_FAULTS_H

#include <string>
#include <vector>

namespace boardsim {

struct FaultRule {
  std::string text;  // as given
  std::string name;
  std::string path;   // empty: any path
  long long nth = 0;  // 0: every call
  int err = 0;
  long long seen = 0;
  long long fired = 0;
};

// Parses one rule; on error returns false and says why.
bool ParseFaultRule(const std::string &text, FaultRule &rule, std::string &why);

// The calls a rule may name besides requests: open, close, mmap, munmap,
// read, write, pread, pwrite, lseek.
bool IsFaultableCall(const std::string &name);

class Faults {
 public:
  // Loads the --fail rules of the configuration.
  static void Load();
  // Counts this call against every rule it matches and returns the errno
  // to fail it with, or 0.  Open rules without a path only match emulated
  // devices; is_device says which this is.
  static int Check(const std::string &name, const std::string &path, bool is_device = true);
  // Rules that never failed a call, as given.  With try_only (from a signal
  // handler) nothing when another thread holds the rules.
  static std::vector<std::string> Unfired(bool try_only = false);
};

}  // namespace boardsim

#endif  // BOARDSIM_CORE_FAULTS_H
