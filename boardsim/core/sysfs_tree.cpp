/*
 * Builds a private copy of the sysfs entries for the emulated device nodes under ROOT/sys, and
 * decides which /sys paths that copy answers. EmulatedNodes asks the driver of each candidate path
 * for its device number. WriteSysfsTree files each node whose major has a class under
 * devices/virtual/CLASS/NAME, with uevent, dev and name files, and links that folder from
 * class/CLASS and dev/char/MAJOR:MINOR. SysfsAnswersFor answers dev/char paths by looking in the
 * written tree, so those answers depend on WriteSysfsTree having run for the same root.
 */
#include "core/sysfs_tree.h"

#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "core/driver.h"

namespace boardsim {
namespace {

// The classes ClassOfMajor can name; SysfsAnswersFor claims /sys/class paths only under these.
constexpr const char *kClasses[] = {"video4linux", "graphics", "i2c-dev", "misc"};

// The kernel's own calls: these files are the emulator's, not the program's.
int MakeDirs(const std::string &path) {
  // Creates every prefix ending before a '/' and then the full path: "/r/sys/a" makes "/r",
  // "/r/sys" and "/r/sys/a". Starting at 1 skips the empty prefix of an absolute path. A folder
  // that already exists is accepted; any other error is returned at once.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    if (syscall(SYS_mkdirat, AT_FDCWD, path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

int WriteText(const std::string &path, const std::string &text) {
  int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) return errno;
  // A short write counts as EIO; the descriptor is closed either way.
  long n = syscall(SYS_write, fd, text.data(), text.size());
  int err = n == static_cast<long>(text.size()) ? 0 : EIO;
  syscall(SYS_close, fd);
  return err;
}

// A symbolic link, replaced if there is one already.
int Link(const std::string &target, const std::string &path) {
  // Removing the old link fails harmlessly when there is none, so its result is ignored.
  syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), 0);
  if (syscall(SYS_symlinkat, target.c_str(), AT_FDCWD, path.c_str()) != 0 && errno != EEXIST) {
    return errno;
  }
  return 0;
}

// With no '/', rfind gives npos, which wraps to 0 after + 1, so the whole path is returned.
std::string Basename(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Appends part by part: GCC 12 takes chains of + for overlapping copies.
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string &part : parts) out.append(part);
  return out;
}

}  // namespace

const char *ClassOfMajor(unsigned major) {
  switch (major) {
    case 81:
      return "video4linux";
    case 29:
      return "graphics";
    case 89:
      return "i2c-dev";
    case 10:
      return "misc";
    default:
      return nullptr;
  }
}

std::vector<DeviceNode> EmulatedNodes() {
  // Two fixed nodes, /dev/video0..7, /dev/fb0..7 and /dev/i2c-0..255 are offered; only those a
  // driver claims and gives a number are kept.
  std::vector<std::string> candidates = {"/dev/pxa-timer", "/dev/pxa-gpio"};
  for (int n = 0; n < 8; ++n) {
    candidates.push_back(Join({"/dev/video", std::to_string(n)}));
    candidates.push_back(Join({"/dev/fb", std::to_string(n)}));
  }
  for (int n = 0; n < 256; ++n) candidates.push_back(Join({"/dev/i2c-", std::to_string(n)}));
  std::vector<DeviceNode> nodes;
  for (const std::string &path : candidates) {
    Driver *driver = FindDriver(path);
    DeviceNode node;
    node.path = path;
    if (driver != nullptr && driver->DeviceNumber(path, node.major, node.minor)) {
      nodes.push_back(node);
    }
  }
  return nodes;
}

int WriteSysfsTree(const std::string &root) {
  for (const DeviceNode &node : EmulatedNodes()) {
    const char *cls = ClassOfMajor(node.major);
    // A node whose major has no class folder is left out of the tree entirely.
    if (cls == nullptr) continue;
    const std::string name = Basename(node.path);
    const std::string number = Join({std::to_string(node.major), ":", std::to_string(node.minor)});
    // As on Linux, both the class entry and the dev/char entry are links to
    // the device's folder.
    const std::string folder = Join({"devices/virtual/", cls, "/", name});
    const std::string dir = Join({root, "/sys/", folder});
    const std::string class_dir = Join({root, "/sys/class/", cls});
    std::string label = FindDriver(node.path)->NodeName(node.path);
    // The name file holds the driver's own name for the node, or the file name when the driver
    // gives none.
    if (label.empty()) label = name;
    // Creating DIR/device also creates DIR and its parents. The first failing step ends the whole
    // walk, so nodes after it are not written.
    int err = MakeDirs(Join({dir, "/device"}));
    if (err == 0) err = MakeDirs(class_dir);
    if (err == 0) err = MakeDirs(Join({root, "/sys/dev/char"}));
    if (err == 0) {
      err = WriteText(Join({dir, "/uevent"}),
                      Join({"MAJOR=", std::to_string(node.major),
                            "\nMINOR=", std::to_string(node.minor), "\nDEVNAME=", name, "\n"}));
    }
    if (err == 0) err = WriteText(Join({dir, "/dev"}), Join({number, "\n"}));
    if (err == 0) err = WriteText(Join({dir, "/name"}), Join({label, "\n"}));
    if (err == 0) err = Link(Join({"../../../class/", cls}), Join({dir, "/subsystem"}));
    // From sys/class/CLASS and from sys/dev/char, "../.." is ROOT/sys, so both links resolve to
    // the device's folder.
    if (err == 0) err = Link(Join({"../../", folder}), Join({class_dir, "/", name}));
    if (err == 0) err = Link(Join({"../../", folder}), Join({root, "/sys/dev/char/", number}));
    if (err != 0) return err;
  }
  return 0;
}

bool SysfsAnswersFor(const std::string &root, const char *path) {
  // Nothing is answered when no root is set or the path lies outside /sys/.
  if (root.empty() || strncmp(path, "/sys/", 5) != 0) return false;
  const char *rest = path + 5;
  if (strncmp(rest, "class/", 6) == 0) {
    const char *cls = rest + 6;
    for (const char *known : kClasses) {
      size_t n = strlen(known);
      // A class matches only as a whole component: /sys/class/misc and /sys/class/misc/x match,
      // /sys/class/miscx does not.
      if (strncmp(cls, known, n) == 0 && (cls[n] == '\0' || cls[n] == '/')) return true;
    }
    return false;
  }
  if (strncmp(rest, "dev/char/", 9) == 0) {
    std::string entry = rest + 9;
    // Only the first component after dev/char/ counts: /sys/dev/char/81:0/uevent is answered
    // exactly when ROOT/sys/dev/char/81:0 exists.
    entry = entry.substr(0, entry.find('/'));
    if (entry.empty()) return false;
    const std::string real = Join({root, "/sys/dev/char/", entry});
    return syscall(SYS_faccessat, AT_FDCWD, real.c_str(), F_OK) == 0;
  }
  return false;
}

}  // namespace boardsim
