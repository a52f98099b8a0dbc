#pragma once
// The window message numbers the platform layer itself delivers or honours,
// with the Windows values so that message numbers read the same everywhere.
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
// The last message a window receives, after WM_DESTROY.
inline constexpr std::uint32_t WM_NCDESTROY = 0x0082;
inline constexpr std::uint32_t WM_INITDIALOG = 0x0110;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_USER = 0x0400;

// WM_SIZE's wParam when the window was minimised.
inline constexpr std::uintptr_t SIZE_MINIMIZED = 1;

// Dialog end codes, and the WM_COMMAND ids of a dialog's OK and cancel.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// WM_COMMAND carries the control id in the low word of wParam and the
// notification in the high word (BN_CLICKED and STN_CLICKED are both 0).
inline constexpr std::uint16_t BN_CLICKED = 0;
inline constexpr std::uint16_t STN_CLICKED = 0;
constexpr std::uintptr_t MakeCommandParam(int id, std::uint16_t code) {
  return (static_cast<std::uintptr_t>(code) << 16) | static_cast<std::uint16_t>(id);
}
constexpr int CommandId(std::uintptr_t wParam) { return static_cast<int>(wParam & 0xFFFF); }
constexpr std::uint16_t CommandCode(std::uintptr_t wParam) {
  return static_cast<std::uint16_t>((wParam >> 16) & 0xFFFF);
}
// A mouse message's lParam: x in the low word, y in the high word (signed).
constexpr std::intptr_t MakePointParam(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                    static_cast<std::uint16_t>(x));
}

// What WM_COPYDATA's lParam points to; valid only during the call.
struct CopyDataStruct {
  std::uintptr_t dwData;
  std::uint32_t cbData;
  const void* lpData;
};

}  // namespace platform
