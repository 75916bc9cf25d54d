#include "core/driver.h"

#include <vector>

namespace boardsim {
namespace {

std::vector<Driver *> &Drivers() {
  static std::vector<Driver *> drivers;
  return drivers;
}

}  // namespace

DriverRegistrar::DriverRegistrar(Driver *driver) { Drivers().push_back(driver); }

Driver *FindDriver(const std::string &path) {
  for (Driver *driver : Drivers()) {
    if (driver->Claims(path)) return driver;
  }
  return nullptr;
}

void ForEachDriver(void (*visit)(Driver *driver, void *context), void *context) {
  for (Driver *driver : Drivers()) visit(driver, context);
}

}  // namespace boardsim
