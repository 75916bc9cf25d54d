// A stand-in board tool for testing the emulator itself: it performs the
// libc calls named on its command line, in order, and prints what each
// returned.
//   open PATH | close FD | ioctl FD REQUEST(hex) | mmap FD LENGTH | munmap
//   fopen PATH TEXT (writes TEXT) | creat PATH TEXT (open with O_CREAT, writes TEXT)
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Report(const char *what, long result) {
  if (result < 0) {
    printf("%s -> -1 %s\n", what, strerrorname_np(errno));
  } else {
    printf("%s -> %ld\n", what, result);
  }
}

}  // namespace

int main(int argc, char **argv) {
  void *mapped = MAP_FAILED;
  size_t mapped_length = 0;
  for (int i = 1; i < argc; ++i) {
    const char *op = argv[i];
    if (strcmp(op, "open") == 0 && i + 1 < argc) {
      Report(op, open(argv[++i], O_RDWR));
    } else if (strcmp(op, "close") == 0 && i + 1 < argc) {
      Report(op, close(atoi(argv[++i])));
    } else if (strcmp(op, "ioctl") == 0 && i + 2 < argc) {
      int fd = atoi(argv[i + 1]);
      unsigned long request = strtoul(argv[i + 2], nullptr, 16);
      i += 2;
      Report(op, ioctl(fd, request, 0UL));
    } else if (strcmp(op, "mmap") == 0 && i + 2 < argc) {
      int fd = atoi(argv[i + 1]);
      mapped_length = strtoul(argv[i + 2], nullptr, 10);
      i += 2;
      mapped = mmap(nullptr, mapped_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      Report(op, mapped == MAP_FAILED ? -1 : 0);
    } else if (strcmp(op, "munmap") == 0) {
      Report(op, munmap(mapped, mapped_length));
    } else if (strcmp(op, "fopen") == 0 && i + 2 < argc) {
      FILE *file = fopen(argv[i + 1], "w");
      i += 2;
      if (file != nullptr) {
        fputs(argv[i], file);
        fclose(file);
      }
      Report(op, file != nullptr ? 0 : -1);
    } else if (strcmp(op, "creat") == 0 && i + 2 < argc) {
      int fd = open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      i += 2;
      if (fd >= 0) {
        ssize_t written = write(fd, argv[i], strlen(argv[i]));
        close(fd);
        if (written < 0) fd = -1;
      }
      Report(op, fd >= 0 ? 0 : -1);
    } else {
      fprintf(stderr, "probe: bad command %s\n", op);
      return 2;
    }
  }
  return 0;
}
