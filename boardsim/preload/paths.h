// Where a path the program names really is: /var/tmp moves into the run's
// root folder, so runs never touch the real /var/tmp, and the sysfs entries
// of emulated nodes are answered from ROOT/sys.
#ifndef BOARDSIM_PRELOAD_PATHS_H
#define BOARDSIM_PRELOAD_PATHS_H

#include <string>

namespace boardsim {

// Sets the root folder, makes ROOT/var/tmp and writes ROOT/sys.
void UseRoot(const std::string &root);

// The path libc should really use.
std::string Redirect(const char *path);

}  // namespace boardsim

#endif  // BOARDSIM_PRELOAD_PATHS_H
