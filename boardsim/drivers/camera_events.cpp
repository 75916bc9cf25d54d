/*
 * Keeps one open file's control subscriptions, each mapping an id to its flags, and its queue of
 * pending change events. Callers check Watches before Post, and call Take only when Empty is
 * false, because Take reads the front of the queue. Unsubscribing drops both the subscription and
 * any pending event for that id.
 */
#include "drivers/camera_events.h"

#include <time.h>

namespace boardsim {
namespace camera {
namespace {
// The ALLOW_FEEDBACK subscription flag.
constexpr uint32_t kAllowFeedback = 0x0002;
}  // namespace

void EventQueue::Unsubscribe(uint32_t id) {
  subscriptions_.erase(id);
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->id == id ? pending_.erase(it) : it + 1;
  }
}

void EventQueue::UnsubscribeAll() {
  subscriptions_.clear();
  pending_.clear();
}

bool EventQueue::Watches(uint32_t id, bool own_change) const {
  auto it = subscriptions_.find(id);
  if (it == subscriptions_.end()) return false;
  // A change made through this same file is reported only when the subscription asked for
  // feedback.
  return !own_change || (it->second & kAllowFeedback) != 0;
}

void EventQueue::Post(const ControlInfo &info, uint32_t changes, int32_t value) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // One pending event per control: a newer change folds into it.
  for (ControlEvent &event : pending_) {
    if (event.id == info.id) {
      event.changes |= changes;
      event.value = value;
      return;
    }
  }
  ControlEvent event;
  event.id = info.id;
  event.changes = changes;
  event.info = &info;
  event.value = value;
  // The sequence number and timestamp are assigned only to a new event, so a merged change keeps
  // the ones from its first change.
  event.sequence = sequence_++;
  event.sec = now.tv_sec;
  event.nsec = now.tv_nsec;
  pending_.push_back(event);
}

ControlEvent EventQueue::Take() {
  ControlEvent event = pending_.front();
  pending_.pop_front();
  return event;
}

}  // namespace camera
}  // namespace boardsim
