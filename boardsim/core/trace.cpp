#include "core/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "core/options.h"

namespace boardsim {
namespace {

int g_trace_fd = -1;
bool g_merge_repeats = true;
std::mutex g_trace_mutex;

// A program that polls (a GPIO level, a buffer not yet done) makes the same
// call with the same answer hundreds of thousands of times a second.  The
// first such call is written at once; the identical ones right after it
// only count, and become one line when something else is written.
struct RepeatedCalls {
  std::string fields;  // the last line written, after its "t"
  unsigned long long count = 0;
  double last_t = 0;
};
RepeatedCalls g_repeats;

void WriteLine(const std::string &text) {
  ssize_t done = syscall(SYS_write, g_trace_fd, text.data(), text.size());
  (void)done;
}

std::string Line(double t, const std::string &fields) {
  char stamp[64];
  snprintf(stamp, sizeof stamp, "{\"t\":%.9f,", t);
  return stamp + fields;
}

// Writes the count of the calls that repeated the last line, if any.
void FlushRepeats() {
  if (g_repeats.count == 0) return;
  std::string fields = g_repeats.fields;
  fields.resize(fields.size() - 2);  // "}\n"
  fields += ",\"repeated\":" + std::to_string(g_repeats.count) + "}\n";
  WriteLine(Line(g_repeats.last_t, fields));
  g_repeats.count = 0;
}

// Held across fork, so a child never inherits it locked by another thread.
// The child's lines carry its own pid: it repeats nothing of the parent's.
[[maybe_unused]] const int kAtFork =
    pthread_atfork([] { g_trace_mutex.lock(); }, [] { g_trace_mutex.unlock(); },
                   [] {
                     g_repeats = RepeatedCalls{};
                     g_trace_mutex.unlock();
                   });

}  // namespace

void Json::Key(const char *key) {
  if (!body_.empty()) body_ += ',';
  body_ += Quote(key);
  body_ += ':';
}

Json &Json::Add(const char *key, long long value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

Json &Json::Add(const char *key, unsigned long long value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

Json &Json::Add(const char *key, double value) {
  Key(key);
  char text[64];
  snprintf(text, sizeof text, "%.9f", value);
  body_ += text;
  return *this;
}

Json &Json::Add(const char *key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

Json &Json::Add(const char *key, const char *value) {
  Key(key);
  body_ += Quote(value);
  return *this;
}

Json &Json::Add(const char *key, const Json &object) {
  Key(key);
  body_ += object.Str();
  return *this;
}

Json &Json::AddNull(const char *key) {
  Key(key);
  body_ += "null";
  return *this;
}

Json &Json::AddRaw(const char *key, const std::string &json) {
  Key(key);
  body_ += json;
  return *this;
}

std::string Json::Quote(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void JsonArray::Comma() {
  if (!body_.empty()) body_ += ',';
}

JsonArray &JsonArray::Push(const Json &object) {
  Comma();
  body_ += object.Str();
  return *this;
}

JsonArray &JsonArray::Push(long long value) {
  Comma();
  body_ += std::to_string(value);
  return *this;
}

JsonArray &JsonArray::Push(const std::string &text) {
  Comma();
  body_ += Json::Quote(text);
  return *this;
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Trace::Open() {
  std::optional<std::string> path = Config::Get().Value("trace");
  if (!path) return;
  g_merge_repeats = Config::Get().Value("trace-repeats").value_or("merged") != "each";
  // The raw system call: open() itself is the emulator's own wrapper.
  g_trace_fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path->c_str(),
                                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  // Out of the way of the program's own descriptors, which must be numbered
  // as on the board.
  if (g_trace_fd >= 0) {
    int high = fcntl(g_trace_fd, F_DUPFD_CLOEXEC, 900);
    if (high >= 0) {
      syscall(SYS_close, g_trace_fd);
      g_trace_fd = high;
    }
  }
}

bool Trace::Enabled() { return g_trace_fd >= 0; }

void Trace::Write(const Json &record, bool try_only) {
  if (g_trace_fd < 0) return;
  const double t = MonotonicSeconds();
  std::string fields = "\"pid\":" + std::to_string(static_cast<long long>(getpid()));
  if (!record.Empty()) {
    fields += ',';
    fields += record.Str().substr(1);  // splice: {"t":…,"pid":…,<record fields>}
  } else {
    fields += '}';
  }
  fields += '\n';
  // One write per line, so lines from several threads never interleave;
  // O_APPEND keeps those of forked processes whole too.
  std::unique_lock<std::mutex> lock(g_trace_mutex, std::defer_lock);
  if (try_only) {
    if (!lock.try_lock()) return;
  } else {
    lock.lock();
  }
  if (g_merge_repeats && fields == g_repeats.fields) {
    ++g_repeats.count;
    g_repeats.last_t = t;
    return;
  }
  FlushRepeats();
  WriteLine(Line(t, fields));
  g_repeats.fields = std::move(fields);
}

std::string ErrnoName(int err) {
  const char *name = strerrorname_np(err);
  return name != nullptr ? name : std::to_string(err);
}

int ErrnoFromName(const std::string &name) {
  long long number = 0;
  if (ParseInt(name, number)) return number > 0 && number < 4096 ? static_cast<int>(number) : 0;
  for (int err = 1; err < 256; ++err) {
    const char *known = strerrorname_np(err);
    if (known != nullptr && name == known) return err;
  }
  return 0;
}

}  // namespace boardsim
