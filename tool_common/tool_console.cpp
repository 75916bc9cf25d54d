/*
 * Prints the tools' banner and their error reports; each report saves errno before printing or
 * flushing, which may change it, and restores it so perror still names the original failure.
 */
#include "tool_console.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

namespace {

constexpr useconds_t kBannerPauseMicroseconds = 100000;

}  // namespace

void print_banner_and_pause(const char *name, const char *description) {
  printf("\n\n   ***   %s   ***\n\n", name);
  puts(description);
  usleep(kBannerPauseMicroseconds);
}

void report_open_failure(const char *path, char separator) {
  const int err = errno;
  printf("%s%c", path, separator);
  errno = err;
  report_error("open failed");
}

void report_error(const char *what) {
  const int err = errno;
  fflush(stdout);
  errno = err;
  perror(what);
}
