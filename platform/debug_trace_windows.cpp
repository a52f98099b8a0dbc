// The debug trace on Windows: the same switch and targets as elsewhere.
#include <windows.h>
#undef OutputDebugString  // the system's macro would rename ours

#include <mutex>
#include <string>

#include "platform/debug_trace.h"
#include "platform/environment.h"
#include "platform/unique_fd.h"
#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

std::mutex g_traceLock;

void WriteLine(HANDLE file, const std::string& line) {
  // One write per line: append access makes it land whole even between processes.
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void OutputDebugString(std::string_view message) {
  const std::string target = EnvironmentValue("LUMITRACK_DEBUG_TRACE");
  if (target.empty()) return;
  std::string line(message.substr(0, windows::kMaxCallBytes - 1));
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> g(g_traceLock);
  if (target == "1" || target == "stderr") {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) WriteLine(error, line);
    return;
  }
  UniqueFd file(windows::FromHandle(CreateFileW(windows::WidePath(target).c_str(), FILE_APPEND_DATA,
                                                windows::kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                nullptr)));
  if (!file) return;  // a trace must never disturb the program
  WriteLine(windows::ToHandle(file.get()), line);
}

}  // namespace platform
