#include "update/ui/tray_resources.h"

#include <cmath>

namespace update {
namespace {

constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kDisc = 0xFF1E6FD9;
constexpr std::uint32_t kRim = 0xFF134A94;
constexpr std::uint32_t kArrow = 0xFFFFFFFF;

// The tray image: a blue disc with a white upward arrow, drawn on a 16-unit
// grid scaled to the size asked for.
std::uint32_t TrayPixel(double x, double y) {
  const double dx = x - 8, dy = y - 8;
  const double distance = std::sqrt(dx * dx + dy * dy);
  if (distance > 7.5) return kClear;
  const bool stem = x >= 6.5 && x < 9.5 && y >= 7 && y < 13;
  const bool head = y >= 3 && y < 8 && std::fabs(x - 8) <= (y - 3) + 0.5;
  if (stem || head) return kArrow;
  return distance > 6.5 ? kRim : kDisc;
}

}  // namespace

std::wstring LoadStringResource(std::uint32_t id) {
  // The icon object's string and the image's are both the tool tip.
  switch (id) {
    case IDR_TRAYICON:
    case IDI_TRAYICON: return L"Zu ZE Zivud 升级程序";
    default: return {};
  }
}

platform::IconHandle LoadIconResource(std::uint32_t id, int size) {
  if (id != IDI_TRAYICON || size <= 0) return nullptr;
  auto image = std::make_shared<platform::IconImage>();
  image->width = image->height = size;
  image->argb.reserve(static_cast<std::size_t>(size) * size);
  const double unit = 16.0 / size;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) image->argb.push_back(TrayPixel((x + 0.5) * unit, (y + 0.5) * unit));
  return image;
}

std::optional<platform::Menu> LoadMenuResource(std::uint32_t id) {
  if (id != IDR_TRAYICON) return std::nullopt;
  // The texts are replaced by the language pack's before the menu shows.
  platform::PopupMenu popup;
  popup.items = {{ID_TRAY_SHOW_MAIN, L"显示主窗口"}, {0, L""}, {ID_TRAY_EXIT, L"退出"}};
  return platform::Menu{{popup}};
}

}  // namespace update
