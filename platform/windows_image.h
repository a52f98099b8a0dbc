#pragma once
// Windows back end only: owned GDI objects, and PNG images to and from GDI
// bitmaps over the imaging component.
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/dialog_template.h"

namespace platform::windows {

struct GdiObjectDeleter {
  void operator()(void* object) const {
    if (object) ::DeleteObject(static_cast<HGDIOBJ>(object));
  }
};
// One owner per font, bitmap or brush; released with DeleteObject.
template <class Handle>
using GdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, GdiObjectDeleter>;

// A top-down 32-bit bitmap of `image` laid over `background` (GDI draws no
// transparency), scaled to width x height when both are positive; null for
// an empty or unreadable image.
GdiObject<HBITMAP> DecodePng(ImageData image, COLORREF background, int width = 0, int height = 0);

// What `window` shows now (its client area and children), as PNG bytes;
// false when it cannot be drawn or encoded.
bool CaptureWindowPng(HWND window, std::string* png);

}  // namespace platform::windows
