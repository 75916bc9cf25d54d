// The emulated LCD's options (--fb, --fb-dump, --fb-raw) and the pictures
// it writes of what the screen shows.
#ifndef BOARDSIM_DRIVERS_FB_SCREEN_FILES_H
#define BOARDSIM_DRIVERS_FB_SCREEN_FILES_H

#include <cstdint>
#include <string>

namespace boardsim {

struct FbOptions {
  unsigned width = 640;
  unsigned height = 480;
  std::string dump;  // PPM picture, or empty
  std::string raw;   // raw memory, or empty
};

FbOptions ReadFbOptions();

// Writes the files the options name for a screen of width x height whose
// memory holds three bytes per 18-bit pixel.
void WriteScreenFiles(const FbOptions &options, const uint8_t *memory);

}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_FB_SCREEN_FILES_H
