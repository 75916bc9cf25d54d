// The board's timer driver /dev/pxa-timer: output channels 0 and 1, each a
// square wave of frequency / ratio hertz once started.  The wave is not
// stored but computed from the monotonic clock whenever a GPIO input wired to
// it is read, so an input sees its edges in real time however fast or slowly
// it is polled.  Channels belong to the device, not to a descriptor, as in a
// kernel driver: closing the device does not stop them.
#include <time.h>

#include <cmath>
#include <mutex>

#include "core/driver.h"
#include "drivers/timer_outputs.h"

namespace boardsim {
namespace {

int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Channel {
  bool started = false;
  uint32_t frequency = 0;
  uint32_t ratio = 1;
  // Half-periods elapsed since the start, as of anchor_ns.  A frequency
  // change moves the anchor to the change, so the wave keeps its phase.
  int64_t anchor_ns = 0;
  double anchor_phase = 0.0;

  double HalfPeriodsPerNs() const {
    return 2.0 * static_cast<double>(frequency) / (static_cast<double>(ratio) * 1e9);
  }
  double PhaseAt(int64_t ns) const {
    return anchor_phase + static_cast<double>(ns - anchor_ns) * HalfPeriodsPerNs();
  }
};

class TimerDriver : public Driver {
 public:
  bool Claims(const std::string &path) const override { return path == "/dev/pxa-timer"; }

  // Misc devices with minors from the dynamic range, the first two a
  // 2.6 kernel hands out (the timer driver registers first).
  bool DeviceNumber(const std::string &path, unsigned &major, unsigned &minor) const override {
    (void)path;
    major = 10;
    minor = 63;
    return true;
  }

  int Open(OpenFile &file) override {
    (void)file;
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    return 0;
  }

  const char *RequestName(unsigned long request) const override {
    static constexpr NamedRequest kNames[] = {BOARDSIM_REQUEST(PXAIOCTMR_ADDCO),
                                              BOARDSIM_REQUEST(PXAIOCTMR_REMCO),
                                              BOARDSIM_REQUEST(PXAIOCTMR_FREQCO)};
    return FindRequestName(kNames, request);
  }

  long Ioctl(OpenFile &file, unsigned long request, void *arg, Json &record) override {
    (void)file;
    if (arg == nullptr) return -EFAULT;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
      case PXAIOCTMR_ADDCO:
        return Add(*static_cast<const timer_channel_req *>(arg), record);
      case PXAIOCTMR_FREQCO:
        return ChangeFrequency(*static_cast<const timer_channel_req *>(arg), record);
      case PXAIOCTMR_REMCO: {
        uint32_t channel = *static_cast<const uint32_t *>(arg);
        record.Add("channel", channel);
        if (channel >= kTimerChannels || !channels_[channel].started) return -EINVAL;
        channels_[channel].started = false;
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }

  void ExitState(Json &record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!opened_) return;
    JsonArray started;
    for (uint32_t channel = 0; channel < kTimerChannels; ++channel) {
      if (channels_[channel].started) started.Push(static_cast<long long>(channel));
    }
    record.AddRaw("channels", started.Str());
  }

  int Level(uint32_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel >= kTimerChannels || !channels_[channel].started) return 0;
    // Read under the lock: a clock read before a concurrent start would
    // fall before the anchor.
    double phase = channels_[channel].PhaseAt(Nanoseconds(CLOCK_MONOTONIC));
    // Low for the first half-period, high for the second, and so on.
    return phase >= 0.0 && std::fmod(std::floor(phase), 2.0) != 0.0 ? 1 : 0;
  }

 private:
  static void AddFields(const timer_channel_req &req, Json &record) {
    record.Add("channel", req.channel).Add("frequency", req.frequency).Add("ratio", req.ratio);
  }

  long Add(const timer_channel_req &req, Json &record) {
    AddFields(req, record);
    if (req.channel >= kTimerChannels || req.ratio == 0) return -EINVAL;
    Channel &channel = channels_[req.channel];
    if (channel.started) return -EBUSY;
    // Both clocks at the start, so a reader of the trace can place every
    // edge on the wall clock a tool timestamps with.  The wall clock is read
    // between two monotonic reads; of a few tries the closest pair wins, so
    // a preemption in between cannot skew the correspondence.
    int64_t start = 0;
    int64_t wall = 0;
    int64_t closest = INT64_MAX;
    for (int attempt = 0; attempt < 4; ++attempt) {
      int64_t before = Nanoseconds(CLOCK_MONOTONIC);
      int64_t wall_now = Nanoseconds(CLOCK_REALTIME);
      int64_t after = Nanoseconds(CLOCK_MONOTONIC);
      if (after - before < closest) {
        closest = after - before;
        start = before + (after - before) / 2;
        wall = wall_now;
      }
    }
    channel = Channel{true, req.frequency, req.ratio, start, 0.0};
    record.Add("start_mono_ns", static_cast<long long>(channel.anchor_ns))
        .Add("start_realtime_ns", static_cast<long long>(wall));
    return 0;
  }

  long ChangeFrequency(const timer_channel_req &req, Json &record) {
    AddFields(req, record);
    if (req.channel >= kTimerChannels || req.ratio == 0) return -EINVAL;
    Channel &channel = channels_[req.channel];
    if (!channel.started) return -EINVAL;
    int64_t now = Nanoseconds(CLOCK_MONOTONIC);
    channel.anchor_phase = channel.PhaseAt(now);
    channel.anchor_ns = now;
    channel.frequency = req.frequency;
    channel.ratio = req.ratio;
    record.Add("at_mono_ns", static_cast<long long>(now)).Add("phase", channel.anchor_phase);
    return 0;
  }

  std::mutex mutex_;
  bool opened_ = false;
  Channel channels_[kTimerChannels];
};

TimerDriver g_timer;
const DriverRegistrar kRegistered(&g_timer);

}  // namespace

int TimerOutputLevel(uint32_t channel) { return g_timer.Level(channel); }

}  // namespace boardsim
