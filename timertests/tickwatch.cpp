// tickwatch: starts one output of the board's timer driver, possibly below
// one hertz, while a second thread watches the GPIO input wired to it and
// prints a timestamped line at each level change, until Ctrl-C.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "board_numbers.h"
#include "pxa_timer_gpio.h"
#include "tool_console.h"

// Set from the signal handler on whichever thread takes the signal, read by
// the watcher before every poll.  Relaxed order is enough: the flag publishes
// nothing else.  On ARMv5 the word is read and written with plain loads and
// stores, so no lock is involved and the handler may touch it.
std::atomic<int> stop_timer_test{0};

namespace {

constexpr uint32_t kHighestTimer = 1;
constexpr char kTimerDevice[] = "/dev/pxa-timer";
constexpr char kGpioDevice[] = "/dev/pxa-gpio";

// What the watcher ends with: nothing wrong, or a failure it reported.
void *const kWatchFailed = reinterpret_cast<void *>(1);

[[noreturn]] void usage() {
  puts("Error. Call syntax is: tickwatch TIMER_number frequency ratio GPIO");
  printf("   TIMER_number is the TIMER output number between 0 and %d\n",
         static_cast<int>(kHighestTimer));
  puts("   frequency is the TIMER frequency in Hertz");
  puts("   ratio divides frequency to get sub Hertz operation");
  puts("   GPIO is the input used to check transitions of timer output");
  exit(1);
}

// Prints the timestamp of the poll that noticed a change.
void print_change(int32_t gpio, const char *what) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  printf("%ld.%06d GPIO %d %s.\n", static_cast<long>(now.tv_sec), static_cast<int>(now.tv_usec),
         gpio, what);
}

// Stops the watcher early and waits until it has released its GPIO.
void stop_watcher(pthread_t watcher) {
  stop_timer_test.store(1, std::memory_order_relaxed);
  pthread_join(watcher, nullptr);
}

// SIGTERM, as sent by a test harness or a shutdown, ends the test like Ctrl-C.
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

}  // namespace

void sigint_handler(int signal_number) {
  if (signal_number == SIGINT || signal_number == SIGTERM) {
    stop_timer_test.store(1, std::memory_order_relaxed);
  }
}

void *thread_check_output(void *gpio_number) {
  puts("thread_check_output starting...");
  int gpio_file = open(kGpioDevice, O_RDWR);
  if (gpio_file < 0) {
    report_open_failure(kGpioDevice, ' ');
    pthread_exit(kWatchFailed);
  }

  void *result = nullptr;
  struct gpio_watch_req watch = {};
  watch.gpio = *static_cast<const int *>(gpio_number);
  watch.mode = 1;
  if (ioctl(gpio_file, PXAIOCGPIOADD, &watch) != 0) {
    report_error("ioctl PXAIOCGPIOADD: ");
    result = kWatchFailed;
  } else {
    printf("GPIO %u initial input state = ", static_cast<unsigned>(watch.gpio));
    // Any non-zero word is high: keep 0 or 1, never a truncation of the word.
    int16_t last_level = watch.level != 0 ? 1 : 0;
    puts(last_level != 0 ? "1" : "0");

    struct gpio_level_req poll = {};
    poll.gpio = watch.gpio;
    while (stop_timer_test.load(std::memory_order_relaxed) == 0) {
      if (ioctl(gpio_file, PXAIOCGPIOGET, &poll) != 0) {
        report_error("ioctl PXAIOCGPIOGET: ");
        result = kWatchFailed;
        break;
      }
      if (poll.level != 0 && last_level == 0) {
        last_level = 1;
        print_change(watch.gpio, "set");
      } else if (poll.level == 0 && last_level != 0) {
        last_level = 0;
        print_change(watch.gpio, "cleared");
      }
      sched_yield();
    }
  }

  if (ioctl(gpio_file, PXAIOCGPIOREM, &watch) != 0) {
    report_error("ioctl PXAIOCGPIOREM: ");
    result = kWatchFailed;
  }
  close(gpio_file);
  puts("thread_check_output END.");
  pthread_exit(result);
}

int main(int argc, char **argv) {
  print_banner_and_pause("tickwatch", "Low frequency test for PXA TIMER driver\n");

  if (argc != 5) usage();
  uint32_t timer_number = static_cast<uint32_t>(board_atoi(argv[1]));
  if (timer_number > kHighestTimer) usage();
  uint32_t frequency = static_cast<uint32_t>(board_atoi(argv[2]));
  uint32_t ratio = static_cast<uint32_t>(board_atoi(argv[3]));
  if (ratio == 0) usage();
  int gpio = board_atoi(argv[4]);

  pthread_t watcher;
  int err = pthread_create(&watcher, nullptr, thread_check_output, &gpio);
  if (err != 0) {
    errno = err;  // pthread_create returns its error instead of setting errno
    report_error("pthread_create");
    exit(1);
  }

  int timer_file = open(kTimerDevice, O_RDWR);
  if (timer_file < 0) {
    report_open_failure(kTimerDevice, '\n');
    stop_watcher(watcher);
    exit(1);
  }
  printf("%s open succeeded.\n", kTimerDevice);

  struct sigaction action = {};
  struct sigaction previous[kStopSignalCount] = {};
  action.sa_handler = sigint_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &action, &previous[i]);

  int status = 0;
  struct timer_channel_req channel = {timer_number, frequency, ratio};
  if (ioctl(timer_file, PXAIOCTMR_ADDCO, &channel) != 0) {
    report_error("ioctl PXAIOCTMR_ADDCO: ");
    stop_watcher(watcher);
    status = 1;
  } else {
    float output_frequency = static_cast<float>(frequency) / static_cast<float>(ratio);
    printf("TIMER%d outputs signal at %fHz. CTRL-C to stop the test.\n",
           static_cast<int>(timer_number), static_cast<double>(output_frequency));
    float toggle_time = 1.0F / (output_frequency + output_frequency);
    printf("Check GPIO %d toggles every %f second(s).\n", gpio, static_cast<double>(toggle_time));

    void *watch_result = nullptr;
    pthread_join(watcher, &watch_result);
    if (watch_result != nullptr) status = 1;

    if (ioctl(timer_file, PXAIOCTMR_REMCO, &channel) != 0) {
      report_error("ioctl PXAIOCTMR_REMCO: ");
      status = 1;
    }
  }

  puts("\n\n   ***   End of tickwatch   ***\n");
  close(timer_file);
  for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
  return status;
}
