// The board's GPIO driver /dev/pxa-gpio: GPIOs 0 to 120 taken in as watched
// inputs.  An input wired to a timer output (--wire) reads that output's
// level at the moment of the request; an input held with --gpio reads its
// fixed level; any other input reads low, as its pull-down leaves it.  The
// GPIOs added belong to the device, not to a descriptor, as in a kernel
// driver.
#include <map>
#include <mutex>
#include <set>

#include "core/driver.h"
#include "core/options.h"
#include "drivers/timer_outputs.h"

namespace boardsim {
namespace {

// GPIO numbers run from 0 to 120 inclusive, the range both the options and PXAIOCGPIOADD accept.
constexpr int32_t kHighestGpio = 120;
// The only mode value PXAIOCGPIOADD accepts.
constexpr int32_t kWatchMode = 1;

// The outputs `./run tickwatch 0 2 1 17` and `tickwatch 1 2 1 18` expect.
constexpr struct {
  // The input's GPIO number and the timer channel it follows.
  int32_t gpio;
  uint32_t channel;
} kDefaultWiring[] = {{17, 0}, {18, 1}};

// Puts the text after '=' in rest for the caller to parse; for "17=1", gpio becomes 17 and rest
// holds "1". why is set only when this call fails.
bool ParseGpio(const std::string &text, int32_t &gpio, std::string &rest, std::string &why) {
  long long number = 0;
  if (!ParseInt(Split(text, '=', rest), number) || number < 0 || number > kHighestGpio) {
    why = "GPIO must be 0..120";
    return false;
  }
  gpio = static_cast<int32_t>(number);
  return true;
}

// "18=1" wires GPIO 18 to channel 1; the channel must be below kTimerChannels.
bool ParseWire(const std::string &text, int32_t &gpio, uint32_t &channel, std::string &why) {
  std::string rest;
  if (!ParseGpio(text, gpio, rest, why)) return false;
  long long number = 0;
  if (!ParseInt(rest, number) || number < 0 || number >= kTimerChannels) {
    why = "the timer output must be 0 or 1";
    return false;
  }
  channel = static_cast<uint32_t>(number);
  return true;
}

// Accepts any 32-bit unsigned value and keeps its bit pattern, so 4294967295 is stored and
// reported as the int32 -1.
bool ParseHeld(const std::string &text, int32_t &gpio, int32_t &level, std::string &why) {
  std::string rest;
  if (!ParseGpio(text, gpio, rest, why)) return false;
  long long number = 0;
  if (!ParseInt(rest, number) || number < 0 || number > 0xffffffffLL) {
    why = "the level must be 0 or 1 (or another 32-bit word for the driver to report)";
    return false;
  }
  level = static_cast<int32_t>(static_cast<uint32_t>(number));
  return true;
}

// The option check uses the same parser that LoadOnce applies, so every value that passes the
// check takes effect.
std::string CheckWire(const std::string &text) {
  int32_t gpio = 0;
  uint32_t channel = 0;
  std::string why;
  return ParseWire(text, gpio, channel, why) ? "" : why;
}

std::string CheckHeld(const std::string &text) {
  int32_t gpio = 0;
  int32_t level = 0;
  std::string why;
  return ParseHeld(text, gpio, level, why) ? "" : why;
}

const OptionRegistrar kWire({"wire", "GPIO=CHANNEL",
                             "wire a GPIO input of /dev/pxa-gpio to timer output CHANNEL (0 or 1) "
                             "of /dev/pxa-timer; a stopped output reads low (default: GPIO 17 to "
                             "output 0, GPIO 18 to output 1)",
                             true, &CheckWire});
const OptionRegistrar kHeld({"gpio", "GPIO=LEVEL",
                             "hold a GPIO input at LEVEL, 0 or 1 (another 32-bit word is reported "
                             "as it is, meaning high); overrides --wire; unwired inputs read 0",
                             true, &CheckHeld});

// wired selects between following the timer channel and reporting the fixed level.
struct Input {
  bool wired = false;
  uint32_t channel = 0;
  int32_t level = 0;  // when not wired
};

class GpioDriver : public Driver {
 public:
  bool Claims(const std::string &path) const override { return path == "/dev/pxa-gpio"; }

