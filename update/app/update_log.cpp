/*
 * Appends lines to the updater's log file and sends time-prefixed lines to the debug trace. Log
 * converts a UTF-8 literal to the system code page, appends a value and passes it to
 * WriteUpdateLog with a timestamp. WriteUpdateLog resolves a relative path against the module
 * folder, writes nothing when the target folder is absent, and turns each line feed into CR LF.
 * TraceDebug goes only to the debug output and never touches the file.
 */
#include "update/app/update_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/codepage.h"
#include "platform/debug_trace.h"
#include "platform/module_path.h"

namespace update {
namespace {

std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The log file is written in text mode on the original platform: every
// line feed leaves as CR LF, also those inside a message.
std::string TextMode(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string GetAppDir() {
  std::string dir = platform::ModuleDir();
  // Guarantees a trailing slash so callers can append a relative name; an empty module folder
  // becomes "/".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string UpdateLogPath() { return GetAppDir() + "Logs/update.txt"; }

void WriteUpdateLog(std::string path, std::string message, int stamped) {
  try {
    // An empty or relative path such as "Logs/update.txt" is joined to the module folder.
    if (path.empty() || path.front() != '/') path = GetAppDir() + path;
    std::string folder = path.substr(0, path.rfind('/') + 1);
    std::error_code ec;
    // A missing folder means no log at all, since the folder is never created here; a failed
    // existence check also returns.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) return;

    std::string text;
    if (stamped) {
      std::tm tm = LocalNow();
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
      // Only stamped messages get a line end added; unstamped text is written exactly as given.
      text = std::string(stamp) + " " + message + "\n";
    } else {
      text = std::move(message);
    }
    std::ofstream f(path, std::ios::binary | std::ios::app);
    if (!f) return;
    f << TextMode(text);
  } catch (...) {
    // A log line is never worth a failure of the caller.
  }
}

void Log(std::string_view literal, std::string_view value) {
  std::string message = codepage::Utf8ToAcp(literal);
  message.append(value);
  WriteUpdateLog(UpdateLogPath(), std::move(message), 1);
}

void TraceDebug(const char* format, ...) {
  std::tm tm = LocalNow();
  char prefix[64];
  // tm_mon counts from 0, so January prints as 01.
  std::snprintf(prefix, sizeof prefix, "%02d-%02d %02d:%02d:%02d\t\t", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  char message[1024];
  va_list args;
  va_start(args, format);
  // A message longer than 1023 bytes is cut off.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char line[2048];
  std::snprintf(line, sizeof line, "%s%s", prefix, message);
  platform::OutputDebugString(line);
}

}  // namespace update
