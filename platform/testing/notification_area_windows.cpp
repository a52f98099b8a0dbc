/*
 * Reads Wine's X11 notification area from outside its owning process. IconsInTrayHost walks the
 * top-level windows, keeps the tray host's foreign windows and counts the visible tray icon
 * windows anywhere beneath them. ShownBalloonText looks for a visible balloon-style tooltip of
 * another process. ToolTexts then reads its tools: a tooltip writes its answers through pointers
 * in its own address space, so the request record and the text buffer are placed in memory
 * allocated inside that process (RemoteBuffer) and copied back. Every message goes through
 * SendMessageTimeoutW, so a hung window cannot stall the caller.
 */
#include "platform/testing/notification_area_windows.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::testing {
namespace {

// Wine's class names: the X window of another client (the tray host's) and
// the X11 driver's icon window docked in it.
constexpr wchar_t kForeignWindowClass[] = L"__wine_x11_foreign_window";
constexpr wchar_t kTrayIconClass[] = L"__winex11_tray_icon";
// A balloon's text is at most 256 characters; room for the tool record too.
constexpr std::size_t kTextChars = 1024;
// Each message to a foreign tooltip waits at most this long, so a busy owner costs two seconds
// instead of a hang.
constexpr UINT kAnswerMs = 2000;

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  // A failed lookup yields "", which matches neither class constant, so that window is just
  // skipped.
  return ::GetClassNameW(window, name, 256) > 0 ? name : L"";
}

// A snapshot taken at call time; the vector reaches the callback through LPARAM, and returning
// TRUE keeps the enumeration going.
std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  ::EnumWindows(
      [](HWND w, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// EnumChildWindows visits every descendant, not only direct children, so icons nested deeper in
// the host are found too.
std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> windows;
  ::EnumChildWindows(
      parent,
      [](HWND w, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using OwnedProcess = std::unique_ptr<void, HandleCloser>;

// Memory in another process, for messages whose records hold pointers.
class RemoteBuffer {
 public:
  // VirtualAllocEx gives null on failure; valid() reports that, and the destructor releases only a
  // real allocation, with size 0 as MEM_RELEASE requires.
  RemoteBuffer(HANDLE process, std::size_t size)
      : process_(process), address_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
  ~RemoteBuffer() {
    if (address_) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  // An address in the other process, usable only by that process or through Read and Write.
  char* at(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool valid() const { return address_ != nullptr; }
  bool Write(std::size_t offset, const void* data, std::size_t size) const {
    return ::WriteProcessMemory(process_, at(offset), data, size, nullptr);
  }
  bool Read(std::size_t offset, void* data, std::size_t size) const {
    return ::ReadProcessMemory(process_, at(offset), data, size, nullptr);
  }

 private:
  HANDLE process_;
  void* address_;
};

// The texts of a tooltip window's tools; the records live in its process.
std::vector<std::wstring> ToolTexts(HWND tooltip) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(tooltip, &pid);
  // VM_OPERATION is needed for the remote allocation, VM_READ and VM_WRITE for copying the record
  // and text.
  OwnedProcess process(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
  if (!process) return {};
  // Remote layout: the TTTOOLINFOW record at offset 0, then kTextChars wide characters for its
  // text.
  const std::size_t textAt = sizeof(TTTOOLINFOW);
  RemoteBuffer remote(process.get(), textAt + kTextChars * sizeof(wchar_t));
  if (!remote.valid()) return {};
  DWORD_PTR count = 0;
  if (!::SendMessageTimeoutW(tooltip, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &count)) return {};
  std::vector<std::wstring> texts;
  for (DWORD_PTR i = 0; i < count; ++i) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // Points at the remote text area, so the tooltip writes the text into its own memory where
    // Read can fetch it.
    tool.lpszText = reinterpret_cast<wchar_t*>(remote.at(textAt));
    // Zeroed and written before every query, so text left by the previous tool never shows up for
    // this one.
    std::vector<wchar_t> text(kTextChars, L'\0');
    DWORD_PTR found = 0;
    // Any failure, or found == 0 (no tool at index i), skips only this tool.
    if (!remote.Write(0, &tool, sizeof tool) || !remote.Write(textAt, text.data(), text.size() * sizeof(wchar_t)) ||
        !::SendMessageTimeoutW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote.at(0)),
                               SMTO_ABORTIFHUNG, kAnswerMs, &found) ||
        !found || !remote.Read(textAt, text.data(), text.size() * sizeof(wchar_t)))
      continue;
    // Guarantees termination even if the tool filled the whole buffer.
    text.back() = L'\0';
    texts.emplace_back(text.data());
  }
  return texts;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // The first call only measures; passing the explicit length keeps the terminating NUL out of the
  // result.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int IconsInTrayHost() {
  int icons = 0;
  for (HWND host : TopLevelWindows()) {
    // Icons are summed over every host window found, not just the first.
    if (ClassOf(host) != kForeignWindowClass) continue;
    for (HWND w : Descendants(host))
      if (ClassOf(w) == kTrayIconClass && ::IsWindowVisible(w)) ++icons;
  }
  return icons;
}

std::string ShownBalloonText() {
  for (HWND w : TopLevelWindows()) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    // An icon's own tip is a tooltip too, but no balloon.
    if (pid == ::GetCurrentProcessId() || ClassOf(w) != TOOLTIPS_CLASSW || !::IsWindowVisible(w) ||
        !(::GetWindowLongW(w, GWL_STYLE) & TTS_BALLOON))
      continue;
    // Returns the first non-empty tool text of the first qualifying window; "" when none has any.
    for (const std::wstring& text : ToolTexts(w))
      if (!text.empty()) return Utf8(text);
  }
  return {};
}

}  // namespace platform::testing
