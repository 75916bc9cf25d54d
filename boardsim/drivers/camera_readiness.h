// What poll, select and epoll see on a descriptor of /dev/video0.  The
// program's descriptor is one end of a socket pair whose other end the
// driver keeps: a byte of normal data waiting means a buffer can be
// dequeued (POLLIN), an urgent byte means an event waits (POLLPRI), so the
// program's own poll calls work unchanged.  An urgent byte also reads as
// normal data to poll, so a pending event shows POLLIN too.
#ifndef BOARDSIM_DRIVERS_CAMERA_READINESS_H
#define BOARDSIM_DRIVERS_CAMERA_READINESS_H

namespace boardsim {
namespace camera {

class Readiness {
 public:
  Readiness() = default;
  ~Readiness();
  Readiness(const Readiness &) = delete;
  Readiness &operator=(const Readiness &) = delete;

  // The descriptor to hand the program, or minus an errno.
  int Open();
  // program: the driver's copy of the program's end (it moves once the
  // program has its own).
  void Set(int program, bool buffer_ready, bool event_ready);

 private:
  int peer_ = -1;
  bool buffer_ready_ = false;
  bool event_ready_ = false;
};

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_READINESS_H
