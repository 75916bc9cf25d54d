// The request trace: one JSON object per line for every call that reaches
// an emulated device, so tests and benchmarks can see exactly what a tool
// asked of its drivers and what they answered.
#ifndef BOARDSIM_CORE_TRACE_H
#define BOARDSIM_CORE_TRACE_H

#include <cstdint>
#include <string>

namespace boardsim {

// A JSON object built field by field, in insertion order.
class Json {
 public:
  Json &Add(const char *key, long long value);
  Json &Add(const char *key, unsigned long long value);
  Json &Add(const char *key, int value) { return Add(key, static_cast<long long>(value)); }
  Json &Add(const char *key, unsigned value) {
    return Add(key, static_cast<unsigned long long>(value));
  }
  Json &Add(const char *key, long value) { return Add(key, static_cast<long long>(value)); }
  Json &Add(const char *key, unsigned long value) {
    return Add(key, static_cast<unsigned long long>(value));
  }
  Json &Add(const char *key, double value);
  Json &Add(const char *key, bool value);
  Json &Add(const char *key, const char *value);
  Json &Add(const char *key, const std::string &value) { return Add(key, value.c_str()); }
  Json &Add(const char *key, const Json &object);
  Json &AddNull(const char *key);
  // A value already written as JSON (an array, say).
  Json &AddRaw(const char *key, const std::string &json);

  std::string Str() const { return "{" + body_ + "}"; }
  bool Empty() const { return body_.empty(); }

  static std::string Quote(const std::string &text);

 private:
  void Key(const char *key);
  std::string body_;
};

// A JSON array of already-formatted values.
class JsonArray {
 public:
  JsonArray &Push(const Json &object);
  JsonArray &Push(long long value);
  JsonArray &Push(const std::string &text);
  std::string Str() const { return "[" + body_ + "]"; }

 private:
  void Comma();
  std::string body_;
};

// Seconds on the monotonic clock, as every trace record stamps them.
double MonotonicSeconds();

class Trace {
 public:
  // Opens the trace file named by the --trace option, if any.
  static void Open();
  static bool Enabled();
  // Writes the record as one line, with a leading "t" and "pid".  A record
  // identical to the line before it (a polling loop) is only counted: the
  // next different record first writes one line of it with "repeated": N
  // and the last one's "t" (unless --trace-repeats each).  With try_only
  // (from a signal handler) drops it when another thread is writing.
  static void Write(const Json &record, bool try_only = false);
};

// "ENXIO" for ENXIO; the number as text when the name is unknown.
std::string ErrnoName(int err);
// The errno a name (or a decimal number) stands for, or 0.
int ErrnoFromName(const std::string &name);

}  // namespace boardsim

#endif  // BOARDSIM_CORE_TRACE_H
