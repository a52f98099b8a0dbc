#pragma once
// What a dialog is made of, as a dialog resource would say it: the window's
// size and look, and one row per control (id, kind, place, size, initial text
// and visibility). Plain data, so the same tables can be rendered by any back
// end of the platform layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/control_rect.h"

namespace platform {

// An encoded image (PNG) that lives as long as the program, e.g. embedded.
struct ImageData {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool empty() const { return size == 0; }
};

enum class ControlKind {
  Static,       // text; with `notify` it reports clicks (STN_CLICKED)
  Button,       // push button (BN_CLICKED); drawn from `image` when given
  ImageButton,  // a button that is only its image (BN_CLICKED)
  Progress,     // a bar: `background` image, `image` filled up to the position
  Image,        // a picture painted as part of the background
  Placeholder,  // an empty area another control takes over
};

// 0xRRGGBB.
using Color = std::uint32_t;
inline constexpr Color kDefaultColor = 0xFFFFFFFFu;  // "use the dialog's"

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  ControlRect rect{};
  std::wstring text{};
  bool visible = true;
  Color textColor = kDefaultColor;
  Color backColor = kDefaultColor;  // drawn buttons without an image
  std::string fontName{};           // "" = the dialog's
  int fontPixels = 0;               // 0 = the dialog's
  bool bold = false;
  bool underline = false;
  bool notify = false;  // Static: report clicks
  bool wordWrap = true;  // Static
  ImageData image{};     // Button, ImageButton, Image; Progress: the filled part
  ImageData background{};  // Progress: the empty bar
  // Button and ImageButton images hold this many frames side by side:
  // normal, hover, pressed (missing frames repeat the first).
  int imageFrames = 1;
};

struct DialogTemplate {
  ControlRect rect{};  // the window's place and size
  std::wstring title;
  bool frameless = false;  // no caption or border (a skinned window)
  bool toolWindow = false;  // no taskbar button
  Color backColor = 0xFFFFFF;
  Color textColor = 0x000000;
  std::string fontName;
  int fontPixels = 12;
  std::vector<ControlTemplate> controls;
};

}  // namespace platform
