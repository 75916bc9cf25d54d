// The wiring between the emulated timer and GPIO drivers: a GPIO input wired
// to a timer output reads that output's level at the moment it is read.
#ifndef BOARDSIM_DRIVERS_TIMER_OUTPUTS_H
#define BOARDSIM_DRIVERS_TIMER_OUTPUTS_H

#include <stdint.h>

// Shared with the tools, so request numbers and record layouts cannot drift
// apart between the tools and the drivers that answer them.
#include "pxa_timer_gpio.h"

namespace boardsim {

// Timer outputs 0 .. kTimerChannels - 1 exist.
inline constexpr uint32_t kTimerChannels = 2;

// The level (0 or 1) of a timer output now; a stopped channel reads low.
int TimerOutputLevel(uint32_t channel);

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_TIMER_OUTPUTS_H
