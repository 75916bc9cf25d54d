// A stand-in tool for testing the emulated timer and GPIO drivers directly:
// it performs the requests named on its command line, in order, and prints
// what each returned.
//   open timer|gpio            (prints the descriptor)
//   close FD
//   add FD CHANNEL FREQUENCY RATIO | freq FD CHANNEL FREQUENCY RATIO | rem FD CHANNEL
//   gpioadd FD GPIO MODE | gpioget FD GPIO | gpiorem FD GPIO
//   wait FD GPIO LEVEL         (polls until the input reads LEVEL, at most 20 s)
//   sleep MS
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "pxa_timer_gpio.h"

namespace {

void Report(const char *what, long result) {
  if (result < 0) {
    printf("%s -> -1 %s\n", what, strerrorname_np(errno));
  } else {
    printf("%s -> %ld\n", what, result);
  }
}

uint32_t Number(const char *text) { return static_cast<uint32_t>(strtoul(text, nullptr, 0)); }

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *op = argv[i];
    int left = argc - i - 1;
    if (strcmp(op, "open") == 0 && left >= 1) {
      const char *path = strcmp(argv[++i], "timer") == 0 ? "/dev/pxa-timer" : "/dev/pxa-gpio";
      Report(op, open(path, O_RDWR));
    } else if (strcmp(op, "close") == 0 && left >= 1) {
      Report(op, close(atoi(argv[++i])));
    } else if ((strcmp(op, "add") == 0 || strcmp(op, "freq") == 0) && left >= 4) {
      int fd = atoi(argv[i + 1]);
      timer_channel_req req = {Number(argv[i + 2]), Number(argv[i + 3]), Number(argv[i + 4])};
      i += 4;
      Report(op, ioctl(fd, strcmp(op, "add") == 0 ? PXAIOCTMR_ADDCO : PXAIOCTMR_FREQCO, &req));
    } else if (strcmp(op, "rem") == 0 && left >= 2) {
      int fd = atoi(argv[i + 1]);
      uint32_t channel = Number(argv[i + 2]);
      i += 2;
      Report(op, ioctl(fd, PXAIOCTMR_REMCO, &channel));
    } else if (strcmp(op, "gpioadd") == 0 && left >= 3) {
      gpio_watch_req req = {atoi(argv[i + 2]), atoi(argv[i + 3]), -1};
      long result = ioctl(atoi(argv[i + 1]), PXAIOCGPIOADD, &req);
      i += 3;
      Report(op, result);
      if (result == 0) printf("level %d\n", req.level);
    } else if ((strcmp(op, "gpioget") == 0 || strcmp(op, "gpiorem") == 0) && left >= 2) {
      // Removal reads only the first two words: the mode word goes with it.
      gpio_level_req req = {atoi(argv[i + 2]), strcmp(op, "gpiorem") == 0 ? 1 : -1};
      bool get = strcmp(op, "gpioget") == 0;
      long result = ioctl(atoi(argv[i + 1]), get ? PXAIOCGPIOGET : PXAIOCGPIOREM, &req);
      i += 2;
      Report(op, result);
      if (get && result == 0) printf("level %d\n", req.level);
    } else if (strcmp(op, "wait") == 0 && left >= 3) {
      gpio_level_req req = {atoi(argv[i + 2]), -1};
      int fd = atoi(argv[i + 1]);
      int want = atoi(argv[i + 3]);
      i += 3;
      long result = 0;
      for (double until = Now() + 20.0; Now() < until;) {
        result = ioctl(fd, PXAIOCGPIOGET, &req);
        if (result != 0 || req.level == want) break;
        usleep(1000);
      }
      printf("%s -> %s\n", op, result == 0 && req.level == want ? "0" : "timed out");
    } else if (strcmp(op, "sleep") == 0 && left >= 1) {
      usleep(static_cast<useconds_t>(atoi(argv[++i])) * 1000);
    } else {
      fprintf(stderr, "unknown or incomplete operation %s\n", op);
      return 2;
    }
  }
  return 0;
}
