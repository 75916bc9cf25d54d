// Requests and records of the board's timer driver (/dev/pxa-timer) and GPIO
// driver (/dev/pxa-gpio).  Every record is a run of native 32-bit words with
// no gaps, so the same layout holds on the 32-bit board and on a 64-bit host.
#ifndef TIMERTESTS_ABI_PXA_TIMER_GPIO_H
#define TIMERTESTS_ABI_PXA_TIMER_GPIO_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

struct timer_channel_req {
  uint32_t channel;    // timer output number
  uint32_t frequency;  // hertz
  uint32_t ratio;      // the output runs at frequency / ratio hertz; never 0
};

struct gpio_watch_req {
  int32_t gpio;
  int32_t mode;   // 1: watched input
  int32_t level;  // set by the driver: 0 low, anything else high
};

struct gpio_level_req {
  int32_t gpio;
  int32_t level;  // set by the driver: 0 low, anything else high
};

// The driver's numbers, written out as the driver's own header has them.
inline constexpr unsigned long PXAIOCTMR_ADDCO = 0x400C6D1EUL;
inline constexpr unsigned long PXAIOCTMR_REMCO = 0x40046D1FUL;
inline constexpr unsigned long PXAIOCTMR_FREQCO = 0x400C6D20UL;
inline constexpr unsigned long PXAIOCGPIOADD = 0xC00C6D0AUL;
inline constexpr unsigned long PXAIOCGPIOREM = 0x40086D0BUL;
inline constexpr unsigned long PXAIOCGPIOGET = 0xC0086D0CUL;

static_assert(sizeof(timer_channel_req) == 12 && offsetof(timer_channel_req, frequency) == 4 &&
              offsetof(timer_channel_req, ratio) == 8);
static_assert(sizeof(gpio_watch_req) == 12 && offsetof(gpio_watch_req, mode) == 4 &&
              offsetof(gpio_watch_req, level) == 8);
static_assert(sizeof(gpio_level_req) == 8 && offsetof(gpio_level_req, level) == 4);

// Each number must say what the driver decodes from it: direction, record
// size, type 'm' and request number.
static_assert(PXAIOCTMR_ADDCO == _IOC(_IOC_WRITE, 'm', 30, sizeof(timer_channel_req)));
static_assert(PXAIOCTMR_REMCO == _IOC(_IOC_WRITE, 'm', 31, sizeof(uint32_t)));
static_assert(PXAIOCTMR_FREQCO == _IOC(_IOC_WRITE, 'm', 32, sizeof(timer_channel_req)));
static_assert(PXAIOCGPIOADD == _IOC(_IOC_READ | _IOC_WRITE, 'm', 10, sizeof(gpio_watch_req)));
// Removal reads only the gpio and mode words of the record used to add.
static_assert(PXAIOCGPIOREM == _IOC(_IOC_WRITE, 'm', 11, offsetof(gpio_watch_req, level)));
static_assert(PXAIOCGPIOGET == _IOC(_IOC_READ | _IOC_WRITE, 'm', 12, sizeof(gpio_level_req)));

#endif  // TIMERTESTS_ABI_PXA_TIMER_GPIO_H
