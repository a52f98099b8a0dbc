#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/show_command_windows.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

bool ParentFolderExists(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos || DirectoryExists(path.substr(0, separator));
}

}  // namespace

int ShellOpen(const std::string& file, const std::string& params, const std::string& dir, ShowWindow show) {
  if (file.empty()) return kShellFileNotFound;
  std::wstring wideFile, wideParams, wideDir;
  if (!windows::Utf8ToWide(file, &wideFile) || !windows::Utf8ToWide(params, &wideParams) ||
      !windows::Utf8ToWide(dir, &wideDir))
    return kShellFileNotFound;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No dialogs: a caller running unattended gets the error number instead.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = wideFile.c_str();
  info.lpParameters = params.empty() ? nullptr : wideParams.c_str();
  info.lpDirectory = dir.empty() ? nullptr : wideDir.c_str();
  info.nShow = ShowCommandOf(show);
  ShellExecuteExW(&info);
  const auto answer = static_cast<int>(reinterpret_cast<intptr_t>(info.hInstApp));
  if (answer > 32) return kShellStarted;
  // Some shells (Wine's) say "file not found" when its folder is missing too.
  if (answer == kShellFileNotFound && !ParentFolderExists(file)) return kShellPathNotFound;
  return answer > 0 ? answer : kShellOutOfMemory;  // 0: the system had no answer at all
}

int OpenUrl(const std::string& url) {
  if (url.empty()) return kShellFileNotFound;
  return ShellOpen(url, "", "", ShowWindow::Normal);
}

}  // namespace platform
