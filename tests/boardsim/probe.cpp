// A stand-in board tool for testing the emulator: it performs the libc calls
// named on its command line, in order, and prints what each returned.
//   open PATH [ro|wo|nb]    (timer and gpio stand for /dev/pxa-timer, /dev/pxa-gpio)
//   close FD | ioctl FD REQUEST(hex) | ioctl-bad FD REQUEST(hex)  (arg: an unmapped address)
//   mmap FD LENGTH [OFFSET [ro]] | munmap [I] | peek I AT | poke I AT BYTE
//   read FD COUNT (prints the bytes in hex) | write FD HEX | pread FD COUNT OFFSET
//   lseek FD OFFSET WHENCE | dup FD | dup2 FD NEW | dupfd FD MIN | setnb FD | getfl FD
//   stat PATH | lstat PATH | fstat FD | fstatat PATH | statx PATH | readfile PATH | listdir PATH
//   fork (the child runs the rest, then the parent does) | raise SIGNAL
//   nofile N (at most N descriptors from now on)
//   fopen PATH TEXT (writes TEXT) | creat PATH TEXT (open with O_CREAT, writes TEXT)
//   add FD CHANNEL FREQUENCY RATIO | freq FD CHANNEL FREQUENCY RATIO | rem FD CHANNEL
//   gpioadd FD GPIO MODE | gpioget FD GPIO | gpiorem FD GPIO
//   wait FD GPIO LEVEL (polls until the input reads LEVEL, at most 20 s) | sleep MS
//   camera SCENARIO (see camera_scenarios.h)
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "camera_scenarios.h"
#include "pxa_timer_gpio.h"

