/*
 * Implements the --fail option. Rule text is parsed, checked at option time against known call and
 * request names, and loaded into a global list. Check then matches each call against the list by
 * name and path. Every rule counts the calls it matches and fires either on each of them or only
 * on the N-th one. Unfired reports the rules that never fired. One mutex guards the list and its
 * counters, and the mutex is held across fork.
 */
#include "core/faults.h"

#include <fnmatch.h>
#include <pthread.h>

#include <mutex>
#include <vector>

#include "core/driver.h"
#include "core/options.h"
#include "core/trace.h"

namespace boardsim {
namespace {

// Check updates the seen and fired counters of each rule in place, so the list only changes under
// g_rules_mutex.
std::vector<FaultRule> g_rules;
std::mutex g_rules_mutex;
// Held across fork, so a child never inherits it locked by another thread.
[[maybe_unused]] const int kAtFork = pthread_atfork(
    [] { g_rules_mutex.lock(); }, [] { g_rules_mutex.unlock(); }, [] { g_rules_mutex.unlock(); });

// A rule naming a request no device has would never fire, so a fault test
// with a misspelt name would pass without testing anything.
std::string ValidateFaultRule(const std::string &text) {
  // A rule that does not parse returns the parser's own reason. The empty string means the rule is
  // accepted.
  FaultRule rule;
  std::string why;
  if (!ParseFaultRule(text, rule, why)) return why;
  if (!IsFaultableCall(rule.name) && !IsKnownRequestName(rule.name)) {
    return "no device has a request or call named '" + rule.name + "'";
  }
  return "";
}

const OptionRegistrar kFail({"fail", "NAME[:PATH][#N]=ERRNO",
                             "make the N-th call (every call without #N) of a request, or of "
                             "open/mmap/munmap/close (on paths matching PATH), fail with ERRNO",
                             true, &ValidateFaultRule});

}  // namespace

// These are the interposed calls a rule may name instead of an ioctl request name.
bool IsFaultableCall(const std::string &name) {
  for (const char *call :
       {"open", "close", "mmap", "munmap", "read", "write", "pread", "pwrite", "lseek"}) {
    if (name == call) return true;
  }
  return false;
}

bool ParseFaultRule(const std::string &text, FaultRule &rule, std::string &why) {
  rule.text = text;
  // The text is split at the last '=' for the errno and the last '#' for the count, then at the
  // first ':' for the path. For example, "VIDIOC_DQBUF:/dev/video*#3=EIO" gives name VIDIOC_DQBUF,
  // path /dev/video*, nth 3 and the errno for EIO.
  size_t eq = text.rfind('=');
  if (eq == std::string::npos || eq == 0) {
    why = "expected NAME[:PATH][#N]=ERRNO";
    return false;
  }
  std::string lhs = text.substr(0, eq);
  rule.err = ErrnoFromName(text.substr(eq + 1));
  // ErrnoFromName returning 0 is taken to mean the name is unknown.
  if (rule.err == 0) {
    why = "unknown errno '" + text.substr(eq + 1) + "'";
    return false;
  }
  size_t hash = lhs.rfind('#');
  if (hash != std::string::npos) {
    // "#0" is rejected here. Check reads nth 0, the value when no '#' is given, as "every call".
    if (!ParseInt(lhs.substr(hash + 1), rule.nth) || rule.nth < 1) {
      why = "the call number after # must be 1 or more";
      return false;
    }
    lhs.resize(hash);
  }
  size_t colon = lhs.find(':');
  if (colon != std::string::npos) {
    rule.path = lhs.substr(colon + 1);
    lhs.resize(colon);
  }
  if (lhs.empty()) {
    why = "missing request name";
    return false;
  }
  // Request names may contain only ASCII letters, digits and underscores.
  for (char c : lhs) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      why = "bad request name '" + lhs + "'";
      return false;
    }
  }
  rule.name = lhs;
  return true;
}

// Load rebuilds the list from the options, which resets every counter. Text that fails to parse is
// skipped without any message.
void Faults::Load() {
  std::lock_guard<std::mutex> lock(g_rules_mutex);
  g_rules.clear();
  for (const std::string &text : Config::Get().Values("fail")) {
    FaultRule rule;
    std::string why;
    if (ParseFaultRule(text, rule, why)) g_rules.push_back(rule);
  }
}

int Faults::Check(const std::string &name, const std::string &path, bool is_device) {
  std::lock_guard<std::mutex> lock(g_rules_mutex);
  int err = 0;
  for (FaultRule &rule : g_rules) {
    if (rule.name != name) continue;
    // A rule without a path matches only device calls. A rule with a path matches any path the
    // fnmatch glob accepts, with flags 0, so '*' also crosses '/'.
    if (rule.path.empty() ? !is_device : fnmatch(rule.path.c_str(), path.c_str(), 0) != 0) {
      continue;
    }
    // Every matching rule counts the call even after an earlier rule has already set err. The
    // first rule that fires wins. For example, with A firing on every call and B on #2, the second
    // call fails with A's errno, B's seen reaches 2, and B's fired stays 0.
    ++rule.seen;
    if (err == 0 && (rule.nth == 0 || rule.nth == rule.seen)) {
      err = rule.err;
      ++rule.fired;
    }
  }
  return err;
}

std::vector<std::string> Faults::Unfired(bool try_only) {
  std::vector<std::string> unfired;
  // With try_only, a lock held elsewhere gives an empty list rather than a wait.
  std::unique_lock<std::mutex> lock(g_rules_mutex, std::defer_lock);
  if (try_only) {
    if (!lock.try_lock()) return unfired;
  } else {
    lock.lock();
  }
  for (const FaultRule &rule : g_rules) {
    if (rule.fired == 0) unfired.push_back(rule.text);
  }
  return unfired;
}

}  // namespace boardsim
