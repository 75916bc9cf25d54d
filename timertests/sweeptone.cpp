// sweeptone: starts both outputs of the board's timer driver and, for a given
// number of seconds, sweeps their common frequency back and forth between a
// minimum and a maximum in fixed steps.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "board_numbers.h"
#include "pxa_timer_gpio.h"
#include "tool_console.h"

namespace {

constexpr uint32_t kChannels = 2;
constexpr long kNanosecondsPerSecond = 1000000000L;
constexpr char kTimerDevice[] = "/dev/pxa-timer";

[[noreturn]] void usage() {
  puts("Error. Call syntax is: sweeptone freq_min freq_max freq_step step_delay duration");
  puts("   freq_min is the output minimum frequency in Hertz");
  puts("   freq_max is the output maximum frequency in Hertz");
  puts("   freq_step is the frequency increment in Hertz every step_delay");
  puts("   step_delay is the delay in microseconds between frequency increments");
  puts("   duration is the test duration in seconds");
  exit(1);
}

// Removes channels 0 .. count - 1.  A refused removal does not stop the
// others from being released.  Returns 0, or -1 when any removal failed.
int remove_channels(int timer_file, uint32_t count) {
  int result = 0;
  for (uint32_t channel = 0; channel < count; ++channel) {
    if (ioctl(timer_file, PXAIOCTMR_REMCO, &channel) != 0) {
      report_error("ioctl PXAIOCTMR_REMCO: ");
      result = -1;
    }
  }
  return result;
}

// Ctrl-C and SIGTERM stay blocked while the outputs run and are taken only
// by wait_for_stop: a stop at any moment ends the sweep at once, between two
// steps, and never leaves the outputs running.
void block_stop_signals(sigset_t *signals) {
  sigemptyset(signals);
  sigaddset(signals, SIGINT);
  sigaddset(signals, SIGTERM);
  sigprocmask(SIG_BLOCK, signals, nullptr);
}

// Sleeps `microseconds`, or less when one of `signals` comes (or came
// before): then returns true.
bool wait_for_stop(const sigset_t *signals, uint32_t microseconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(microseconds / 1000000);
  deadline.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
  if (deadline.tv_nsec >= kNanosecondsPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosecondsPerSecond;
  }
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += kNanosecondsPerSecond;
    }
    if (left.tv_sec < 0) left = {0, 0};
    if (sigtimedwait(signals, nullptr, &left) >= 0) return true;
    // Any other interruption (a stop and continue) only shortens the wait.
    if (errno != EINTR) return false;
  }
}

}  // namespace

int main(int argc, char **argv) {
  print_banner_and_pause("sweeptone", "Multichannel test for PXA TIMER driver\n");

  if (argc != 6) usage();
  uint32_t freq_min = static_cast<uint32_t>(board_atoi(argv[1]));
  uint32_t freq_max = static_cast<uint32_t>(board_atoi(argv[2]));
  // Wider than 32 bits: the sum and the change of sign stay exact for any
  // limits and step.
  int64_t freq_step = board_atoi(argv[3]);
  uint32_t step_delay = static_cast<uint32_t>(board_atoi(argv[4]));
  uint32_t duration = static_cast<uint32_t>(board_atoi(argv[5]));

  int timer_file = open(kTimerDevice, O_RDWR);
  if (timer_file < 0) {
    report_open_failure(kTimerDevice, '\n');
    exit(1);
  }
  printf("%s open succeeded.%lu\n", kTimerDevice, static_cast<unsigned long>(step_delay));

  // Left blocked to the end: a second stop after the clean-up must not turn
  // the normal end into a killed process.
  sigset_t stop_signals;
  block_stop_signals(&stop_signals);

  struct timer_channel_req add = {0, freq_min, 1};
  uint32_t added = 0;
  for (; added < kChannels; ++added) {
    add.channel = added;
    if (ioctl(timer_file, PXAIOCTMR_ADDCO, &add) != 0) {
      report_error("ioctl PXAIOCTMR_ADDCO: ");
      break;
    }
  }
  if (added < kChannels) {
    // A channel that did start must not keep running after the test.
    remove_channels(timer_file, added);
    close(timer_file);
    return 1;
  }

  printf("CHOUT outputs frequency changes between %u and %u Hz during %u seconds.\n", freq_min,
         freq_max, duration);

  bool success = true;
  struct timer_channel_req sweep = {0, freq_min, 1};
  int64_t frequency = freq_min;
  struct timeval start;
  gettimeofday(&start, nullptr);
  // 64 bits: the end of a long duration must not wrap round to the past.
  const int64_t end_second = static_cast<int64_t>(start.tv_sec) + duration;
  // A stop that came while the outputs were being added starts no sweep.
  bool stopped = wait_for_stop(&stop_signals, 0);
  while (success && !stopped) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (static_cast<int64_t>(now.tv_sec) > end_second) break;

    sweep.frequency = static_cast<uint32_t>(frequency);
    for (uint32_t channel = 0; channel < kChannels; ++channel) {
      sweep.channel = channel;
      if (ioctl(timer_file, PXAIOCTMR_FREQCO, &sweep) != 0) {
        report_error("ioctl PXAIOCTMR_FREQCO: ");
        success = false;
        break;
      }
    }

    int64_t sum = frequency + freq_step;
    if (sum > static_cast<int64_t>(freq_max)) {
      frequency = freq_max;
      freq_step = -freq_step;
    } else {
      frequency = sum;
    }
    // Separate from the test above: with the limits crossed, this one wins.
    if (frequency < static_cast<int64_t>(freq_min)) {
      frequency = freq_min;
      freq_step = -freq_step;
    }
    stopped = wait_for_stop(&stop_signals, step_delay);
  }

  int status = success ? 0 : 1;
  if (remove_channels(timer_file, kChannels) != 0) status = 1;
  close(timer_file);
  return status;
}