  // Answers 10/62 for any path it is asked about; only Claims restricts the path.
  bool DeviceNumber(const std::string &path, unsigned &major, unsigned &minor) const override {
    (void)path;
    major = 10;
    minor = 62;
    return true;
  }

  // Opening always succeeds; the first open builds the input table from the options.
  int Open(OpenFile &file) override {
    (void)file;
    std::lock_guard<std::mutex> lock(mutex_);
    LoadOnce();
    return 0;
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {BOARDSIM_REQUEST(PXAIOCGPIOADD),
                                              BOARDSIM_REQUEST(PXAIOCGPIOREM),
                                              BOARDSIM_REQUEST(PXAIOCGPIOGET)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    (void)file;
    // The argument is read and written in place as the caller's record, with no copy, so a null
    // pointer is refused before any access.
    if (arg == nullptr) return -EFAULT;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
      case PXAIOCGPIOADD: {
        auto &req = *static_cast<gpio_watch_req *>(arg);
        record.Add("gpio", req.gpio).Add("mode", req.mode);
        // The range and mode are checked before insertion, so a refused request never marks the
        // GPIO as in use.
        if (req.gpio < 0 || req.gpio > kHighestGpio || req.mode != kWatchMode) return -EINVAL;
        // added_ is shared by every descriptor, so a second add of the same GPIO gets EBUSY even
        // from another open file.
        if (!added_.insert(req.gpio).second) return -EBUSY;
        req.level = LevelOf(req.gpio);
        record.Add("level", req.level);
        return 0;
      }
      case PXAIOCGPIOGET: {
        auto &req = *static_cast<gpio_level_req *>(arg);
        record.Add("gpio", req.gpio);
        // A GPIO must be added before it can be read, but any descriptor may read a GPIO that any
        // other descriptor added.
        if (added_.count(req.gpio) == 0) return -EINVAL;
        req.level = LevelOf(req.gpio);
        record.Add("level", req.level);
        return 0;
      }
      case PXAIOCGPIOREM: {
        // Only the first two words: the tools pass the record they added with.
        const auto *words = static_cast<const int32_t *>(arg);
        // Only the GPIO number and the mode are read from the record.
        record.Add("gpio", words[0]).Add("mode", words[1]);
        // Releasing a GPIO not in use is harmless: the tools release after a
        // failed add too.
        record.Add("released", added_.erase(words[0]) != 0);
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }

  // Lists the added GPIOs in ascending order, because std::set keeps them sorted; nothing is
  // reported if the device was never opened.
  void ExitState(Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) return;
    JsonArray gpios;
    for (int32_t gpio : added_) gpios.Push(static_cast<long long>(gpio));
    record.AddRaw("gpios", gpios.Str());
  }

 private:
  // Later entries overwrite earlier ones in inputs_: first the defaults, then each --wire, then
  // each --gpio. So "--wire 17=1 --gpio 17=1" holds GPIO 17 at 1. Texts that fail to parse are
  // skipped silently.
  void LoadOnce() {
    if (loaded_) return;
    loaded_ = true;
    for (const auto &wire : kDefaultWiring) inputs_[wire.gpio] = Input{true, wire.channel, 0};
    std::string why;
    for (const std::string &text : Config::Get().Values("wire")) {
      int32_t gpio = 0;
      uint32_t channel = 0;
      if (ParseWire(text, gpio, channel, why)) inputs_[gpio] = Input{true, channel, 0};
    }
    for (const std::string &text : Config::Get().Values("gpio")) {
      int32_t gpio = 0;
      int32_t level = 0;
      if (ParseHeld(text, gpio, level, why)) inputs_[gpio] = Input{false, 0, level};
    }
  }

  // An input with no entry reads 0. A wired input samples the timer output on each call, so two
  // reads can differ.
  int32_t LevelOf(int32_t gpio) const {
    auto found = inputs_.find(gpio);
    if (found == inputs_.end()) return 0;
    const Input &input = found->second;
    return input.wired ? TimerOutputLevel(input.channel) : input.level;
  }

  std::mutex mutex_;
  // Set before the options are parsed, so the table is built only once per process.
  bool loaded_ = false;
  std::map<int32_t, Input> inputs_;
  std::set<int32_t> added_;
};

GpioDriver g_gpio;
const DriverRegistrar kRegistered(&g_gpio);

}  // namespace
}  // namespace boardsim
