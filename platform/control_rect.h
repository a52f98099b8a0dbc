#pragma once
// A window's or a control's place and size in pixels.

namespace platform {

struct ControlRect {
  int x;
  int y;
  int width;
  int height;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

}  // namespace platform
