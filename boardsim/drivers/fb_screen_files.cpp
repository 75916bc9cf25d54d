/*
 * Registers the LCD's three command-line options and turns them into an FbOptions, then writes the
 * screen's memory to the files those options name. ReadFbOptions and the option checks share
 * ParseSize, so a size that passes the check is the size that gets read. WriteScreenFiles writes
 * the raw bytes unchanged, and for the picture it first unpacks each 18-bit pixel into a PPM. Both
 * files go through WriteFile, which uses raw system calls.
 */
#include "drivers/fb_screen_files.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "core/options.h"

namespace boardsim {
namespace {

// Keeps the largest buffer at 4096 * 4096 * 3 bytes, which fits the 32-bit smem_len.
constexpr long long kMaxSide = 4096;

// Writes width and height only on success, so a caller's defaults survive bad text; "800x600"
// gives 800 and 600, while "0x10" or "800" is refused.
bool ParseSize(const std::string &text, unsigned &width, unsigned &height) {
  std::string rest;
  std::string w = Split(text, 'x', rest);
  long long x = 0;
  long long y = 0;
  if (!ParseInt(w, x) || !ParseInt(rest, y)) return false;
  if (x < 1 || x > kMaxSide || y < 1 || y > kMaxSide) return false;
  width = static_cast<unsigned>(x);
  height = static_cast<unsigned>(y);
  return true;
}

std::string CheckSize(const std::string &text) {
  unsigned width = 0;
  unsigned height = 0;
  return ParseSize(text, width, height) ? "" : "expected WIDTHxHEIGHT, each 1..4096";
}

std::string CheckFile(const std::string &text) { return text.empty() ? "needs a file name" : ""; }

const OptionRegistrar kSize({"fb", "WxH", "size of the LCD behind /dev/fb0 (default 640x480)",
                             false, &CheckSize});
const OptionRegistrar kDump({"fb-dump", "FILE",
                             "write what the LCD shows as a PPM picture whenever the program "
                             "blanks it or unmaps its memory",
                             false, &CheckFile});
const OptionRegistrar kRaw(
    {"fb-raw", "FILE",
     "write the raw frame-buffer memory (smem_len bytes) at the same moments "
     "as --fb-dump",
     false, &CheckFile});

// Writes the whole buffer with the kernel's own calls: the file is the
// user's, named by a path the runner made absolute, and must not go through
// the /var/tmp redirection or the fault rules meant for the program.
bool WriteFile(const std::string &path, const std::string &head, const uint8_t *data, size_t size) {
  // Creates the file or truncates it to empty, with mode 0644.
  int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) return false;
  bool ok = true;
  // The header goes out before the pixels; the raw dump passes an empty header, so its first part
  // writes nothing.
  const uint8_t *parts[2] = {reinterpret_cast<const uint8_t *>(head.data()), data};
  const size_t sizes[2] = {head.size(), size};
  for (int i = 0; i < 2 && ok; ++i) {
    size_t done = 0;
    while (done < sizes[i]) {
      long n = syscall(SYS_write, fd, parts[i] + done, sizes[i] - done);
      // An error or a write that makes no progress ends the loop and fails the whole file, instead
      // of retrying forever.
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  syscall(SYS_close, fd);
  return ok;
}

}  // namespace

FbOptions ReadFbOptions() {
  FbOptions options;
  // If --fb is absent or fails to parse, the 640x480 defaults in FbOptions stay.
  if (auto size = Config::Get().Value("fb")) ParseSize(*size, options.width, options.height);
  options.dump = Config::Get().Value("fb-dump").value_or("");
  options.raw = Config::Get().Value("fb-raw").value_or("");
  return options;
}

// The picture has each 6-bit component widened to 8 bits by repeating its
// top bits.
void WriteScreenFiles(const FbOptions &options, const uint8_t *memory) {
  // The cast to size_t comes before the multiplication so the product is taken in size_t.
  const size_t size = static_cast<size_t>(options.width) * options.height * 3;
  if (!options.raw.empty()) WriteFile(options.raw, "", memory, size);
  if (options.dump.empty()) return;
  std::vector<uint8_t> rgb(size);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // Little-endian: byte i holds the lowest eight bits of the pixel.
    const uint32_t pixel = memory[i] | memory[i + 1] << 8 | memory[i + 2] << 16;
    // Listed in PPM order: red (bits 12-17), green (bits 6-11), blue (bits 0-5).
    const uint32_t components[3] = {(pixel >> 12) & 0x3f, (pixel >> 6) & 0x3f, pixel & 0x3f};
    for (int c = 0; c < 3; ++c) {
      // For example, 0x3f becomes 0xfc | 0x03 = 0xff, 0x20 becomes 0x80 | 0x02 = 0x82, and 0 stays
      // 0, so full scale maps to full scale.
      rgb[i + c] = static_cast<uint8_t>(components[c] << 2 | components[c] >> 4);
    }
  }
  char head[64];
  snprintf(head, sizeof head, "P6\n%u %u\n255\n", options.width, options.height);
  WriteFile(options.dump, head, rgb.data(), rgb.size());
}

}  // namespace boardsim
