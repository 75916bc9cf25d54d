// Command-line options of the emulated board.  Each driver declares the
// options it understands next to its code; the runner checks a command line
// against them and hands the accepted options to the preloaded library,
// which gives each driver its values.
#ifndef BOARDSIM_CORE_OPTIONS_H
#define BOARDSIM_CORE_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace boardsim {

struct OptionSpec {
  const char *name;     // without the leading "--"
  const char *metavar;  // what the value looks like, for --help
  const char *help;
  bool repeatable;
  // Returns an empty string when the value is acceptable, else why not.
  std::string (*validate)(const std::string &value);
};

// Declares an option at static-initialisation time:
//   static const boardsim::OptionRegistrar kFps({"camera-fps", "F", "...", false, &CheckFps});
class OptionRegistrar {
 public:
  explicit OptionRegistrar(const OptionSpec &option);
};

const std::vector<OptionSpec> &AllOptions();
const OptionSpec *FindOption(const std::string &name);

// The options in force for this process, in command-line order.
class Config {
 public:
  static Config &Get();

  void Add(const std::string &name, const std::string &value);
  std::vector<std::string> Values(const std::string &name) const;
  std::optional<std::string> Value(const std::string &name) const;  // the last one given

  // One string that survives an environment variable and qemu-arm's -E,
  // which splits its argument at commas.
  std::string Serialize() const;
  void Deserialize(const std::string &text);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The environment variable that carries the serialized options.
inline constexpr const char *kConfigEnv = "BOARDSIM_CONFIG";

// Helpers for validators and drivers.
bool ParseInt(const std::string &text, long long &value, int base = 10);
std::string Split(const std::string &text, char sep, std::string &rest);  // head; rest after sep

}  // namespace boardsim

#endif  // BOARDSIM_CORE_OPTIONS_H
