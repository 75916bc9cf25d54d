/*
 * Keeps the option declarations that drivers register during static initialisation, and this
 * process's list of given options, with small parsing helpers. Config holds name/value pairs in
 * command-line order, duplicates included: Values returns every value of a name and Value only the
 * last. Serialize packs the pairs into one blank-separated line with %XX escapes, and Deserialize
 * appends them back, so another process can rebuild the same Config from that line.
 */
#include "core/options.h"

#include <cerrno>
#include <cstdlib>

namespace boardsim {
namespace {

// The vector is built on first use, so a registrar in any file can add to it whatever order static
// objects are initialised in.
std::vector<OptionSpec> &Registry() {
  static std::vector<OptionSpec> options;
  return options;
}

// Blank, comma and '%' are not plain, so the serialized line holds no bare separator and no '%'
// that Deserialize would mistake for an escape.
bool IsPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '/' || c == ':' || c == '#' || c == '@' || c == '=';
}

}  // namespace

OptionRegistrar::OptionRegistrar(const OptionSpec &option) { Registry().push_back(option); }

const std::vector<OptionSpec> &AllOptions() { return Registry(); }

const OptionSpec *FindOption(const std::string &name) {
  for (const OptionSpec &option : Registry()) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

Config &Config::Get() {
  static Config config;
  return config;
}

void Config::Add(const std::string &name, const std::string &value) {
  entries_.emplace_back(name, value);
}

std::vector<std::string> Config::Values(const std::string &name) const {
  std::vector<std::string> values;
  for (const auto &[key, value] : entries_) {
    if (key == name) values.push_back(value);
  }
  return values;
}

// Every entry is scanned so the last one given wins: camera-fps given as 10 and then 20 yields
// "20".
std::optional<std::string> Config::Value(const std::string &name) const {
  std::optional<std::string> last;
  for (const auto &[key, value] : entries_) {
    if (key == name) last = value;
  }
  return last;
}

// Entries as "name=value" separated by blanks; everything but a few plain
// characters is written %XX.
std::string Config::Serialize() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto &[key, value] : entries_) {
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    for (unsigned char c : value) {
      if (IsPlain(static_cast<char>(c))) {
        out += static_cast<char>(c);
      } else {
        // Bytes are taken unsigned, so c >> 4 stays within 0..15; a value "a b" is written
        // "a%20b".
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  return out;
}

void Config::Deserialize(const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = entry.find('=');
    // Entries without '=', such as the empty one a double blank produces, are skipped.
    if (eq == std::string::npos) continue;
    std::string value;
    for (size_t i = eq + 1; i < entry.size(); ++i) {
      // A '%' with fewer than two characters after it is kept literally.
      if (entry[i] == '%' && i + 2 < entry.size()) {
        value += static_cast<char>(std::strtol(entry.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        value += entry[i];
      }
    }
    Add(entry.substr(0, eq), value);
  }
}

bool ParseInt(const std::string &text, long long &value, int base) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, base);
  // Trailing text fails ("12x" stops at 'x'), and so does overflow through ERANGE; value is
  // overwritten even when the parse fails.
  return errno == 0 && end != nullptr && *end == '\0';
}

// Only the first sep splits: "a:b:c" returns "a" with rest "b:c"; without sep the whole text is
// returned and rest is emptied.
std::string Split(const std::string &text, char sep, std::string &rest) {
  size_t at = text.find(sep);
  if (at == std::string::npos) {
    rest.clear();
    return text;
  }
  rest = text.substr(at + 1);
  return text.substr(0, at);
}

}  // namespace boardsim