namespace {

// Callers pass -1 for failures. errno is then printed by name (glibc's strerrorname_np), so Report
// must follow the failing call with nothing in between.
void Report(const char *what, long result) {
  if (result < 0) {
    printf("%s -> -1 %s\n", what, strerrorname_np(errno));
  } else {
    printf("%s -> %ld\n", what, result);
  }
}

// Base 0 accepts 0x hex, leading-0 octal or decimal, truncated to 32 bits.
uint32_t Number(const char *text) { return static_cast<uint32_t>(strtoul(text, nullptr, 0)); }

// Monotonic seconds as a double, used for the 20 s deadline of wait.
double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const char *DevicePath(const char *name) {
  if (strcmp(name, "timer") == 0) return "/dev/pxa-timer";
  if (strcmp(name, "gpio") == 0) return "/dev/pxa-gpio";
  return name;
}

// Prints the file type and the major:minor of rdev; a failed stat reports errno instead.
void ReportStat(const char *what, int result, mode_t mode, dev_t rdev) {
  if (result != 0) {
    Report(what, -1);
    return;
  }
  const char *type = S_ISCHR(mode)   ? "char"
                     : S_ISDIR(mode) ? "dir"
                     : S_ISREG(mode) ? "file"
                                     : "other";
  printf("%s -> 0 %s %u:%u\n", what, type, major(rdev), minor(rdev));
}

void PrintHex(const unsigned char *bytes, long n) {
  for (long i = 0; i < n; ++i) printf("%02x", bytes[i]);
  printf("\n");
}

// The length is kept so munmap and mprotect cover exactly what mmap returned.
struct Mapped {
  unsigned char *addr;
  size_t length;
};

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);  // fork and signals must not lose or repeat lines
  // Entries are never removed, so an index always names the mapping created in that position.
  Mapped maps[16];
  int nmaps = 0;
  // Each op advances i past its own arguments. left counts what remains, so an op lacking
  // arguments falls to the last branch and exits 2.
  for (int i = 1; i < argc; ++i) {
    const char *op = argv[i];
    int left = argc - i - 1;
    if (strcmp(op, "open") == 0 && left >= 1) {
      const char *path = DevicePath(argv[++i]);
      int flags = O_RDWR;
      // A trailing ro, wo or nb replaces the default O_RDWR; nb keeps read-write.
      if (i + 1 < argc && strcmp(argv[i + 1], "ro") == 0) flags = O_RDONLY, ++i;
      if (i + 1 < argc && strcmp(argv[i + 1], "wo") == 0) flags = O_WRONLY, ++i;
      if (i + 1 < argc && strcmp(argv[i + 1], "nb") == 0) flags = O_RDWR | O_NONBLOCK, ++i;
      Report(op, open(path, flags));
    } else if (strcmp(op, "close") == 0 && left >= 1) {
      Report(op, close(atoi(argv[++i])));
    } else if ((strcmp(op, "ioctl") == 0 || strcmp(op, "ioctl-bad") == 0) && left >= 2) {
      int fd = atoi(argv[i + 1]);
      // The request number is read as hex without a 0x prefix.
      unsigned long request = strtoul(argv[i + 2], nullptr, 16);
      i += 2;
      // An address below any mapping: a record the kernel cannot read.
      unsigned long arg = strcmp(op, "ioctl-bad") == 0 ? 16UL : 0UL;
      Report("ioctl", ioctl(fd, request, arg));
    } else if (strcmp(op, "mmap") == 0 && left >= 2 && nmaps < 16) {
      int fd = atoi(argv[i + 1]);
      size_t length = strtoul(argv[i + 2], nullptr, 10);
      i += 2;
      off_t offset = 0;
      int prot = PROT_READ | PROT_WRITE;
      // An optional offset is recognised by a leading digit, so "mmap 3 4096 ro" takes ro as the
      // protection.
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
        offset = static_cast<off_t>(strtoul(argv[++i], nullptr, 10));
      }
      if (i + 1 < argc && strcmp(argv[i + 1], "ro") == 0) prot = PROT_READ, ++i;
      void *addr = mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
      // Only successes are stored, so a failure does not shift later indices.
      if (addr != MAP_FAILED) maps[nmaps++] = {static_cast<unsigned char *>(addr), length};
      Report(op, addr == MAP_FAILED ? -1 : 0);
    } else if (strcmp(op, "munmap") == 0) {
      // Defaults to the most recent mapping; an index out of range exits 2 with no output.
      int at = nmaps - 1;
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') at = atoi(argv[++i]);
      if (at < 0 || at >= nmaps) return 2;
      Report(op, munmap(maps[at].addr, maps[at].length));
    } else if (strcmp(op, "mprotect") == 0 && left >= 2) {
      int at = atoi(argv[i + 1]);
      // "rw" gives read-write; any other word gives read-only.
      int prot = strcmp(argv[i + 2], "rw") == 0 ? PROT_READ | PROT_WRITE : PROT_READ;
      i += 2;
      if (at < 0 || at >= nmaps) return 2;
      Report(op, mprotect(maps[at].addr, maps[at].length, prot));
    } else if (strcmp(op, "peek") == 0 && left >= 2) {
      int at = atoi(argv[i + 1]);
      size_t offset = strtoul(argv[i + 2], nullptr, 10);
      i += 2;
      if (at < 0 || at >= nmaps) return 2;
      printf("peek -> %02x\n", maps[at].addr[offset]);
    } else if (strcmp(op, "poke") == 0 && left >= 3) {
      int at = atoi(argv[i + 1]);
      size_t offset = strtoul(argv[i + 2], nullptr, 10);
      unsigned value = Number(argv[i + 3]);
      i += 3;
      if (at < 0 || at >= nmaps) return 2;
      maps[at].addr[offset] = static_cast<unsigned char>(value);
      printf("poke -> 0\n");
    } else if ((strcmp(op, "read") == 0 || strcmp(op, "pread") == 0) && left >= 2) {
      int fd = atoi(argv[i + 1]);
      size_t count = strtoul(argv[i + 2], nullptr, 10);
      i += 2;
      // Static, so 64 KiB is not on the stack; larger counts are cut to it.
      static unsigned char buffer[1 << 16];
      if (count > sizeof buffer) count = sizeof buffer;
      long n = 0;
      // pread without its offset argument falls back to plain read.
      if (strcmp(op, "pread") == 0 && i + 1 < argc) {
        n = pread(fd, buffer, count, static_cast<off_t>(strtol(argv[++i], nullptr, 10)));
      } else {
        n = read(fd, buffer, count);
      }
      Report(op, n);
      if (n > 0) PrintHex(buffer, n);
    } else if (strcmp(op, "write") == 0 && left >= 2) {
      int fd = atoi(argv[i + 1]);
      const char *hex = argv[i + 2];
      i += 2;
      unsigned char bytes[256];
      size_t n = 0;
      // Takes hex digit pairs until a missing digit or 256 bytes; e.g. "abc" writes the single
      // byte 0xab.
      for (; hex[2 * n] != '\0' && hex[2 * n + 1] != '\0' && n < sizeof bytes; ++n) {
        char pair[3] = {hex[2 * n], hex[2 * n + 1], '\0'};
        bytes[n] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
      }
      Report(op, write(fd, bytes, n));
    } else if (strcmp(op, "lseek") == 0 && left >= 3) {
      int fd = atoi(argv[i + 1]);
      off_t offset = static_cast<off_t>(strtol(argv[i + 2], nullptr, 10));
      // whence is numeric, e.g. 0 for SEEK_SET.
      int whence = atoi(argv[i + 3]);
      i += 3;
      Report(op, lseek(fd, offset, whence));
    } else if (strcmp(op, "dup") == 0 && left >= 1) {
      Report(op, dup(atoi(argv[++i])));
    } else if (strcmp(op, "dup2") == 0 && left >= 2) {
      Report(op, dup2(atoi(argv[i + 1]), atoi(argv[i + 2])));
      i += 2;
    } else if (strcmp(op, "dupfd") == 0 && left >= 2) {
      // The lowest free descriptor at or above MIN, marked close-on-exec.
      Report(op, fcntl(atoi(argv[i + 1]), F_DUPFD_CLOEXEC, atoi(argv[i + 2])));
      i += 2;
    } else if (strcmp(op, "setnb") == 0 && left >= 1) {
      int fd = atoi(argv[++i]);
      // Adds O_NONBLOCK to the current flags without changing the others.
      Report(op, fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK));
    } else if (strcmp(op, "getfl") == 0 && left >= 1) {
      int flags = fcntl(atoi(argv[++i]), F_GETFL);
      printf("getfl -> %s%s\n",
             (flags & O_ACCMODE) == O_RDONLY   ? "ro"
             : (flags & O_ACCMODE) == O_WRONLY ? "wo"
                                               : "rw",
             (flags & O_NONBLOCK) != 0 ? " nb" : "");
    } else if ((strcmp(op, "stat") == 0 || strcmp(op, "lstat") == 0) && left >= 1) {
      struct stat st;
      const char *path = DevicePath(argv[++i]);
      int result = strcmp(op, "stat") == 0 ? stat(path, &st) : lstat(path, &st);
      ReportStat(op, result, st.st_mode, st.st_rdev);
    } else if (strcmp(op, "fstat") == 0 && left >= 1) {
      struct stat st;
      int result = fstat(atoi(argv[++i]), &st);
      ReportStat(op, result, st.st_mode, st.st_rdev);
    } else if (strcmp(op, "fstatat") == 0 && left >= 1) {
      struct stat st;
      int result = fstatat(AT_FDCWD, DevicePath(argv[++i]), &st, 0);
      ReportStat(op, result, st.st_mode, st.st_rdev);
    } else if (strcmp(op, "statx") == 0 && left >= 1) {
      struct statx st;
      // The split major/minor is recombined with makedev so the output matches stat's.
      int result = statx(AT_FDCWD, DevicePath(argv[++i]), 0, STATX_BASIC_STATS, &st);
      ReportStat(op, result, st.stx_mode, makedev(st.stx_rdev_major, st.stx_rdev_minor));
    } else if (strcmp(op, "readfile") == 0 && left >= 1) {
      FILE *file = fopen(argv[++i], "r");
      if (file == nullptr) {
        Report(op, -1);
        continue;
      }
      char line[512];
      printf("readfile -> 0\n");
      while (fgets(line, sizeof line, file) != nullptr) printf("| %s", line);
      fclose(file);
    } else if (strcmp(op, "listdir") == 0 && left >= 1) {
      DIR *dir = opendir(argv[++i]);
      if (dir == nullptr) {
        Report(op, -1);
        continue;
      }
      int entries = 0;
      while (dirent *entry = readdir(dir)) entries += entry->d_name[0] != '.';
      closedir(dir);
      Report(op, entries);
    } else if (strcmp(op, "fork") == 0) {
      // The child gets 0 and carries on with the remaining ops; the parent waits, prints the
      // child's exit code (-1 if a signal ended it), then runs the same ops itself.
      pid_t child = fork();
      if (child < 0) {
        Report(op, -1);
      } else if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        printf("fork -> child exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
    } else if (strcmp(op, "nofile") == 0 && left >= 1) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit changes; the hard limit read back is kept.
      limit.rlim_cur = Number(argv[++i]);
      Report(op, setrlimit(RLIMIT_NOFILE, &limit));
    } else if (strcmp(op, "raise") == 0 && left >= 1) {
      // Prints nothing; if the signal does not end the process, the next op runs.
      raise(atoi(argv[++i]));
    } else if (strcmp(op, "fopen") == 0 && left >= 2) {
      FILE *file = fopen(argv[i + 1], "w");
      i += 2;
      if (file != nullptr) {
        // Writes the text with no newline added.
        fputs(argv[i], file);
        fclose(file);
      }
      Report(op, file != nullptr ? 0 : -1);
    } else if (strcmp(op, "creat") == 0 && left >= 2) {
      int fd = open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      i += 2;
      if (fd >= 0) {
        ssize_t written = write(fd, argv[i], strlen(argv[i]));
        close(fd);
        // A failed write is reported as a failure even though the file was created.
        if (written < 0) fd = -1;
      }
      Report(op, fd >= 0 ? 0 : -1);
    } else if ((strcmp(op, "add") == 0 || strcmp(op, "freq") == 0) && left >= 4) {
      int fd = atoi(argv[i + 1]);
      // Channel, frequency and ratio, in that order.
      timer_channel_req req = {Number(argv[i + 2]), Number(argv[i + 3]), Number(argv[i + 4])};
      i += 4;
      Report(op, ioctl(fd, strcmp(op, "add") == 0 ? PXAIOCTMR_ADDCO : PXAIOCTMR_FREQCO, &req));
    } else if (strcmp(op, "rem") == 0 && left >= 2) {
      int fd = atoi(argv[i + 1]);
      uint32_t channel = Number(argv[i + 2]);
      i += 2;
      Report(op, ioctl(fd, PXAIOCTMR_REMCO, &channel));
    } else if (strcmp(op, "gpioadd") == 0 && left >= 3) {
      // level starts at -1 and is printed only when the ioctl succeeds.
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
      // Polls every 1 ms. An ioctl error also ends the loop and prints "timed out".
      for (double until = Now() + 20.0; Now() < until;) {
        result = ioctl(fd, PXAIOCGPIOGET, &req);
        if (result != 0 || req.level == want) break;
        usleep(1000);
      }
      printf("%s -> %s\n", op, result == 0 && req.level == want ? "0" : "timed out");
    } else if (strcmp(op, "sleep") == 0 && left >= 1) {
      usleep(static_cast<useconds_t>(atoi(argv[++i])) * 1000);
    } else if (strcmp(op, "camera") == 0 && left >= 1) {
      // Ends the run with the scenario's result; any ops after it are ignored.
      return RunCameraScenario(argv[++i]);
    } else {
      fprintf(stderr, "probe: bad command %s\n", op);
      return 2;
    }
  }
  return 0;
}
