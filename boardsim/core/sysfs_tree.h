// The sysfs entries clients read to identify a device node (the uevent and
// dev files under /sys/dev/char/MAJOR:MINOR, the class folders
// /sys/class/video4linux/video0, /sys/class/graphics/fb0,
// /sys/class/i2c-dev/i2c-N, /sys/class/misc/...), written under
// ROOT/sys for every node the drivers have, as the kernel lays them out.
#ifndef BOARDSIM_CORE_SYSFS_TREE_H
#define BOARDSIM_CORE_SYSFS_TREE_H

#include <string>
#include <vector>

namespace boardsim {

struct DeviceNode {
  std::string path;  // "/dev/video0"
  unsigned major = 0;
  unsigned minor = 0;
};

// Every node some driver has, asked of the drivers by the kernel's names.
std::vector<DeviceNode> EmulatedNodes();

// The class folder of a character major: "video4linux", "graphics",
// "i2c-dev", "misc".
const char *ClassOfMajor(unsigned major);

// Writes ROOT/sys for the nodes; 0 or an errno.
int WriteSysfsTree(const std::string &root);

// Whether ROOT/sys answers for a /sys path: the emulated classes and the
// /sys/dev/char entries of emulated nodes.  Everything else stays the host's.
bool SysfsAnswersFor(const std::string &root, const char *path);

}  // namespace boardsim

#endif  // BOARDSIM_CORE_SYSFS_TREE_H
