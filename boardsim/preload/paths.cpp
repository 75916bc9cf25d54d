/*
 * Holds the run's root folder and maps program paths into it. UseRoot stores the root, creates
 * ROOT/var/tmp and writes the sysfs tree; after that, Redirect prefixes ROOT to /var/tmp, anything
 * below it, and any path SysfsAnswersFor accepts. An empty root turns redirection off.
 */
#include "preload/paths.h"

#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/sysfs_tree.h"

namespace boardsim {
namespace {

// Function-local, because the library's constructor may run before this
// file's globals are initialised.
std::string &Root() {
  static std::string root;  // empty: no redirection
  return root;
}

void MakeDirs(const std::string &path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      syscall(SYS_mkdirat, AT_FDCWD, path.substr(0, at).c_str(), 0755);
    }
  }
}

bool UnderVarTmp(const char *path) {
  // The ninth byte must end the string or be a slash, so "/var/tmpx" is not moved.
  return strncmp(path, "/var/tmp", 8) == 0 && (path[8] == '\0' || path[8] == '/');
}

}  // namespace

void UseRoot(const std::string &root) {
  Root() = root;
  if (root.empty()) return;
  MakeDirs(root + "/var/tmp");
  WriteSysfsTree(root);
}

std::string Redirect(const char *path) {
  if (path == nullptr) return "";
  if (!Root().empty() && (UnderVarTmp(path) || SysfsAnswersFor(Root(), path))) {
    return Root() + path;
  }
  return path;
}

}  // namespace boardsim
