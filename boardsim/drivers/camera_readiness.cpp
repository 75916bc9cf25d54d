#include "drivers/camera_readiness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/driver.h"

namespace boardsim {
namespace camera {

Readiness::~Readiness() {
  if (peer_ >= 0) close(peer_);
}

int Readiness::Open() {
  int ends[2];
  // Blocking: the program's descriptor shares the open file, and with it
  // the O_NONBLOCK flag that decides how its own dequeues behave.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -errno;
  peer_ = KeepHigh(ends[1]);
  return ends[0];
}

void Readiness::Set(int program, bool buffer_ready, bool event_ready) {
  if (program < 0 || peer_ < 0) return;
  if (buffer_ready == buffer_ready_ && event_ready == event_ready_) return;
  // Start from an empty socket: a consumed urgent byte still reads as
  // normal data until the normal data after it is gone.
  char byte = 0;
  recv(program, &byte, 1, MSG_OOB | MSG_DONTWAIT);
  char drain[16];
  while (recv(program, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  if (buffer_ready) send(peer_, "b", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (event_ready) send(peer_, "!", 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL);
  buffer_ready_ = buffer_ready;
  event_ready_ = event_ready;
}

}  // namespace camera
}  // namespace boardsim
