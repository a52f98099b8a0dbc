#pragma once
// The pixels of a picture a dialog saved, for tests that check what it drew.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/control_rect.h"

namespace platform::testing {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row after row
  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
  // How many pixels of `box` are not `color`.
  int Unlike(ControlRect box, std::uint32_t color) const;
  // The colour most pixels of `box` have.
  std::uint32_t Commonest(ControlRect box) const;
};

// An 8-bit RGB or RGBA PNG without interlacing, as both back ends write
// them; false for anything else or damaged data.
bool ReadPng(const std::string& png, Pixels* out);

}  // namespace platform::testing
