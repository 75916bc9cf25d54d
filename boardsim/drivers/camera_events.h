// Control-change events of one open file of /dev/video0: which controls it
// watches and what is pending, with the kernel's merging of a control's
// pending changes into one event.
#ifndef BOARDSIM_DRIVERS_CAMERA_EVENTS_H
#define BOARDSIM_DRIVERS_CAMERA_EVENTS_H

#include <cstdint>
#include <deque>
#include <map>

#include "drivers/camera_controls.h"

namespace boardsim {
namespace camera {

struct ControlEvent {
  uint32_t id = 0;
  uint32_t changes = 0;
  const ControlInfo *info = nullptr;
  int32_t value = 0;
  uint32_t sequence = 0;
  int64_t sec = 0;
  int64_t nsec = 0;
};

class EventQueue {
 public:
  // subscription flags as given (SEND_INITIAL, ALLOW_FEEDBACK).
  void Subscribe(uint32_t id, uint32_t flags) { subscriptions_[id] = flags; }
  void Unsubscribe(uint32_t id);
  void UnsubscribeAll();
  bool Watches(uint32_t id, bool own_change) const;

  void Post(const ControlInfo &info, uint32_t changes, int32_t value);
  bool Empty() const { return pending_.empty(); }
  size_t Pending() const { return pending_.size(); }
  ControlEvent Take();

 private:
  std::map<uint32_t, uint32_t> subscriptions_;
  std::deque<ControlEvent> pending_;
  uint32_t sequence_ = 0;
};

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_EVENTS_H
